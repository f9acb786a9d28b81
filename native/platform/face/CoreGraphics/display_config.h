// Display-configuration transactions: un-mirror or mirror, mode and origin, completed at once (all
// or nothing) or cancelled. On completion, as macOS does, a display other than the main one that was
// placed at (0, 0) becomes the main display, and the arrangement is moved so that the main display
// sits at the origin; the world's faults can make a step fail with an error code, or nudge a
// virtual display away from the origin it was given.
#pragma once

#include <memory>

#include <nlohmann/json.hpp>

#include "CoreGraphics/display_services.h"

namespace platform {
struct DisplayConfig;
}
using CGDisplayConfigRef = std::shared_ptr<platform::DisplayConfig>;

using CGConfigureOption = uint32_t;
inline constexpr CGConfigureOption kCGConfigureForAppOnly = 0;
inline constexpr CGConfigureOption kCGConfigureForSession = 1;
inline constexpr CGConfigureOption kCGConfigurePermanently = 2;

CGError CGBeginDisplayConfiguration(CGDisplayConfigRef* config);
// master 0 ends the display's mirroring.
CGError CGConfigureDisplayMirrorOfDisplay(const CGDisplayConfigRef& config, CGDirectDisplayID display,
                                          CGDirectDisplayID master);
CGError CGConfigureDisplayWithDisplayMode(const CGDisplayConfigRef& config, CGDirectDisplayID display,
                                          const CGDisplayModeRef& mode, const nlohmann::json& options);
CGError CGConfigureDisplayOrigin(const CGDisplayConfigRef& config, CGDirectDisplayID display, int32_t x, int32_t y);
CGError CGCompleteDisplayConfiguration(const CGDisplayConfigRef& config, CGConfigureOption option);
CGError CGCancelDisplayConfiguration(const CGDisplayConfigRef& config);
