#include "simulation/capture_faults.h"

#include <mutex>

#include "simulation/world.h"

namespace {

struct Settings {
  std::mutex mutex;
  PermissionSettings permission;
  CaptureSettings capture;
  EncoderSettings encoder;
};

// The world has checked the sections when it loaded them.
void readSections(const nlohmann::json& description, Settings& s) {
  const CaptureSections sections = readCaptureSections(description);
  std::lock_guard lock(s.mutex);
  s.permission = sections.permission;
  s.capture = sections.capture;
  s.encoder = sections.encoder;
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
