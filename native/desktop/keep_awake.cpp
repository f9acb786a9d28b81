/*
 * Turns the set of displays that asked to stay awake into two IOKit power assertions, one against
 * idle system sleep and one against idle display sleep. Each is created once while gAwake is
 * non-empty and released when it is empty.
 */
#include "keep_awake.h"

#include "serve.h"

// 0 means no assertion is held; hold and release both rely on it.
IOPMAssertionID gNoSleep = 0;
IOPMAssertionID gNoDisplaySleep = 0;

static void hold(const char* type, IOPMAssertionID& id) {
  // An assertion that is already held is not created a second time.
  if (id != 0) return;
  // A failed creation leaves 0, so the next call tries again.
  if (IOPMAssertionCreateWithName(type, kIOPMAssertionLevelOn, "Korvane 工作屏", &id) != kIOReturnSuccess) {
    id = 0;
  }
}

static void release(IOPMAssertionID& id) {
  // Resetting to 0 after the release lets a later hold create the assertion again.
  if (id != 0) IOPMAssertionRelease(id);
  id = 0;
}

void updateAwake() {
  if (!gAwake.empty()) {
    hold("PreventUserIdleSystemSleep", gNoSleep);
    hold("PreventUserIdleDisplaySleep", gNoDisplaySleep);
  } else {
    release(gNoSleep);
    release(gNoDisplaySleep);
  }
}
