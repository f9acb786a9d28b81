#include "simulation/capture_faults.h"

#include <mutex>

#include "ScreenCaptureKit/screen_capture_kit.h"
#include "simulation/world.h"

namespace {

struct Settings {
  std::mutex mutex;
  PermissionSettings permission;
  CaptureSettings capture;
  EncoderSettings encoder;
};

std::optional<NSError> readError(const nlohmann::json& section, const char* key) {
  auto it = section.find(key);
  if (it == section.end() || !it->is_object()) return std::nullopt;
  return NSError{it->value("domain", std::string(SCStreamErrorDomain)), it->value("code", SCStreamErrorFailedToStart),
                 it->value("description", std::string())};
}

// Sections that are absent or not objects leave the defaults.
void readSections(const nlohmann::json& description, Settings& s) {
  auto section = [&](const char* name) {
    auto it = description.find(name);
    return it != description.end() && it->is_object() ? *it : nlohmann::json::object();
  };
  const nlohmann::json p = section("permission"), c = section("capture"), e = section("encoder");
  std::lock_guard lock(s.mutex);
  s.permission = PermissionSettings{p.value("granted", true), p.value("grantOnRequest", true)};
  CaptureSettings& cap = s.capture = CaptureSettings{};
  cap.contentMissing = c.value("contentMissing", false);
  cap.contentError = readError(c, "contentError");
  cap.addOutputError = readError(c, "addOutputError");
  cap.startError = readError(c, "startError");
  cap.stopAfterFrames = c.value("stopAfterFrames", 0);
  cap.stopError = readError(c, "stopError");
  cap.updateError = readError(c, "updateError");
  cap.updateNoAnswer = c.value("updateNoAnswer", false);
  cap.idleEvery = c.value("idleEvery", 0);
  cap.incompleteEvery = c.value("incompleteEvery", 0);
  s.encoder =
      EncoderSettings{e.value("sessionCreateFails", false), e.value("submitFailsFrom", 0),   e.value("dropEvery", 0),
                      e.value("conversionFails", false),    e.value("finalizeFails", false), e.value("delayMs", 0)};
}

// Never destroyed: capture threads may still read it while the process exits.
Settings& settings() {
  static Settings* s = new Settings();
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    platform::World& world = platform::world();
    nlohmann::json description;
    {
      std::lock_guard lock(world.mutex());
      description = world.description;
    }
    readSections(description, *s);
    // The hook runs under the world's lock: it reads the description as it stands.
    world.onReset([](platform::World& w) { readSections(w.description, *s); });
  });
  return *s;
}

template <class T>
T get(T Settings::*field) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  return s.*field;
}

template <class T>
void set(T Settings::*field, const T& value) {
  Settings& s = settings();
  std::lock_guard lock(s.mutex);
  s.*field = value;
}

}  // namespace

PermissionSettings permissionSettings() { return get(&Settings::permission); }
void setPermissionSettings(const PermissionSettings& value) { set(&Settings::permission, value); }
CaptureSettings captureSettings() { return get(&Settings::capture); }
void setCaptureSettings(const CaptureSettings& value) { set(&Settings::capture, value); }
EncoderSettings encoderSettings() { return get(&Settings::encoder); }
void setEncoderSettings(const EncoderSettings& value) { set(&Settings::encoder, value); }
