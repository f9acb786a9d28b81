// Bookkeeping of the virtual displays this process made: serial numbers, removal, and the tests
// that a new display has appeared and that a removed one has left the online list. Main thread only.
#pragma once

#include <cstdint>

constexpr uint32_t kSerialBase = 0x4B564400;

// The first of kSerialBase + 1, + 2, ... that no created display holds.
uint32_t firstFreeSerial();

// Destroys one created display and forgets it (gOurs, gSerials, gAwake), then
// brings the keep-awake assertions in line.
void removeOurs(uint32_t displayID);

// True when `displayID` is among the active displays and has a current mode; a list that cannot
// be read counts as the display not being there yet.
bool displayAppeared(uint32_t displayID);

// True when the online list cannot be read, is empty or lacks `displayID`.
bool displayGone(uint32_t displayID);
