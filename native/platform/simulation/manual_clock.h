// A clock that a test moves by hand, for code that waits with dispatch_after: the test sees exactly
// what has happened just before a delay runs out and at its end, however slowly its threads run.
// Only dispatch_time (counting from DISPATCH_TIME_NOW) and dispatch_after follow it; semaphore
// waits, run loops, NSDate and platform::monotonicNanos keep the real clock. One at a time.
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
  // earliest first.
  void advance(std::chrono::nanoseconds by);
};

}  // namespace platform
