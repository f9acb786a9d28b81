/*
 * Writes serve-mode replies as JSON lines on standard output. Also holds the helpers that check
 * request arguments and turn display geometry and modes into reply values. reply and fail wrap an
 * id and a payload into the reply shape and hand it to emit. emit loops until every byte is
 * written. When a write fails it sets gQuit and calls kick, so the command loop shuts down at its
 * next turn.
 */
#include "reply.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "serve.h"
#include "CoreGraphics/display_services.h"

void emit(const JSONValue& object) {
  auto data = NSJSONSerialization::dataWithJSONObject(object, NSJSONWritingWithoutEscapingSlashes, nullptr);
  // If serialisation fails, nothing is written and no error is reported.
  if (!data) return;
  data->push_back('\n');
  const char* p = data->data();
  size_t left = data->size();
  while (left > 0) {
    // write may write fewer bytes than asked, so the loop moves p forward and goes on until left
    // reaches 0. An interrupted call is simply retried.
    ssize_t n = write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    // A zero or negative result other than EINTR means standard output is gone; the rest of the
    // line is dropped.
    if (n <= 0) {
      gQuit = true;
      kick();
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void reply(const JSONValue& id, const JSONValue& data) {
  emit(JSONValue{{"id", id}, {"ok", true}, {"data", data}});
}

void fail(const JSONValue& id, const std::string& code, const std::string& message) {
  emit(JSONValue{{"id", id}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}});
}

const JSONValue* member(const JSONValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool integerArg(const JSONValue* value, uint64_t lo, uint64_t hi, int64_t* out) {
  if (!value || !value->is_number()) return false;  // is_number() is false for true and false
  double d = value->get<double>();
  // Infinities, NaN and fractions are rejected, for example 320.5.
  if (!std::isfinite(d) || d != std::floor(d)) return false;
  // The bounds are compared as doubles, so 4294967295 is still exact there.
  if (d < static_cast<double>(lo) || d > static_cast<double>(hi)) return false;
  // Beyond int64 the value cannot be stored; no caller's bounds reach that far.
  if (d >= 9223372036854775808.0) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

bool optionalBoolean(const JSONValue* value) { return !value || value->is_null() || value->is_boolean(); }

JSONValue boundsJSON(const CGRect& r) {
  // llround rounds halves away from zero: 0.5 becomes 1 and -2.5 becomes -3.
  return {{"x", std::llround(r.origin.x)},
          {"y", std::llround(r.origin.y)},
          {"width", std::llround(r.size.width)},
          {"height", std::llround(r.size.height)}};
}

JSONValue scaleOf(CGDirectDisplayID display) {
  // The copied mode must be released; the early return covers an unknown display or one without a
  // current mode.
  CGDisplayModeRef mode = CGDisplayCopyDisplayMode(display);
  if (!mode) return 1.0;
  size_t width = CGDisplayModeGetWidth(mode);
  // Pixel width over point width, for example 2880/1440 = 2.0. A zero width falls back to 1.0
  // rather than dividing by zero.
  double scale = width == 0 ? 1.0 : double(CGDisplayModeGetPixelWidth(mode)) / double(width);
  CGDisplayModeRelease(mode);
  return scale;
}
