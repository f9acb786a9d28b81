// Test helper: while it lives, a display of the world drifts down by one point every 10 ms, an
// arrangement that never holds still (unlike the world's "restless" fault, which moves a display
// and back, so two readings can still agree).
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/world.h"

class DriftingDisplay {
 public:
  explicit DriftingDisplay(CGDirectDisplayID id)
      : thread_([this, id] {
          while (!stop_) {
            {
              std::lock_guard lock(platform::world().mutex());
              if (platform::SimDisplay* d = platform::world().find(id)) d->bounds.origin.y += 1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
        }) {}
  ~DriftingDisplay() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
