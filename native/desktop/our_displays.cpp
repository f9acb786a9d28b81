/*
 * Manages the virtual displays this process created. New ones are given the lowest serial number
 * not already in gSerials, removal clears gOurs, gSerials and gAwake before updateAwake runs, and
 * two polling predicates check the active and online display lists for a display's arrival or
 * departure.
 */
#include "our_displays.h"

#include "CoreGraphics/display_services.h"
#include "Foundation/foundation.h"
#include "display_layout.h"
#include "keep_awake.h"
#include "serve.h"

uint32_t firstFreeSerial() {
  // Tries kSerialBase + 1 upward, checking every taken serial, so a serial freed by removal is
  // reused first.
  for (uint32_t serial = kSerialBase + 1;; ++serial) {
    bool used = false;
    for (const auto& [id, taken] : gSerials) used = used || taken == serial;
    if (!used) return serial;
  }
}

void removeOurs(uint32_t displayID) {
  {
    NSAutoreleasePool pool;  // the display object's last references go before the assertions change
    auto it = gOurs.find(displayID);
    if (it != gOurs.end()) it->second->destroy();
    gOurs.erase(displayID);
    gSerials.erase(displayID);
    gAwake.erase(displayID);
  }
  updateAwake();
}

bool displayAppeared(uint32_t displayID) {
  CGDirectDisplayID ids[kMaxDisplays];
  uint32_t count = 0;
  if (CGGetActiveDisplayList(kMaxDisplays, ids, &count) != kCGErrorSuccess) return false;
  bool active = false;
  // Stops at kMaxDisplays even if the reported count is larger, so it never reads past the array.
  for (uint32_t i = 0; i < count && i < kMaxDisplays; ++i) active = active || ids[i] == displayID;
  if (!active) return false;
  CGDisplayModeRef mode = CGDisplayCopyDisplayMode(displayID);  // it appears only with its mode
  if (!mode) return false;
  CGDisplayModeRelease(mode);
  return true;
}

bool displayGone(uint32_t displayID) {
  CGDirectDisplayID ids[kMaxDisplays];
  uint32_t count = 0;
  // An unreadable or empty online list counts as gone, so a wait for removal ends rather than
  // hanging.
  if (CGGetOnlineDisplayList(kMaxDisplays, ids, &count) != kCGErrorSuccess || count == 0) return true;
  for (uint32_t i = 0; i < count && i < kMaxDisplays; ++i) {
    if (ids[i] == displayID) return false;
  }
  return true;
}
