/*
 * Checked readers for description values: each tests the JSON type and range of a value. On
 * failure it throws a nlohmann type_error (id 302) or other_error (id 501) whose message names the
 * setting, its allowed range and a shortened copy of the value. objectAt and arrayAt share one
 * kind test through a pointer to the is_ member. The integer reader converts only numbers already
 * shown to fit int64_t.
 */
#include "simulation/description_values.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace platform {

using nlohmann::json;

namespace {

// nlohmann json's exception ids for a value of the wrong type and for any other bad value.
constexpr int kTypeErrorId = 302, kOtherErrorId = 501;
// Doubles from -2^63 up to (not including) 2^63 convert to int64_t.
constexpr double kInt64Bound = 9223372036854775808.0;

// The value as written, cut short when it is long.
std::string shown(const json& value) {
  constexpr size_t kLongest = 40;
  // The dump escapes non-ASCII text so the message stays printable; past 40 characters it keeps
  // the first 40 and adds "...".
  std::string s = value.dump(-1, ' ', true);
  return s.size() <= kLongest ? s : s.substr(0, kLongest) + "...";
}

std::string text(double x) {
  char buffer[32];
  // %.17g prints enough digits that a bound in the message reads back as the same double.
  std::snprintf(buffer, sizeof buffer, "%.17g", x);
  return buffer;
}

[[noreturn]] void outOfRange(const json& value, const char* what, double min, double max) {
  refuseValue(value, std::string(what) + " must be from " + text(min) + " to " + text(max) + ", not " + shown(value));
}

// object[key] when it is of the kind `is` tells, else empty.
json memberOfKind(const json& object, const char* key, bool (json::*is)() const noexcept, const char* kind,
                  json empty) {
  auto it = object.find(key);
  if (it == object.end()) return empty;
  if (!((*it).*is)()) refuseType(*it, std::string(key) + " must be " + kind + ", not " + shown(*it));
  return *it;
}

}  // namespace

void refuseType(const json& value, const std::string& message) {
  throw json::type_error::create(kTypeErrorId, message, &value);
}

void refuseValue(const json& value, const std::string& message) {
  throw json::other_error::create(kOtherErrorId, message, &value);
}

double checkedNumber(const json& value, const char* what, double min, double max) {
  if (!value.is_number()) refuseType(value, std::string(what) + " must be a number, not " + shown(value));
  const double x = value.get<double>();
  // The range test is negated so that a NaN, which fails every comparison, is refused too.
  if (!(x >= min && x <= max)) outOfRange(value, what, min, max);
  return x;
}

int64_t checkedInteger(const json& value, const char* what, int64_t min, int64_t max) {
  if (!value.is_number()) refuseType(value, std::string(what) + " must be a number, not " + shown(value));
  int64_t x = 0;
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    // An unsigned value above INT64_MAX, e.g. 2^64-1, cannot become int64_t and is refused before
    // the cast.
    if (u > uint64_t(std::numeric_limits<int64_t>::max())) outOfRange(value, what, double(min), double(max));
    x = int64_t(u);
  } else if (value.is_number_integer()) {
    x = value.get<int64_t>();
  } else {
    // A fraction is cut toward zero, so 2.9 gives 2 and -2.9 gives -2; the bound check before the
    // cast keeps a value like 1e19 or NaN from an undefined conversion.
    const double d = std::trunc(value.get<double>());
    if (!(d >= -kInt64Bound && d < kInt64Bound)) outOfRange(value, what, double(min), double(max));
    x = static_cast<int64_t>(d);
  }
  if (x < min || x > max) outOfRange(value, what, double(min), double(max));
  return x;
}

double numberAt(const json& object, const char* key, double fallback, double min, double max) {
  auto it = object.find(key);
  return it == object.end() ? fallback : checkedNumber(*it, key, min, max);
}

json objectAt(const json& object, const char* key) {
  return memberOfKind(object, key, &json::is_object, "an object", json::object());
}

json arrayAt(const json& object, const char* key) {
  return memberOfKind(object, key, &json::is_array, "an array", json::array());
}

}  // namespace platform
