// The window server's window list and AppKit's hit test. Window dictionaries are JSON objects with
// the kCGWindow* keys as the world holds them (a world description can leave keys out or give them
// odd types); bounds dictionaries use "X", "Y", "Width", "Height".
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "CoreGraphics/geometry.h"

using CGWindowID = uint32_t;
using CGWindowListOption = uint32_t;
inline constexpr CGWindowListOption kCGWindowListOptionAll = 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenOnly = 1 << 0;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenAboveWindow = 1 << 1;
inline constexpr CGWindowListOption kCGWindowListOptionOnScreenBelowWindow = 1 << 2;
inline constexpr CGWindowListOption kCGWindowListOptionIncludingWindow = 1 << 3;
inline constexpr CGWindowListOption kCGWindowListExcludeDesktopElements = 1 << 4;
inline constexpr CGWindowID kCGNullWindowID = 0;

inline constexpr const char* kCGWindowNumber = "kCGWindowNumber";
inline constexpr const char* kCGWindowOwnerPID = "kCGWindowOwnerPID";
inline constexpr const char* kCGWindowOwnerName = "kCGWindowOwnerName";
inline constexpr const char* kCGWindowName = "kCGWindowName";
inline constexpr const char* kCGWindowLayer = "kCGWindowLayer";
inline constexpr const char* kCGWindowAlpha = "kCGWindowAlpha";
inline constexpr const char* kCGWindowBounds = "kCGWindowBounds";

// Front to back; none when the world's fault says the list cannot be read. With
// kCGWindowListOptionIncludingWindow alone, just that window (an empty list when it is unknown).
std::optional<std::vector<nlohmann::json>> CGWindowListCopyWindowInfo(CGWindowListOption option,
                                                                      CGWindowID relativeToWindow);
// False unless the value is a dictionary whose four keys are numbers.
bool CGRectMakeWithDictionaryRepresentation(const nlohmann::json& dict, CGRect* rect);

class NSWindow {
public:
  // The frontmost window at a point in AppKit screen coordinates (y grows upward from the bottom of
  // the main display) among the windows behind windowNumber (0: all). 0 when there is none, and
  // when windowNumber is not an on-screen window.
  static int64_t windowNumberAtPoint(CGPoint point, int64_t belowWindowWithWindowNumber);
};
