/*
 * Implements the run loop and the CF, NSDate, NSApplication and NSRunLoop calls built on it. Each
 * RunLoop keeps a block queue, an event queue and woken and stop flags under one mutex. Callers on
 * any thread push into these and notify, while run() on the loop's thread drains blocks, hands
 * back an event if asked, and otherwise sleeps until it is woken, stopped or past its deadline.
 * NSApplication and NSRunLoop pick the main or per-thread loop and call run() with different
 * flags.
 */
#include "Foundation/run_loop.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Foundation/foundation.h"
#include "stand_in_only.h"

namespace platform {

struct RunLoop::State {
  std::mutex m;
  std::condition_variable cv;
  std::deque<dispatch_block_t> blocks;
  std::deque<NSEventRef> events;
  // Set by every notifying call and cleared after each sleep. A wake that lands before the loop
  // sleeps is not lost, because the wait finds the flag already set.
  bool woken = false;
  // Stays set until a run() consumes it, so a stop requested while no run is active ends the next
  // run at once.
  bool stop = false;
};

RunLoop::RunLoop() : s_(std::make_unique<State>()) {}
RunLoop::~RunLoop() = default;

RunLoop& RunLoop::main() {
  static RunLoop* loop = new RunLoop();  // lives as long as the process
  return *loop;
}

RunLoop& RunLoop::current() {
  if (NSThread::isMainThread()) return main();
  // Each thread other than the main one gets its own loop, destroyed when that thread exits.
  thread_local RunLoop loop;
  return loop;
}

void RunLoop::perform(dispatch_block_t block) {
  std::lock_guard lock(s_->m);
  // There is no notify here, so a sleeping loop sees this block only after something else wakes
  // it.
  s_->blocks.push_back(std::move(block));
}

void RunLoop::performAndWake(dispatch_block_t block) {
  std::lock_guard lock(s_->m);
  s_->blocks.push_back(std::move(block));
  s_->woken = true;
  s_->cv.notify_all();
}

void RunLoop::wake() {
  std::lock_guard lock(s_->m);
  s_->woken = true;
  s_->cv.notify_all();
}

void RunLoop::postEvent(NSEventRef event, bool atStart) {
  std::lock_guard lock(s_->m);
  if (atStart) s_->events.push_front(std::move(event));
  else s_->events.push_back(std::move(event));
  s_->woken = true;
  s_->cv.notify_all();
}

void RunLoop::requestStop() {
  std::lock_guard lock(s_->m);
  s_->stop = true;
  s_->woken = true;
  s_->cv.notify_all();
}

NSEventRef RunLoop::run(dispatch_time_t deadline, bool wantEvent, bool dequeue) {
  for (;;) {
    dispatch_block_t block;
    {
      std::unique_lock lock(s_->m);
      if (!s_->blocks.empty()) {
        // Blocks come before events, the stop flag and the deadline. The queue is drained one
        // block per pass before any of those is checked.
        block = std::move(s_->blocks.front());
        s_->blocks.pop_front();
      } else {
        if (wantEvent && !s_->events.empty()) {
          NSEventRef event = s_->events.front();
          // Without dequeue the event stays at the front, so the next call returns the same one.
          if (dequeue) s_->events.pop_front();
          return event;
        }
        if (s_->stop) {
          s_->stop = false;
          return nullptr;
        }
        if (monotonicNanos() >= deadline) return nullptr;
        if (deadline == DISPATCH_TIME_FOREVER) {
          s_->cv.wait(lock, [&] { return s_->woken; });
        } else {
          // The deadline is read as nanoseconds from steady_clock's epoch.
          auto until = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadline));
          // Timed out asleep: return without another pass, as CF does.
          if (!s_->cv.wait_until(lock, until, [&] { return s_->woken; })) return nullptr;
        }
        s_->woken = false;
        continue;
      }
    }
    // Runs outside the lock, so a block can queue more work or call run() again, as nested runs
    // do.
    block();
  }
}

}  // namespace platform

using platform::RunLoop;

CFRunLoopRef CFRunLoopGetMain() { return &RunLoop::main(); }
CFRunLoopRef CFRunLoopGetCurrent() { return &RunLoop::current(); }
void CFRunLoopPerformBlock(CFRunLoopRef loop, CFRunLoopMode, dispatch_block_t block) {
  loop->perform(std::move(block));
}
void CFRunLoopWakeUp(CFRunLoopRef loop) { loop->wake(); }

namespace {
// Just under 2^64: later times do not fit dispatch_time_t and become distantFuture.
constexpr double kLatestNanos = 1.8e19;
// Foundation's distantFuture lies in the year 4001, about this many seconds from now.
constexpr double kDistantFutureSeconds = 6.3e10;
}  // namespace

NSDate NSDate::dateWithTimeIntervalSinceNow(double seconds) {
  double ns = static_cast<double>(platform::monotonicNanos()) + seconds * NSEC_PER_SEC;
  // A date in the past is the earliest one; 0 would read as DISPATCH_TIME_NOW.
  if (ns <= 1) return NSDate(1);
  // The sum is kept as a double so that a huge interval is caught here before the cast could wrap
  // it.
  if (ns >= kLatestNanos) return distantFuture();
  return NSDate(static_cast<dispatch_time_t>(ns));
}

double NSDate::timeIntervalSinceNow() const {
  // distantFuture has no finite nanosecond value, so a fixed span is reported for it.
  if (nanos_ == DISPATCH_TIME_FOREVER) return kDistantFutureSeconds;
  return (static_cast<double>(nanos_) - static_cast<double>(platform::monotonicNanos())) / NSEC_PER_SEC;
}

namespace {
long gActivationPolicy = NSApplicationActivationPolicyRegular;
}

NSApplication* NSApplication::sharedApplication() {
  static NSApplication* app = new NSApplication();
  return app;
}
NSApplication* NSApp() { return NSApplication::sharedApplication(); }

bool NSApplication::setActivationPolicy(long policy) {
  // Only the three policy constants, 0 to 2, are accepted; any other value leaves the stored
  // policy unchanged.
  if (policy < 0 || policy > 2) return false;
  gActivationPolicy = policy;
  return true;
}
long NSApplication::activationPolicy() const { return gActivationPolicy; }

void NSApplication::run() {
  for (;;) {
    // With a forever deadline, run() returns null only after a stop request, so until then each
    // event is dequeued and dispatched.
    NSEventRef event = RunLoop::main().run(DISPATCH_TIME_FOREVER, true, true);
    if (!event) return;  // stopped
    sendEvent(event);
  }
}

void NSApplication::stop() { RunLoop::main().requestStop(); }

// The mask and mode are not used.
NSEventRef NSApplication::nextEventMatchingMask(uint64_t, const NSDate& until, CFRunLoopMode, bool dequeue) {
  return RunLoop::main().run(until.nanos(), true, dequeue);
}

void NSApplication::sendEvent(const NSEventRef& event) {
  if (event && event->action) event->action();
}

void NSApplication::postEvent(const NSEventRef& event, bool atStart) { RunLoop::main().postEvent(event, atStart); }

NSRunLoop* NSRunLoop::currentRunLoop() {
  if (NSThread::isMainThread()) return mainRunLoop();
  thread_local NSRunLoop loop(&RunLoop::current());
  return &loop;
}

NSRunLoop* NSRunLoop::mainRunLoop() {
  static NSRunLoop* loop = new NSRunLoop(&RunLoop::main());
  return loop;
}

// wantEvent is false, so posted events stay queued; this returns at the date or after a stop
// request.
void NSRunLoop::runUntilDate(const NSDate& date) { loop_->run(date.nanos(), false, false); }
