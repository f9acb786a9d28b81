/*
 * Computes where a new display goes from a snapshot and checks afterwards that the arrangement
 * came out as planned. planOrigin looks only at active, non-mirroring displays. placementFault
 * compares each saved display, then the new one, and returns the first difference it finds.
 */
#include "placement.h"

#include <cstring>
#include <limits>

bool planOrigin(const DisplayLayout& before, bool dockRight, int64_t width, PlannedOrigin& out) {
  const DisplayLayoutEntry* anchor = nullptr;
  int64_t anchorKey = 0;
  for (uint32_t i = 0; i < before.displayCount; ++i) {
    const DisplayLayoutEntry& e = before.entries[i];
    if (!e.isActive || e.mirrorOf != 0) continue;
    // The key is a display's left edge when the Dock is on the right and its right edge otherwise;
    // widening to 64 bits keeps x + width from overflowing.
    int64_t key = dockRight ? int64_t{e.x} : int64_t{e.x} + int64_t{e.width};
    // The strict comparison keeps the first display in snapshot order when two share an edge.
    if (!anchor || (dockRight ? key < anchorKey : key > anchorKey)) {
      anchor = &e;
      anchorKey = key;
    }
  }
  if (!anchor) return false;
  // With displays at x=0 (1920 wide) and x=-1280 (1280 wide), Dock on the right and a new width of
  // 1280: the anchor is -1280, so x=-2560; with the Dock elsewhere the anchor is 1920, so x=1920.
  int64_t x = dockRight ? anchorKey - width : anchorKey;
  if (x < std::numeric_limits<int32_t>::min() || x > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  out.x = static_cast<int32_t>(x);
  out.y = anchor->y;
  return true;
}

const char* placementFault(const PlacementCheck& check, const DisplayLayout& current, uint32_t mainNow) {
  const DisplayLayout& before = *check.before;
  // The checks run from the main display, to the display count, to each saved display's identity,
  // position, size and mirroring, to the new display, and the first one that fails names the
  // reason.
  if (mainNow != check.mainBefore) return "主屏变了";
  if (current.displayCount != before.displayCount + 1) return "显示器数量变了";
  for (uint32_t i = 0; i < before.displayCount; ++i) {
    const DisplayLayoutEntry& was = before.entries[i];
    const DisplayLayoutEntry* now = findEntry(current, was.displayID);
    if (!now || std::memcmp(now->uuid, was.uuid, sizeof was.uuid) != 0) return "原来的显示器换了";
    if (now->x != was.x || now->y != was.y) return "原来的显示器挪了位置";
    if (now->width != was.width || now->height != was.height) return "原来的显示器分辨率变了";
    if (now->mirrorOf != was.mirrorOf || now->isInMirrorSet != was.isInMirrorSet) {
      return "原来的显示器镜像变了";
    }
  }
  const DisplayLayoutEntry* added = findEntry(current, check.newID);
  if (!added || !added->isActive) return "新屏不在线";
  if (added->mirrorOf != 0 || added->isInMirrorSet) return "新屏在镜像";
  if (added->x != check.origin.x || added->y != check.origin.y || added->width != check.width ||
      added->height != check.height || !check.hasWantedMode()) {
    return "新屏的位置或大小不对";
  }
  return nullptr;
}
