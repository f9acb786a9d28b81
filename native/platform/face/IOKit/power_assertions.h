// IOKit power-management assertions, held in a table that tests can read through
// simulation/recorded_calls.h.
#pragma once

#include <cstdint>
#include <string>

using IOPMAssertionID = uint32_t;
using IOPMAssertionLevel = uint32_t;
using IOReturn = int32_t;
inline constexpr IOReturn kIOReturnSuccess = 0;
inline constexpr IOReturn kIOReturnError = int32_t(0xE00002BC);
inline constexpr IOReturn kIOReturnBadArgument = int32_t(0xE00002C2);
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOff = 0;
inline constexpr IOPMAssertionLevel kIOPMAssertionLevelOn = 255;
inline constexpr const char* kIOPMAssertionTypePreventUserIdleSystemSleep = "PreventUserIdleSystemSleep";
inline constexpr const char* kIOPMAssertionTypePreventUserIdleDisplaySleep = "PreventUserIdleDisplaySleep";

// Fails with kIOReturnError while the world's powerAssertion fault is set.
IOReturn IOPMAssertionCreateWithName(const std::string& type, IOPMAssertionLevel level, const std::string& name,
                                     IOPMAssertionID* id);
IOReturn IOPMAssertionRelease(IOPMAssertionID id);  // kIOReturnBadArgument for an id not held
