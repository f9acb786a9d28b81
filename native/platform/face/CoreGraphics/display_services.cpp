/*
 * Answers Quartz display queries by reading the shared simulated world under its mutex. The two
 * list calls walk the displays with the main one first and filter them by their online and active
 * flags. Per-display queries go through withDisplay, which returns a value-initialized result for
 * an unknown or offline display: zero, an empty rectangle, null, or an empty optional. Modes and
 * UUIDs are copied out as new shared values, so callers never hold pointers into the world.
 * NSScreen::screens builds AppKit screens in the same order and flips y so that frames grow upward
 * from the main display's bottom.
 */
#include "CoreGraphics/display_services.h"

#include <vector>

#include "simulation/world.h"

using platform::SimDisplay;
using platform::world;

namespace {

// f runs with the world mutex held, so it may read other world fields, as CGDisplayIsMain reads
// mainDisplay. The return type is whatever f returns, and `return {}` value-initializes it: 0 for
// ids and flags, a zero CGRect, nullptr for refs and nullopt for the optional mode list. An
// offline display counts as missing.
template <typename F>
auto withDisplay(CGDirectDisplayID id, F f) -> decltype(f(std::declval<const SimDisplay&>())) {
  std::lock_guard lock(world().mutex());
  const SimDisplay* d = world().find(id);
  if (!d || !d->online) return {};
  return f(*d);
}

// The displays in the order the system lists them: the main display first (as the active list and
// the screen list promise), the others in the world's order. The caller holds the lock.
std::vector<const SimDisplay*> listOrder(platform::World& w) {
  std::vector<const SimDisplay*> order;
  // A main id the world cannot find adds nothing here, and the loop below then lists every display
  // in world order.
  if (const SimDisplay* main = w.find(w.mainDisplay)) order.push_back(main);
  // Skipping by id keeps the main display from being listed twice.
  for (const auto& d : w.displays)
    if (d.id != w.mainDisplay) order.push_back(&d);
  return order;
}

// Both list calls share this function. displayListRead is called before the fault check, so the
// world notes the read even when it then fails.
CGError copyList(uint32_t max, CGDirectDisplayID* ids, CGDisplayCount* count, bool activeOnly) {
  std::lock_guard lock(world().mutex());
  auto& w = world();
  w.displayListRead();
  if (activeOnly ? w.faults.activeListFails : w.faults.onlineListFails) return kCGErrorFailure;
  // A null count is refused only after the fault check, so an injected fault wins over the bad
  // argument.
  if (!count) return kCGErrorIllegalArgument;
  uint32_t n = 0;
  for (const SimDisplay* listed : listOrder(w)) {
    const SimDisplay& d = *listed;
    if (!d.online || (activeOnly && !d.active)) continue;
    // With ids null the call only counts: max is ignored and *count is the full total.
    if (ids) {
      // The loop stops at max. With three online displays and max 1, only the first id is written
      // and *count is 1, not 3.
      if (n >= max) break;
      ids[n] = d.id;
    }
    ++n;
  }
  *count = n;
  return kCGErrorSuccess;
}

// Copies the world's mode into a new immutable value, so the ref stays valid after the world
// changes or resets. The mode's duplicate flag is not carried over.
CGDisplayModeRef makeMode(const platform::SimMode& m) {
  return std::make_shared<const CGDisplayMode>(
      CGDisplayMode{m.width, m.height, m.pixelWidth, m.pixelHeight, m.refreshRate});
}

}  // namespace

CGError CGGetOnlineDisplayList(uint32_t max, CGDirectDisplayID* ids, CGDisplayCount* count) {
  return copyList(max, ids, count, false);
}
CGError CGGetActiveDisplayList(uint32_t max, CGDirectDisplayID* ids, CGDisplayCount* count) {
  return copyList(max, ids, count, true);
}

CGDirectDisplayID CGMainDisplayID() {
  std::lock_guard lock(world().mutex());
  return world().mainDisplay;
}

CGRect CGDisplayBounds(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) { return d.bounds; });
}
uint32_t CGDisplayIsMain(CGDirectDisplayID id) {
  // The lambda reads mainDisplay while withDisplay still holds the lock.
  return withDisplay(id, [](const SimDisplay& d) { return uint32_t(d.id == world().mainDisplay); });
}
uint32_t CGDisplayIsActive(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) { return uint32_t(d.active); });
}
uint32_t CGDisplayIsOnline(CGDirectDisplayID id) {
  // withDisplay has already returned 0 for offline or unknown ids, so reaching the lambda means
  // the display is online.
  return withDisplay(id, [](const SimDisplay&) { return 1u; });
}
uint32_t CGDisplayIsBuiltin(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) { return uint32_t(d.builtin); });
}
uint32_t CGDisplayIsInMirrorSet(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) { return uint32_t(d.inMirrorSet); });
}
CGDirectDisplayID CGDisplayMirrorsDisplay(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) { return d.mirrorOf; });
}
uint32_t CGDisplayVendorNumber(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) { return d.vendor; });
}
uint32_t CGDisplayModelNumber(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) { return d.model; });
}
uint32_t CGDisplaySerialNumber(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) { return d.serial; });
}
double CGDisplayRotation(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) { return d.rotation; });
}

