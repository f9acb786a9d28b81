// Quartz Display Services over the simulated world: display lists, queries, modes, UUIDs (the
// ColorSync function), the reconfiguration callback and AppKit's screen list. Configuration
// transactions are in CoreGraphics/display_config.h. Lists hold online displays only. A new virtual
// display comes online appearMs after applySettings:; a released one stays online until vanishMs
// has passed (one released before it appeared leaves at once). Reconfiguration callbacks come from
// the world's queue, another thread, two notifications per display and change (begin, then what
// changed).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CoreGraphics/geometry.h"

using CGDisplayCount = uint32_t;
using CGDisplayChangeSummaryFlags = uint32_t;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayBeginConfigurationFlag = 1u << 0;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayMovedFlag = 1u << 1;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplaySetMainFlag = 1u << 2;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplaySetModeFlag = 1u << 3;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayAddFlag = 1u << 4;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayRemoveFlag = 1u << 5;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayEnabledFlag = 1u << 8;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayDisabledFlag = 1u << 9;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayMirrorFlag = 1u << 10;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayUnMirrorFlag = 1u << 11;
inline constexpr CGDisplayChangeSummaryFlags kCGDisplayDesktopShapeChangedFlag = 1u << 12;
using CGDisplayReconfigurationCallBack = void (*)(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void*);

// Fails with kCGErrorFailure when the world's fault says the list cannot be read. With room for
// fewer ids than there are displays, the first max are written and *count is max.
CGError CGGetOnlineDisplayList(uint32_t max, CGDirectDisplayID* ids, CGDisplayCount* count);
CGError CGGetActiveDisplayList(uint32_t max, CGDirectDisplayID* ids, CGDisplayCount* count);
CGDirectDisplayID CGMainDisplayID();
CGRect CGDisplayBounds(CGDirectDisplayID display);  // the empty rectangle for an unknown display
uint32_t CGDisplayIsMain(CGDirectDisplayID display);
uint32_t CGDisplayIsActive(CGDirectDisplayID display);
uint32_t CGDisplayIsOnline(CGDirectDisplayID display);
uint32_t CGDisplayIsBuiltin(CGDirectDisplayID display);
uint32_t CGDisplayIsInMirrorSet(CGDirectDisplayID display);
CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID display);
uint32_t CGDisplayVendorNumber(CGDirectDisplayID display);
uint32_t CGDisplayModelNumber(CGDirectDisplayID display);
uint32_t CGDisplaySerialNumber(CGDirectDisplayID display);
double CGDisplayRotation(CGDirectDisplayID display);

// Display modes are values shared by reference; CGDisplayModeRelease just drops the reference.
struct CGDisplayMode {
  size_t width = 0, height = 0, pixelWidth = 0, pixelHeight = 0;
  double refreshRate = 0;
};
using CGDisplayModeRef = std::shared_ptr<const CGDisplayMode>;
CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID display);
// Options: a dictionary; kCGDisplayShowDuplicateLowResolutionModes true lists the duplicates too.
// None for an unknown display.
inline constexpr const char* kCGDisplayShowDuplicateLowResolutionModes = "kCGDisplayShowDuplicateLowResolutionModes";
std::optional<std::vector<CGDisplayModeRef>> CGDisplayCopyAllDisplayModes(CGDirectDisplayID display,
                                                                          const nlohmann::json& options);
size_t CGDisplayModeGetWidth(const CGDisplayModeRef& mode);
size_t CGDisplayModeGetHeight(const CGDisplayModeRef& mode);
size_t CGDisplayModeGetPixelWidth(const CGDisplayModeRef& mode);
size_t CGDisplayModeGetPixelHeight(const CGDisplayModeRef& mode);
double CGDisplayModeGetRefreshRate(const CGDisplayModeRef& mode);
inline CGDisplayModeRef CGDisplayModeRetain(const CGDisplayModeRef& mode) { return mode; }
inline void CGDisplayModeRelease(CGDisplayModeRef& mode) { mode.reset(); }

struct CFUUIDBytes {
  std::array<uint8_t, 16> bytes{};
};
struct CFUUID {
  CFUUIDBytes value;
};
using CFUUIDRef = std::shared_ptr<const CFUUID>;
CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID display);  // none when it has no UUID
inline CFUUIDBytes CFUUIDGetUUIDBytes(const CFUUIDRef& uuid) { return uuid->value; }

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo);
CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack callback, void* userInfo);

// AppKit's screens: one per active display that has a localized name in the world, in list order.
class NSScreen {
public:
  static std::vector<std::shared_ptr<NSScreen>> screens();
  // Holds "NSScreenNumber" (the display id), "NSDeviceSize" and "NSDeviceResolution".
  const nlohmann::json& deviceDescription() const { return description_; }
  const std::string& localizedName() const { return name_; }
  CGRect frame() const { return frame_; }  // AppKit coordinates: y grows upward from the main display's bottom

  NSScreen(nlohmann::json description, std::string name, CGRect frame)
      : description_(std::move(description)), name_(std::move(name)), frame_(frame) {}

private:
  nlohmann::json description_;
  std::string name_;
  CGRect frame_;
};
