/*
 * Implements NSJSONSerialization over the JSONValue library: parsing, a validity check and
 * writing, each turning library exceptions and rule breaks into NSError values in the Cocoa domain
 * instead of throwing.
 */
#include "platform/json.h"

#include <cmath>

namespace {

constexpr long kReadCorrupt = 3840;  // NSPropertyListReadCorruptError
constexpr long kWriteInvalid = 3851; // NSPropertyListWriteInvalidError

// A null error pointer means the caller wants no error; nothing is allocated then.
void setError(NSErrorRef* error, long code, std::string text) {
  if (error) *error = std::make_shared<NSError>(NSError{NSCocoaErrorDomain, code, std::move(text)});
}

// Recurses into every array element and object value; only floating-point numbers can be
// non-finite, so integers pass.
bool allFinite(const JSONValue& value) {
  if (value.is_number_float()) return std::isfinite(value.get<double>());
  if (value.is_structured())
    for (const auto& item : value)
      if (!allFinite(item)) return false;
  return true;
}

}  // namespace

std::optional<JSONValue> NSJSONSerialization::JSONObjectWithData(std::string_view data, unsigned long options,
                                                                 NSErrorRef* error) {
  try {
    // Exceptions on and comments refused, so malformed text reaches the catch below.
    JSONValue value = JSONValue::parse(data, nullptr, true, false);
    // A bare number, string, boolean or null is a fragment, refused unless the option is set.
    if (!value.is_structured() && !(options & NSJSONReadingFragmentsAllowed)) {
      setError(error, kReadCorrupt, "JSON text did not start with array or object and option to allow fragments not set.");
      return std::nullopt;
    }
    return value;
  } catch (const JSONValue::exception& e) {
    setError(error, kReadCorrupt, e.what());
    return std::nullopt;
  }
}

bool NSJSONSerialization::isValidJSONObject(const JSONValue& object) {
  // No fragment option here: only an array or object whose numbers are all finite is valid.
  return object.is_structured() && allFinite(object);
}

std::optional<std::string> NSJSONSerialization::dataWithJSONObject(const JSONValue& object, unsigned long options,
                                                                   NSErrorRef* error) {
  if (!object.is_structured() && !(options & NSJSONWritingFragmentsAllowed)) {
    setError(error, kWriteInvalid, "Invalid top-level type in JSON write");
    return std::nullopt;
  }
  if (!allFinite(object)) {
    setError(error, kWriteInvalid, "Invalid number value (infinite or NaN) in JSON write");
    return std::nullopt;
  }
  std::string text;
  try {
    // An indent of -1 gives the compact form; the strict handler throws on invalid UTF-8 in
    // strings.
    int indent = (options & NSJSONWritingPrettyPrinted) ? 2 : -1;
    text = object.dump(indent, ' ', false, JSONValue::error_handler_t::strict);
  } catch (const JSONValue::exception& e) {
    setError(error, kWriteInvalid, e.what());
    return std::nullopt;
  }
  if (options & NSJSONWritingWithoutEscapingSlashes) return text;
  // Outside strings JSON text holds no "/", so every one of them is inside a string.
  std::string escaped;
  escaped.reserve(text.size());
  // For example {"a":"x/y"} becomes {"a":"x\/y"}.
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}
