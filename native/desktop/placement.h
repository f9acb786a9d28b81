// Where a new display goes and whether the arrangement came out as planned.
// Pure functions over snapshots, so the rules can be checked without displays.
#pragma once

#include <cstdint>
#include <functional>

#include "display_layout.h"

struct PlannedOrigin {
  int32_t x;
  int32_t y;
};

// Outer edge of the arrangement: left of the leftmost active, non-mirroring display when
// the Dock is on the right, else right of the rightmost; top-aligned with that display.
// False when there is no such display or x leaves the 32-bit range.
bool planOrigin(const DisplayLayout& before, bool dockRight, int64_t width, PlannedOrigin& out);

struct PlacementCheck {
  const DisplayLayout* before;
  uint32_t mainBefore;
  uint32_t newID;
  PlannedOrigin origin;
  int64_t width;
  int64_t height;
  std::function<bool()> hasWantedMode;
};

// The reason why `current` (with `mainNow` as the main display) is not the planned
// arrangement, or nullptr when it is.
const char* placementFault(const PlacementCheck& check, const DisplayLayout& current, uint32_t mainNow);

// Running tally of verification passes: three clean passes in a row succeed; a failed
// pass resets the count and its reason stays the answer until another pass fails.
struct VerificationTally {
  static constexpr int kCleanPassesNeeded = 3;
  int clean = 0;
  const char* reason = "排列一直没稳定下来";

  // Records one pass (nullptr = clean); true once three clean passes came in a row.
  bool record(const char* fault) {
    if (fault) {
      reason = fault;
      clean = 0;
      return false;
    }
    return ++clean == kCleanPassesNeeded;
  }
};
