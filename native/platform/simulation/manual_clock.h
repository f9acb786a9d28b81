// A clock that a test moves by hand, for code that waits with dispatch_after: the test sees exactly
// what has happened just before a delay runs out and at its end, however slowly its threads run.
// Only dispatch_time (counting from DISPATCH_TIME_NOW) and dispatch_after follow it. Run loops,
// NSDate and platform::monotonicNanos keep the real clock, and so does a semaphore wait: it ends
// when the real clock reaches its deadline. A deadline taken from dispatch_time while the clock is
// installed counts from this clock's reading, though, so such a time-out comes sooner by the real
// time that has passed since the clock was installed (at once, if none is left) and later by as
// much as the clock has been advanced. One at a time.
#pragma once

#include <chrono>

#include "dispatch/dispatch.h"

namespace platform {

class ManualClock {
public:
  // Installed from here on, reading the real monotonic time of this moment until advanced.
  ManualClock();
  // Puts the real clock back. A block that is not due yet waits out the rest of its delay on it.
  ~ManualClock();
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  dispatch_time_t now() const;
  // Moves the clock on and, before it returns, hands every block that is due by then to its queue,
  // earliest first; it does not wait for them to run. A block given to dispatch_after while the
  // clock is installed waits for this even when it is due at once: advance(0) hands those over.
  void advance(std::chrono::nanoseconds by);
};

}  // namespace platform
