/*
 * Reads the display arrangement into fixed-size snapshots and waits for it to hold still. It
 * applies or restores origins and modes through one display-configuration transaction. readLayout
 * captures each online display's bounds, UUID, and main, active and mirror state, and stableLayout
 * repeats paired reads until two agree. configure and restoreLayout pin each active, non-mirroring
 * display to its saved origin, mains first. hasMode and copyMode match modes by point size and by
 * pixel size shifted by the hidpi flag.
 */
#include "display_layout.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "CoreFoundation/preferences.h"
#include "wait_loop.h"

namespace {

// The arrangement holds still when two reads this far apart agree; so many tries at most.
constexpr int kStableAttempts = 8;
// Pumped between the two reads of a pair; 8 attempts of 0.1 s bound the wait to about 0.8 s plus
// read time.
constexpr double kStableInterval = 0.1;
// Among modes of the same size, the one whose refresh rate lies nearest to this.
constexpr double kPreferredRefreshRate = 60.0;

}  // namespace

int32_t roundedCoordinate(double value) {
  double r = std::round(value);  // halves away from zero
  // Written as !(r >= min) so that NaN also maps to the minimum.
  if (!(r >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(r);
}

// A linear search by id; returns null when the id is absent.
const DisplayLayoutEntry* findEntry(const DisplayLayout& layout, uint32_t displayID) {
  for (uint32_t i = 0; i < layout.displayCount; ++i) {
    if (layout.entries[i].displayID == displayID) return &layout.entries[i];
  }
  return nullptr;
}

// displayID is not compared here; layoutsAgree pairs entries by id before calling this.
static bool entriesEqual(const DisplayLayoutEntry& a, const DisplayLayoutEntry& b) {
  return std::memcmp(a.uuid, b.uuid, sizeof a.uuid) == 0 && a.x == b.x && a.y == b.y && a.width == b.width &&
         a.height == b.height && a.isMain == b.isMain && a.isActive == b.isActive && a.mirrorOf == b.mirrorOf &&
         a.isInMirrorSet == b.isInMirrorSet;
}

// Order does not matter: each entry of a is looked up in b by id, so two reads listing the same
// displays in another order still agree.
bool layoutsAgree(const DisplayLayout& a, const DisplayLayout& b) {
  if (a.displayCount != b.displayCount) return false;
  for (uint32_t i = 0; i < a.displayCount; ++i) {
    const DisplayLayoutEntry* other = findEntry(b, a.entries[i].displayID);
    if (!other || !entriesEqual(a.entries[i], *other)) return false;
  }
  return true;
}

bool readLayout(DisplayLayout& layout) {
  CGDirectDisplayID ids[kMaxDisplays];
  uint32_t count = 0;
  if (CGGetOnlineDisplayList(kMaxDisplays, ids, &count) != kCGErrorSuccess) return false;
  // A full list may have been cut short, so it is as unusable as an empty one.
  if (count < 1 || count >= kMaxDisplays) return false;
  layout.displayCount = count;
  for (uint32_t i = 0; i < count; ++i) {
    DisplayLayoutEntry& e = layout.entries[i];
    e.displayID = ids[i];
    CGRect bounds = CGDisplayBounds(ids[i]);
    e.x = roundedCoordinate(bounds.origin.x);
    e.y = roundedCoordinate(bounds.origin.y);
    e.width = roundedCoordinate(bounds.size.width);
    e.height = roundedCoordinate(bounds.size.height);
    std::memset(e.uuid, 0, sizeof e.uuid);
    if (CFUUIDRef uuid = CGDisplayCreateUUIDFromDisplayID(ids[i])) {
      CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid);
      std::memcpy(e.uuid, bytes.bytes.data(), sizeof e.uuid);
    }
    e.isMain = CGDisplayIsMain(ids[i]) != 0;
    e.isActive = CGDisplayIsActive(ids[i]) != 0;
    e.isInMirrorSet = CGDisplayIsInMirrorSet(ids[i]) != 0;
    // 0 when the display mirrors none; pinOrigins and configureSteps rely on 0 meaning not
    // mirroring.
    e.mirrorOf = CGDisplayMirrorsDisplay(ids[i]);
  }
  return true;
}

// Each attempt uses a fresh pair, so a change between attempts is never compared; any failed read
// returns false at once.
bool stableLayout(DisplayLayout& layout) {
  for (int attempt = 0; attempt < kStableAttempts; ++attempt) {
    DisplayLayout first, second;
    if (!readLayout(first)) return false;
    pump(kStableInterval);
    if (!readLayout(second)) return false;
    if (layoutsAgree(first, second)) {
      // The later of the two reads is kept.
      layout = second;
      return true;
    }
  }
  return false;
}

// Runs once for mains and once for the others, so the main display's origin is set first; inactive
// and mirroring entries are skipped.
static CGError pinOrigins(const CGDisplayConfigRef& config, const DisplayLayout& layout, bool mains) {
  for (uint32_t i = 0; i < layout.displayCount; ++i) {
    const DisplayLayoutEntry& e = layout.entries[i];
    if (!e.isActive || e.mirrorOf != 0 || e.isMain != mains) continue;
    if (CGError err = CGConfigureDisplayOrigin(config, e.displayID, e.x, e.y)) return err;
  }
  return kCGErrorSuccess;
}

// With newID 0 only the saved origins are pinned, as restoreLayout uses it. Otherwise the new
// display leaves any mirroring, displays mirroring it are unmirrored, its mode is set when given,
// and its origin is set last.
static CGError configureSteps(const CGDisplayConfigRef& config, const DisplayLayout& layout, CGDirectDisplayID newID,
                              int32_t x, int32_t y, const CGDisplayModeRef& mode) {
  if (newID != 0) {
    if (CGDisplayMirrorsDisplay(newID) != 0) {
      if (CGError err = CGConfigureDisplayMirrorOfDisplay(config, newID, 0)) return err;
    }
    for (uint32_t i = 0; i < layout.displayCount; ++i) {
      const DisplayLayoutEntry& e = layout.entries[i];
      // Mirroring is read live, so a display that was independent in the snapshot but now mirrors
      // the new one is unmirrored too.
      if (e.mirrorOf != 0 || CGDisplayMirrorsDisplay(e.displayID) != newID) continue;
      if (CGError err = CGConfigureDisplayMirrorOfDisplay(config, e.displayID, 0)) return err;
    }
    if (mode) {
      if (CGError err = CGConfigureDisplayWithDisplayMode(config, newID, mode, nullptr)) return err;
    }
  }
  if (CGError err = pinOrigins(config, layout, true)) return err;
  if (CGError err = pinOrigins(config, layout, false)) return err;
  if (newID != 0) return CGConfigureDisplayOrigin(config, newID, x, y);
  return kCGErrorSuccess;
}

CGError configure(const DisplayLayout& layout, CGDirectDisplayID newID, int32_t x, int32_t y,
                  const CGDisplayModeRef& mode) {
  CGDisplayConfigRef config;
  // Any step error cancels the whole transaction, so no partial arrangement is applied.
  if (CGError err = CGBeginDisplayConfiguration(&config)) return err;
  if (CGError err = configureSteps(config, layout, newID, x, y, mode)) {
    CGCancelDisplayConfiguration(config);
    return err;
  }
  // kCGConfigureForSession keeps the change for the login session only.
  return CGCompleteDisplayConfiguration(config, kCGConfigureForSession);
}

// Acts only when the current displays are exactly the saved ones minus excluded, with the same
// UUIDs. For example, saved {1,2,16} with 16 excluded and current {1,2} with 2 moved reconfigures;
// if current is still {1,2,16}, 3 ≠ 2 and it returns.
void restoreLayout(const DisplayLayout& saved, const std::set<uint32_t>& excluded) {
  DisplayLayout current;
  if (!readLayout(current)) return;
  DisplayLayout kept;
  kept.displayCount = 0;
  for (uint32_t i = 0; i < saved.displayCount; ++i) {
    if (excluded.count(saved.entries[i].displayID) == 0) {
      kept.entries[kept.displayCount++] = saved.entries[i];
    }
  }
  // The zero check also covers a snapshot made only of excluded displays.
  if (current.displayCount != kept.displayCount || kept.displayCount == 0) return;
  bool moved = false;
  for (uint32_t i = 0; i < kept.displayCount; ++i) {
    const DisplayLayoutEntry& k = kept.entries[i];
    const DisplayLayoutEntry* now = findEntry(current, k.displayID);
    if (!now || std::memcmp(now->uuid, k.uuid, sizeof k.uuid) != 0) return;
    // Only origin or main status triggers a restore; a size change alone does not.
    if (now->x != k.x || now->y != k.y || now->isMain != k.isMain) moved = true;
  }
  if (!moved) return;
  // A failure is only logged to stderr; callers carry on as after a restore.
  if (CGError err = configure(kept, 0, 0, 0, nullptr)) {
    std::fprintf(stderr, "korvane-desktop: 恢复显示器排列失败（CGError %d）\n", static_cast<int>(err));
  }
}

// hidpi is a shift: 640×480 with hidpi 1 matches only a 1280×960-pixel mode, and with 0 only a
// 640×480-pixel one.
static bool modeMatches(const CGDisplayModeRef& mode, uint64_t width, uint64_t height, int hidpi) {
  return CGDisplayModeGetWidth(mode) == width && CGDisplayModeGetHeight(mode) == height &&
         CGDisplayModeGetPixelWidth(mode) == (width << hidpi) && CGDisplayModeGetPixelHeight(mode) == (height << hidpi);
}

bool hasMode(CGDirectDisplayID display, uint64_t width, uint64_t height, int hidpi) {
  CGDisplayModeRef mode = CGDisplayCopyDisplayMode(display);
  if (!mode) return false;
  bool same = modeMatches(mode, width, height, hidpi);
  CGDisplayModeRelease(mode);
  return same;
}

CGDisplayModeRef copyMode(CGDirectDisplayID display, uint64_t width, uint64_t height, int hidpi) {
  // Asks for the duplicate low-resolution modes too, so the non-HiDPI variants of a size are among
  // the candidates.
  auto modes = CGDisplayCopyAllDisplayModes(display, nlohmann::json{{kCGDisplayShowDuplicateLowResolutionModes, true}});
  if (!modes) return nullptr;
  CGDisplayModeRef chosen = nullptr;
  double chosenDistance = 0;
  for (const CGDisplayModeRef& mode : *modes) {
    if (!modeMatches(mode, width, height, hidpi)) continue;
    double distance = std::fabs(CGDisplayModeGetRefreshRate(mode) - kPreferredRefreshRate);
    // Strict < keeps the first listed mode on a tie; 50 Hz and 60 Hz candidates give distances 10
    // and 0, so 60 Hz wins.
    if (!chosen || distance < chosenDistance) {
      chosen = mode;
      chosenDistance = distance;
    }
  }
  // The caller owns the returned mode and must release it, as createScreen does.
  return chosen ? CGDisplayModeRetain(chosen) : nullptr;
}

bool dockOnRight() {
  // An absent or non-string preference counts as not on the right.
  std::optional<nlohmann::json> value = CFPreferencesCopyAppValue("orientation", "com.apple.dock");
  return value && value->is_string() && value->get_ref<const std::string&>() == "right";
}
