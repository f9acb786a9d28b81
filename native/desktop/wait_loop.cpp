/*
 * Waits for the serve mode by pumping the main run loop rather than sleeping. pump hands at most
 * one event to the application, then runs the loop until the same deadline. waitUntil repeats 50
 * ms pumps until the condition holds or a 4 s deadline passes.
 */
#include "wait_loop.h"

#include "Foundation/foundation.h"
#include "Foundation/run_loop.h"
#include "stand_in_only.h"

namespace {

constexpr double kWaitLimit = 4.0;
constexpr double kWaitStep = 0.05;

}  // namespace

void pump(double seconds) {
  NSAutoreleasePool pool;  // what the event and the run loop's sources leave goes with the call
  NSDate until = NSDate::dateWithTimeIntervalSinceNow(seconds);
  // Waits up to `seconds` for one event. The run loop then uses whatever time is left before the
  // same `until`.
  if (NSEventRef event = NSApp()->nextEventMatchingMask(NSEventMaskAny, until, NSDefaultRunLoopMode, true)) {
    NSApp()->sendEvent(event);
  }
  NSRunLoop::currentRunLoop()->runUntilDate(until);
}

bool waitUntil(const std::function<bool()>& condition) {
  // The deadline is fixed before the first test, so the waiting itself uses up the 4 s.
  NSDate deadline = NSDate::dateWithTimeIntervalSinceNow(kWaitLimit);
  if (condition()) return true;
  for (;;) {
    // Checked before each pump, so the last pump can run up to 50 ms past the deadline.
    if (deadline.timeIntervalSinceNow() <= 0) return false;
    pump(kWaitStep);
    if (condition()) return true;
  }
}
