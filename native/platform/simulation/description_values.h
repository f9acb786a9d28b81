// Values of the world description, checked as they are read: a value of the wrong type, or a number
// outside what its setting can mean, throws nlohmann::json::exception (as nlohmann's own readers do
// for a wrong type), so that a file is refused when it is loaded rather than misread, or acted on,
// later. A number is never converted to a type that cannot hold it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// A side of a display's bounds or of one of its modes, in points or pixels (an 8K panel has 7680).
inline constexpr int64_t kMaxDisplaySide = 16384;
// How far from the origin a display, an event or a nudge may put a display, in points: far beyond
// any desktop, and near enough that sums of positions and sizes stay exact and within 32 bits.
inline constexpr int64_t kMaxCoordinate = 1000000;
inline constexpr int64_t kMaxRefreshRate = 1000;  // hertz; 0 is a display that reports none
// Delays and periods, in milliseconds: an hour.
inline constexpr int64_t kMaxDelayMs = 3600000;
// How many frames a capture or encoder fault counts.
inline constexpr int64_t kMaxFrameCount = std::numeric_limits<int32_t>::max();

// Throw what nlohmann's own readers throw: for a value of the wrong type, and for any other bad one.
[[noreturn]] void refuseType(const nlohmann::json& value, const std::string& message);
[[noreturn]] void refuseValue(const nlohmann::json& value, const std::string& message);

// A number from min to max; `what` names it in the error.
double checkedNumber(const nlohmann::json& value, const char* what, double min, double max);
// An integer from min to max; a fraction is cut off, as a conversion would.
int64_t checkedInteger(const nlohmann::json& value, const char* what, int64_t min, int64_t max);

// object[key] as above, or fallback when the key is absent.
double numberAt(const nlohmann::json& object, const char* key, double fallback, double min, double max);

// object[key] as a T (at most 32 bits, or int64_t), within T's range unless narrower bounds are
// given; fallback when the key is absent.
template <class T>
T integerAt(const nlohmann::json& object, const char* key, T fallback, int64_t min = std::numeric_limits<T>::min(),
            int64_t max = std::numeric_limits<T>::max()) {
  auto it = object.find(key);
  return it == object.end() ? fallback : static_cast<T>(checkedInteger(*it, key, min, max));
}

// object[key] when it is an object (or, for arrayAt, an array); an empty one when the key is absent.
nlohmann::json objectAt(const nlohmann::json& object, const char* key);
nlohmann::json arrayAt(const nlohmann::json& object, const char* key);

}  // namespace platform
