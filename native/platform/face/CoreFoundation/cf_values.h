// Property values and dictionaries of the capture stand-in (CoreFoundation's CFDictionary of
// CFBoolean/CFNumber as used by VideoToolbox properties, ImageIO options and sample attachments).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>

using CFPropertyValue = std::variant<bool, int64_t, double>;
// Keys are looked up by the platform's literal constants without making a string of them.
using CFDictionary = std::map<std::string, CFPropertyValue, std::less<>>;
