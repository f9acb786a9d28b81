// The two power assertions that keep the machine and its displays awake while any
// created display asked for it (gAwake not empty). Main thread only.
#pragma once

#include <cstdint>

#include "IOKit/power_assertions.h"

extern IOPMAssertionID gNoSleep;
extern IOPMAssertionID gNoDisplaySleep;

// Takes each assertion once while gAwake has members, releases both when it has none.
void updateAwake();
