// NSJSONSerialization over nlohmann json. Values are nlohmann::json: booleans stay distinct from
// numbers (is_number() is false for them), null is a value of its own. The reader wants an object or
// array at the top level unless fragments are allowed, and takes no comments or other extensions.
// Arrays and objects nest at most kJSONMaxDepth levels: the reader refuses deeper text and the
// writer deeper values, so nothing that walks a value recurses without bound.
// The writer is compact UTF-8 and escapes "/" unless NSJSONWritingWithoutEscapingSlashes is given;
// it refuses invalid UTF-8, non-finite numbers and (without fragments) a top level that is neither
// object nor array.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Foundation/foundation.h"

using JSONValue = nlohmann::json;

inline constexpr size_t kJSONMaxDepth = 512;

inline constexpr unsigned long NSJSONReadingMutableContainers = 1;
inline constexpr unsigned long NSJSONReadingMutableLeaves = 2;
inline constexpr unsigned long NSJSONReadingFragmentsAllowed = 4;

inline constexpr unsigned long NSJSONWritingPrettyPrinted = 1;
inline constexpr unsigned long NSJSONWritingSortedKeys = 2;
inline constexpr unsigned long NSJSONWritingFragmentsAllowed = 4;
inline constexpr unsigned long NSJSONWritingWithoutEscapingSlashes = 8;

inline constexpr const char* NSCocoaErrorDomain = "NSCocoaErrorDomain";

class NSJSONSerialization {
public:
  // The value, or none with *error (when given) set to an NSCocoaErrorDomain error.
  static std::optional<JSONValue> JSONObjectWithData(std::string_view data, unsigned long options, NSErrorRef* error);
  // The UTF-8 bytes, or none with *error (when given) set.
  static std::optional<std::string> dataWithJSONObject(const JSONValue& object, unsigned long options,
                                                       NSErrorRef* error);
  static bool isValidJSONObject(const JSONValue& object);
};
