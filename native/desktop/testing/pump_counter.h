// Test helper: counts the pumps of the main run loop (wait_loop.h), however long each one takes.
// A pump hands the application at most one event, so events posted ahead of it are taken one a
// pump. Main thread only.
#pragma once

#include <memory>

#include "Foundation/run_loop.h"
#include "stand_in_only.h"

class PumpCounter {
public:
  // More pumps than `events` are not counted.
  explicit PumpCounter(int events = 1000) {
    for (int i = 0; i < events; ++i)
      NSApp()->postEvent(std::make_shared<NSEvent>(NSEvent{0, [count = count_] { ++*count; }}), false);
  }
  // Takes away the events no pump took.
  ~PumpCounter() {
    const NSDate past = NSDate::dateWithTimeIntervalSinceNow(-1);
    while (NSApp()->nextEventMatchingMask(NSEventMaskAny, past, NSDefaultRunLoopMode, true)) {
    }
  }
  PumpCounter(const PumpCounter&) = delete;
  PumpCounter& operator=(const PumpCounter&) = delete;

  int pumps() const { return *count_; }

private:
  std::shared_ptr<int> count_ = std::make_shared<int>(0);
};
