// Fixed-size snapshot of the online displays and the operations that read,
// compare, change and restore the arrangement. Main thread only.
#pragma once

#include <cstdint>
#include <set>

#include "CoreGraphics/display_config.h"
#include "CoreGraphics/display_services.h"

struct DisplayLayoutEntry {
  uint32_t displayID;
  uint8_t uuid[16];
  int32_t x;
  int32_t y;
  int32_t width;
  int32_t height;
  bool isMain;
  bool isActive;
  bool isInMirrorSet;
  uint32_t mirrorOf;
};

// The size of the display lists the commands and the arrangement read. The class's listing of
// online displays (VDVirtualDisplay::onlineDisplays) reads up to 64.
constexpr uint32_t kMaxDisplays = 32;

struct DisplayLayout {
  uint32_t displayCount;
  DisplayLayoutEntry entries[kMaxDisplays];
};

// Nearest integer, halves away from zero, clamped to the 32-bit range.
int32_t roundedCoordinate(double value);

// The first entry of `layout` for `displayID`, or nullptr.
const DisplayLayoutEntry* findEntry(const DisplayLayout& layout, uint32_t displayID);

// Same displays with the same UUID, bounds, main, active and mirror state, in any order.
bool layoutsAgree(const DisplayLayout& a, const DisplayLayout& b);

bool readLayout(DisplayLayout& layout);
bool stableLayout(DisplayLayout& layout);

// One configuration transaction: un-mirrors and places `newID` (0 for none) at (x, y)
// and pins the snapshot's active, non-mirroring displays to their saved origins.
CGError configure(const DisplayLayout& layout, CGDirectDisplayID newID, int32_t x, int32_t y,
                  const CGDisplayModeRef& mode);

// Puts the saved origins back when exactly the saved displays, less `excluded`, are online.
void restoreLayout(const DisplayLayout& saved, const std::set<uint32_t>& excluded);

bool hasMode(CGDirectDisplayID display, uint64_t width, uint64_t height, int hidpi);
CGDisplayModeRef copyMode(CGDirectDisplayID display, uint64_t width, uint64_t height, int hidpi);
bool dockOnRight();
