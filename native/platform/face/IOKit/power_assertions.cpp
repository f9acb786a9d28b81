/*
 * Keeps IOKit power assertions in a table guarded by its own mutex. Create checks its arguments
 * and the world's powerAssertionFails flag, then hands out the next id and records the assertion.
 * Release removes an assertion by id, and platform::heldPowerAssertions returns a copy of the
 * table.
 */
#include "IOKit/power_assertions.h"

#include <mutex>

#include "simulation/recorded_calls.h"
#include "simulation/world.h"

namespace {
std::mutex gM;
std::vector<platform::HeldAssertion>* gHeld = new std::vector<platform::HeldAssertion>();
IOPMAssertionID gNext = 0x1000;  // any start will do; 0 would read as no assertion
}  // namespace

IOReturn IOPMAssertionCreateWithName(const std::string& type, IOPMAssertionLevel level, const std::string& name,
                                     IOPMAssertionID* id) {
  if (!id || type.empty()) return kIOReturnBadArgument;
  {
    std::lock_guard lock(platform::world().mutex());
    // The world's mutex is released before gM is taken, so the two are never held together. On
    // failure *id is left as it was.
    if (platform::world().faults.powerAssertionFails) return kIOReturnError;
  }
  std::lock_guard lock(gM);
  *id = gNext++;
  gHeld->push_back({*id, type, level, name});
  return kIOReturnSuccess;
}

IOReturn IOPMAssertionRelease(IOPMAssertionID id) {
  std::lock_guard lock(gM);
  auto n = std::erase_if(*gHeld, [id](const auto& a) { return a.id == id; });
  // A second release of the same id finds nothing and reports kIOReturnBadArgument.
  return n ? kIOReturnSuccess : kIOReturnBadArgument;
}

std::vector<platform::HeldAssertion> platform::heldPowerAssertions() {
  std::lock_guard lock(gM);
  return *gHeld;
}