CGDisplayModeRef CGDisplayCopyDisplayMode(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) -> CGDisplayModeRef {
    // currentMode is an optional index into modes. Without one, as for display 3 in the tests, the
    // result is null rather than some default mode.
    return d.currentMode ? makeMode(d.modes[*d.currentMode]) : nullptr;
  });
}

std::optional<std::vector<CGDisplayModeRef>> CGDisplayCopyAllDisplayModes(CGDirectDisplayID id,
                                                                          const nlohmann::json& options) {
  // Options that are not an object, such as the null the tests pass, mean false, and value() also
  // gives false when the key is absent.
  bool duplicates = options.is_object() && options.value(kCGDisplayShowDuplicateLowResolutionModes, false);
  // An unknown display yields nullopt, while a known display whose every mode is a hidden
  // duplicate yields an empty vector.
  return withDisplay(id, [&](const SimDisplay& d) -> std::optional<std::vector<CGDisplayModeRef>> {
    std::vector<CGDisplayModeRef> modes;
    for (const auto& m : d.modes)
      if (duplicates || !m.duplicateLowResolution) modes.push_back(makeMode(m));
    return modes;
  });
}

// A null mode reads as zero in every getter instead of faulting.
size_t CGDisplayModeGetWidth(const CGDisplayModeRef& m) { return m ? m->width : 0; }
size_t CGDisplayModeGetHeight(const CGDisplayModeRef& m) { return m ? m->height : 0; }
size_t CGDisplayModeGetPixelWidth(const CGDisplayModeRef& m) { return m ? m->pixelWidth : 0; }
size_t CGDisplayModeGetPixelHeight(const CGDisplayModeRef& m) { return m ? m->pixelHeight : 0; }
double CGDisplayModeGetRefreshRate(const CGDisplayModeRef& m) { return m ? m->refreshRate : 0; }

CFUUIDRef CGDisplayCreateUUIDFromDisplayID(CGDirectDisplayID id) {
  return withDisplay(id, [](const SimDisplay& d) -> CFUUIDRef {
    // A display whose uuid is empty gives null, as display 2 with "uuid": null does in the tests.
    if (!d.uuid) return nullptr;
    return std::make_shared<const CFUUID>(CFUUID{CFUUIDBytes{*d.uuid}});
  });
}

CGError CGDisplayRegisterReconfigurationCallback(CGDisplayReconfigurationCallBack cb, void* user) {
  if (!cb) return kCGErrorIllegalArgument;
  world().addCallback(cb, user);
  return kCGErrorSuccess;
}

CGError CGDisplayRemoveReconfigurationCallback(CGDisplayReconfigurationCallBack cb, void* user) {
  // Success is reported whether or not the pair was registered.
  world().removeCallback(cb, user);
  return kCGErrorSuccess;
}

std::vector<std::shared_ptr<NSScreen>> NSScreen::screens() {
  std::lock_guard lock(world().mutex());
  auto& w = world();
  const SimDisplay* main = w.find(w.mainDisplay);
  // Without a main display the flip uses 0, so each frame's y becomes the negated top edge minus
  // its height.
  double mainHeight = main ? main->bounds.size.height : 0;
  std::vector<std::shared_ptr<NSScreen>> out;
  for (const SimDisplay* listed : listOrder(w)) {
    const SimDisplay& d = *listed;
    // Only displays that have a screen name become screens, so a display can be in the active list
    // yet have no NSScreen.
    if (!d.online || !d.active || !d.screenName) continue;
    const CGRect& b = d.bounds;
    constexpr double kDotsPerInch = 72.0;  // AppKit's resolution of a screen at one pixel a point
    nlohmann::json description = {{"NSScreenNumber", d.id},
                                  {"NSDeviceSize", {{"width", b.size.width}, {"height", b.size.height}}},
                                  {"NSDeviceResolution", {{"width", kDotsPerInch}, {"height", kDotsPerInch}}}};
    // Flips from top-left-down to bottom-left-up. With a main height of 900, a display at y 0 with
    // height 1080 gets y = 900 - 0 - 1080 = -180.
    CGRect frame = CGRectMake(b.origin.x, mainHeight - b.origin.y - b.size.height, b.size.width, b.size.height);
    out.push_back(std::make_shared<NSScreen>(std::move(description), *d.screenName, frame));
  }
  return out;
}
