/*
 * Turns the description's "permission", "capture" and "encoder" sections into plain settings
 * structs. Each key goes through the checked readers of description_values.h, so a wrong type or
 * an out-of-range number throws instead of being stored. An absent section reads as an empty
 * object, so every key in it falls back to the struct's default.
 */
#include "simulation/capture_sections.h"

#include <string>

#include "ScreenCaptureKit/screen_capture_kit.h"
#include "simulation/description_values.h"

namespace {

using nlohmann::json;
using platform::integerAt;
using platform::kMaxDelayMs;
using platform::kMaxFrameCount;

// An absent key means no fault. A present one must be an object, and its missing domain, code and
// description fall back to the stream error domain, SCStreamErrorFailedToStart and an empty text.
std::optional<NSError> readError(const json& section, const char* key) {
  if (!section.contains(key)) return std::nullopt;
  const json e = platform::objectAt(section, key);
  return NSError{e.value("domain", std::string(SCStreamErrorDomain)), integerAt(e, "code", SCStreamErrorFailedToStart),
                 e.value("description", std::string())};
}

// Frame counts default to 0, which the settings treat as off, and may go up to kMaxFrameCount, so
// they fit the int fields.
int count(const json& section, const char* key) { return integerAt(section, key, 0, 0, kMaxFrameCount); }

}  // namespace

CaptureSections readCaptureSections(const json& description) {
  const json p = platform::objectAt(description, "permission"), c = platform::objectAt(description, "capture"),
             e = platform::objectAt(description, "encoder");
  CaptureSections s;
  s.permission = PermissionSettings{p.value("granted", true), p.value("grantOnRequest", true)};
  CaptureSettings& cap = s.capture;
  cap.contentMissing = c.value("contentMissing", false);
  cap.contentError = readError(c, "contentError");
  cap.addOutputError = readError(c, "addOutputError");
  cap.startError = readError(c, "startError");
  cap.stopAfterFrames = count(c, "stopAfterFrames");
  cap.stopError = readError(c, "stopError");
  cap.updateError = readError(c, "updateError");
  cap.updateNoAnswer = c.value("updateNoAnswer", false);
  cap.idleEvery = count(c, "idleEvery");
  cap.incompleteEvery = count(c, "incompleteEvery");
  // The arguments follow EncoderSettings' field order; the delay is bounded by kMaxDelayMs, an
  // hour.
  s.encoder = EncoderSettings{e.value("sessionCreateFails", false),
                              count(e, "submitFailsFrom"),
                              count(e, "dropEvery"),
                              e.value("conversionFails", false),
                              e.value("finalizeFails", false),
                              integerAt(e, "delayMs", 0, 0, kMaxDelayMs)};
  return s;
}
