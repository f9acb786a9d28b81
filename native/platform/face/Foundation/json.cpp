#include "Foundation/json.h"

#include <cmath>
#include <vector>

namespace {

constexpr long kReadCorrupt = 3840;   // NSPropertyListReadCorruptError
constexpr long kWriteInvalid = 3851;  // NSPropertyListWriteInvalidError

void setError(NSErrorRef* error, long code, std::string text) {
  if (error) *error = std::make_shared<NSError>(NSError{NSCocoaErrorDomain, code, std::move(text)});
}

// Whether the text nests arrays and objects deeper than the limit. Copying, comparing and writing
// a value recurse once per level, so a deeper value must never be made from input.
bool nestedTooDeeply(std::string_view text) {
  size_t depth = 0;
  bool inString = false, escaped = false;
  for (char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kJSONMaxDepth) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

// Every number finite and no deeper than the reader allows; walks without recursing.
bool writable(const JSONValue& root, std::string& why) {
  std::vector<std::pair<const JSONValue*, size_t>> stack{{&root, 1}};
  while (!stack.empty()) {
    auto [value, depth] = stack.back();
    stack.pop_back();
    if (value->is_number_float() && !std::isfinite(value->get<double>())) {
      why = "Invalid number value (infinite or NaN) in JSON write";
      return false;
    }
    if (!value->is_structured()) continue;
    if (depth > kJSONMaxDepth) {
      why = "Too many nested arrays or dictionaries in JSON write";
      return false;
    }
    for (const auto& item : *value) stack.emplace_back(&item, depth + 1);
  }
  return true;
}

}  // namespace

std::optional<JSONValue> NSJSONSerialization::JSONObjectWithData(std::string_view data, unsigned long options,
                                                                 NSErrorRef* error) {
  // The parser takes a NUL byte for the end of the text; JSON text never holds one.
  if (data.find('\0') != std::string_view::npos) {
    setError(error, kReadCorrupt, "Unexpected NUL byte in JSON text.");
    return std::nullopt;
  }
  if (nestedTooDeeply(data)) {
    setError(error, kReadCorrupt, "Too many nested arrays or dictionaries.");
    return std::nullopt;
  }
  try {
    JSONValue value = JSONValue::parse(data, nullptr, true, false);
    if (!value.is_structured() && !(options & NSJSONReadingFragmentsAllowed)) {
      setError(error, kReadCorrupt,
               "JSON text did not start with array or object and option to allow fragments not set.");
      return std::nullopt;
    }
    return value;
  } catch (const JSONValue::exception& e) {
    setError(error, kReadCorrupt, e.what());
    return std::nullopt;
  }
}

bool NSJSONSerialization::isValidJSONObject(const JSONValue& object) {
  std::string why;
  return object.is_structured() && writable(object, why);
}

std::optional<std::string> NSJSONSerialization::dataWithJSONObject(const JSONValue& object, unsigned long options,
                                                                   NSErrorRef* error) {
  if (!object.is_structured() && !(options & NSJSONWritingFragmentsAllowed)) {
    setError(error, kWriteInvalid, "Invalid top-level type in JSON write");
    return std::nullopt;
  }
  if (std::string why; !writable(object, why)) {
    setError(error, kWriteInvalid, why);
    return std::nullopt;
  }
  std::string text;
  try {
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
  for (char c : text) {
    if (c == '/') escaped += '\\';
    escaped += c;
  }
  return escaped;
}
