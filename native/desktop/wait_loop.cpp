#include "wait_loop.h"

#include "Foundation/foundation.h"
#include "Foundation/run_loop.h"
#include "stand_in_only.h"

void pump(double seconds) {
  NSAutoreleasePool pool;  // what the event and the run loop's sources leave goes with the call
  NSDate until = NSDate::dateWithTimeIntervalSinceNow(seconds);
  if (NSEventRef event = NSApp()->nextEventMatchingMask(NSEventMaskAny, until,
                                                        NSDefaultRunLoopMode, true)) {
    NSApp()->sendEvent(event);
  }
  NSRunLoop::currentRunLoop()->runUntilDate(until);
}

bool waitUntil(const std::function<bool()>& condition) {
  NSDate deadline = NSDate::dateWithTimeIntervalSinceNow(4.0);
  if (condition()) return true;
  for (;;) {
    if (deadline.timeIntervalSinceNow() <= 0) return false;
    pump(0.05);
    if (condition()) return true;
  }
}
