// Run loops and the AppKit event pump. The main run loop serves, whenever it runs: blocks handed to
// CFRunLoopPerformBlock (which, as on macOS, wait for the next wake-up when the loop sleeps), the
// main dispatch queue (whose tasks wake it), and posted events (for nextEventMatchingMask). Run
// modes are accepted and not told apart: every mode the programs use is one of the common modes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "dispatch/dispatch.h"

namespace platform {
class RunLoop;
}
using CFRunLoopRef = platform::RunLoop*;
using CFRunLoopMode = const char*;
inline constexpr CFRunLoopMode kCFRunLoopCommonModes = "kCFRunLoopCommonModes";
inline constexpr CFRunLoopMode kCFRunLoopDefaultMode = "kCFRunLoopDefaultMode";
inline constexpr CFRunLoopMode NSDefaultRunLoopMode = "kCFRunLoopDefaultMode";

CFRunLoopRef CFRunLoopGetMain();
CFRunLoopRef CFRunLoopGetCurrent();
void CFRunLoopPerformBlock(CFRunLoopRef loop, CFRunLoopMode mode, dispatch_block_t block);
void CFRunLoopWakeUp(CFRunLoopRef loop);

// A point in time on the monotonic clock; the programs use it only relative to now.
class NSDate {
public:
  static NSDate dateWithTimeIntervalSinceNow(double seconds);
  static NSDate distantFuture() { return NSDate(DISPATCH_TIME_FOREVER); }
  double timeIntervalSinceNow() const;
  dispatch_time_t nanos() const { return nanos_; }

private:
  explicit NSDate(dispatch_time_t nanos) : nanos_(nanos) {}
  dispatch_time_t nanos_;
};

// An application event; sendEvent: runs its action, if it has one.
struct NSEvent {
  long type = 0;
  dispatch_block_t action;
};
using NSEventRef = std::shared_ptr<NSEvent>;
inline constexpr uint64_t NSEventMaskAny = ~0ull;

inline constexpr long NSApplicationActivationPolicyRegular = 0;
inline constexpr long NSApplicationActivationPolicyAccessory = 1;
inline constexpr long NSApplicationActivationPolicyProhibited = 2;

class NSApplication {
public:
  static NSApplication* sharedApplication();
  bool setActivationPolicy(long policy);
  long activationPolicy() const;
  // The event loop: takes events and serves the main run loop until stop() (tests only).
  void run();
  void stop();
  NSEventRef nextEventMatchingMask(uint64_t mask, const NSDate& until, CFRunLoopMode mode, bool dequeue);
  void sendEvent(const NSEventRef& event);
  void postEvent(const NSEventRef& event, bool atStart);

private:
  NSApplication() = default;
};

class NSRunLoop {
public:
  static NSRunLoop* currentRunLoop();
  static NSRunLoop* mainRunLoop();
  void runUntilDate(const NSDate& date);

private:
  explicit NSRunLoop(platform::RunLoop* loop) : loop_(loop) {}
  platform::RunLoop* loop_;
};

namespace platform {
// The loop behind the CF, NS and main-queue faces above; one per thread, made on first use.
class RunLoop {
public:
  static RunLoop& main();
  static RunLoop& current();
  void perform(dispatch_block_t block);         // runs at the loop's next pass
  void performAndWake(dispatch_block_t block);  // main-queue tasks
  void wake();
  void postEvent(NSEventRef event, bool atStart);
  // Serves blocks until the deadline; with wantEvent it returns as soon as an event is queued.
  NSEventRef run(dispatch_time_t deadline, bool wantEvent, bool dequeue);
  void requestStop();

  struct State;
  RunLoop();
  ~RunLoop();

private:
  std::unique_ptr<State> s_;
};
}  // namespace platform
