// Polls a condition until a deadline, for tests that wait on a state they can only look at
// (another process, a queue filled by a thread they do not own). Unlike the display utility's
// waitUntil it does not run the main run loop while it waits.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

// True as soon as `condition` holds; false when it still does not after `limit`. It is looked at
// every `step`.
inline bool pollUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds limit = std::chrono::seconds(30),
                      std::chrono::microseconds step = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(step);
  }
}
