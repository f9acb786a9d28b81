/*
 * Exercises the dispatch layer through its public calls: serial queues, the shared global queue,
 * semaphores with timeouts, timed blocks under the real clock and under a ManualClock,
 * dispatch_once, the main queue served by the run loop, and signal sources. Waits use a semaphore
 * with a thirty-second limit rather than sleeping, so a hang fails the test instead of stalling
 * the run. Where a block might outlive its test, the state it writes is kept in a shared_ptr-held
 * struct that the block captures.
 */
#include "dispatch/dispatch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "Foundation/foundation.h"
#include "Foundation/run_loop.h"
#include "simulation/manual_clock.h"

namespace {

TEST(Dispatch, SerialQueueRunsBlocksInOrderOffTheCallingThread) {
  auto queue = dispatch_queue_create("test.serial", DISPATCH_QUEUE_SERIAL);
  EXPECT_STREQ(dispatch_queue_get_label(queue), "test.serial");
  std::vector<int> order;
  std::thread::id where;
  // A hundred blocks make any reordering likely to show; they write order and where without a
  // lock, relying on the serial queue to run one block at a time.
  for (int i = 0; i < 100; ++i)
    dispatch_async(queue, [&, i] {
      order.push_back(i);
      where = std::this_thread::get_id();
    });
  dispatch_sync(queue, [] {});  // waits for everything queued before it
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  // Only the last block's thread is checked, and it must differ from the test thread.
  EXPECT_NE(where, std::this_thread::get_id());
}

TEST(Dispatch, QueueMayBeReleasedFromOneOfItsOwnBlocks) {
  // The handle sits in a shared_ptr that the block captures, so the block can reset the handle and
  // drop the queue's reference while running on that very queue.
  auto queue = std::make_shared<dispatch_queue_t>(dispatch_queue_create("test.self", DISPATCH_QUEUE_SERIAL));
  auto done = dispatch_semaphore_create(0);
  dispatch_async(*queue, [queue, done] {
    queue->reset();
    dispatch_semaphore_signal(done);
  });
  queue.reset();
  // Zero means the block signalled within thirty seconds; a hang on self-release would fail here.
  EXPECT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC)), 0);
}

TEST(Dispatch, GlobalQueueKeepsServingWhileABlockBlocks) {
  auto global = dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0);
  // Asking twice for the same class gives the same queue.
  EXPECT_EQ(global, dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0));
  auto gate = dispatch_semaphore_create(0);
  auto done = dispatch_semaphore_create(0);
  // This block holds a worker until the gate opens, so the next block can only run if the global
  // queue hands it to another thread rather than waiting behind the first.
  dispatch_async(global, [gate] { dispatch_semaphore_wait(gate, DISPATCH_TIME_FOREVER); });
  dispatch_async(global, [done] { dispatch_semaphore_signal(done); });
  EXPECT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC)), 0);
  // Opens the gate so the held worker is freed before the test ends.
  dispatch_semaphore_signal(gate);
}

TEST(Dispatch, SemaphoreTimesOutAndCounts) {
  auto s = dispatch_semaphore_create(1);
  // DISPATCH_TIME_NOW as the timeout makes this a try that never blocks; it takes the single
  // count.
  EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_NOW), 0);
  auto start = platform::monotonicNanos();
  // With the count at zero the wait must time out with a nonzero result after about 50 ms; the 45
  // ms bound leaves slack for timer granularity.
  EXPECT_NE(dispatch_semaphore_wait(s, dispatch_time(DISPATCH_TIME_NOW, 50 * NSEC_PER_MSEC)), 0);
  EXPECT_GE(platform::monotonicNanos() - start, uint64_t(45 * NSEC_PER_MSEC));
  dispatch_semaphore_signal(s);
  EXPECT_EQ(dispatch_semaphore_wait(s, DISPATCH_TIME_FOREVER), 0);
  // A negative starting count is refused with a null semaphore.
  EXPECT_EQ(dispatch_semaphore_create(-1), nullptr);
}

TEST(Dispatch, AfterRunsNoEarlierThanAsked) {
  auto queue = dispatch_queue_create("test.after", DISPATCH_QUEUE_SERIAL);
  // Shared with the blocks: a late block must not write into a test that has ended.
  struct Seen {
    std::vector<int> order;
    uint64_t ranAt = 0;
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
  };
  auto seen = std::make_shared<Seen>();
  // Both times from one base, far apart: a thread held up between the two calls still asks for
  // the later block first and the earlier one second.
  auto start = platform::monotonicNanos();
  dispatch_after(dispatch_time(start, 1000 * NSEC_PER_MSEC), queue, [seen] {
    seen->order.push_back(2);
    seen->ranAt = platform::monotonicNanos();
    dispatch_semaphore_signal(seen->done);
  });
  dispatch_after(dispatch_time(start, 20 * NSEC_PER_MSEC), queue, [seen] { seen->order.push_back(1); });
  ASSERT_EQ(dispatch_semaphore_wait(seen->done, dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_SEC)), 0);
  // Run in due-time order, not in the order they were handed over.
  EXPECT_EQ(seen->order, (std::vector<int>{1, 2}));
  EXPECT_GE(seen->ranAt - start, uint64_t(1000 * NSEC_PER_MSEC));
}

TEST(Dispatch, ManualClockHoldsAfterBlocksUntilMovedAndHandsTheRestBackToTheRealClock) {
  auto queue = dispatch_queue_create("test.manual", DISPATCH_QUEUE_SERIAL);
  struct Seen {
    std::atomic<int> ran{0};
    uint64_t lastAt = 0;
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
  };
  auto seen = std::make_shared<Seen>();
  // Syncing on the serial queue first means any block that an advance made due has finished before
  // the count is read.
  auto ranSoFar = [&] {
    dispatch_sync(queue, [] {});  // whatever was handed to the queue has run
    return seen->ran.load();
  };
  // While the ManualClock exists, dispatch_time with DISPATCH_TIME_NOW counts from the manual
  // clock's time.
  auto clock = std::make_optional<platform::ManualClock>();
  EXPECT_EQ(dispatch_time(DISPATCH_TIME_NOW, 5), clock->now() + 5);
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 20 * NSEC_PER_MSEC), queue, [seen] { ++seen->ran; });
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 60 * NSEC_PER_MSEC), queue, [seen] {
    ++seen->ran;
    seen->lastAt = platform::monotonicNanos();
    dispatch_semaphore_signal(seen->done);
  });
  // Real time going by does not bring them due.
  EXPECT_NE(dispatch_semaphore_wait(seen->done, platform::monotonicNanos() + 200 * NSEC_PER_MSEC), 0);
  EXPECT_EQ(ranSoFar(), 0);
  // 19 ms leaves the first block 1 ms short; the next 1 ms brings the clock to exactly 20 ms, so a
  // block is due once its time is reached, not only after it.
  clock->advance(std::chrono::milliseconds(19));
  EXPECT_EQ(ranSoFar(), 0);
  clock->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(ranSoFar(), 1);
  // Taken away 20 ms in: the other block is due 40 ms later on the real clock, no sooner.
  const uint64_t removed = platform::monotonicNanos();
  clock.reset();
  ASSERT_EQ(dispatch_semaphore_wait(seen->done, platform::monotonicNanos() + 30 * NSEC_PER_SEC), 0);
  EXPECT_EQ(seen->ran, 2);
  // 60 − 20 = 40 ms of delay were left when the clock went away, so the second block runs no
  // sooner than 40 ms of real time later.
  EXPECT_GE(seen->lastAt - removed, uint64_t(40 * NSEC_PER_MSEC));
  const uint64_t before = platform::monotonicNanos();
  EXPECT_GE(dispatch_time(DISPATCH_TIME_NOW, 0), before);  // the real clock again
}

TEST(Dispatch, OnceRunsOnceAcrossThreads) {
  // Static, so the token starts zeroed as dispatch_once requires.
  static dispatch_once_t once;
  std::atomic<int> runs{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) threads.emplace_back([&] { dispatch_once(&once, [&] { ++runs; }); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
}

// Runs the main run loop until `done` holds, for at most thirty seconds.
bool serveMainUntil(const std::function<bool()>& done) {
  // Each pass serves the run loop for 10 ms, so done is checked about a hundred times a second;
  // false means the deadline passed first.
  auto deadline = platform::monotonicNanos() + 30 * NSEC_PER_SEC;
  while (!done()) {
    if (platform::monotonicNanos() > deadline) return false;
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.01));
  }
  return true;
}

TEST(Dispatch, MainQueueTasksRunWhenTheMainThreadServesIt) {
  auto ran = std::make_shared<int>(0);
  dispatch_async(dispatch_get_main_queue(), [ran] { ++*ran; });
  // The block waits until the main run loop is served.
  EXPECT_EQ(*ran, 0);
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.01));
  EXPECT_EQ(*ran, 1);
  // Another thread's dispatch_sync returns once the main thread has served it.
  std::atomic<bool> synced{false};
  // dispatch_sync from this thread blocks until the main thread runs the block, so the test thread
  // must keep serving the run loop before joining, or both would wait for ever.
  std::thread other([&] {
    dispatch_sync(dispatch_get_main_queue(), [] {});
    synced = true;
  });
  EXPECT_TRUE(serveMainUntil([&] { return synced.load(); }));
  other.join();
}

TEST(Dispatch, SignalSourceCatchesAnIgnoredSignalOnTheMainQueue) {
  // Ignoring SIGUSR1 keeps its default action from ending the process; the source must still
  // observe it.
  signal(SIGUSR1, SIG_IGN);
  auto source = dispatch_source_create(DISPATCH_SOURCE_TYPE_SIGNAL, SIGUSR1, 0, dispatch_get_main_queue());
  struct Seen {
    int fired = 0;
    bool onMain = false;
  };
  auto seen = std::make_shared<Seen>();
  dispatch_source_set_event_handler(source, [seen] {
    ++seen->fired;
    seen->onMain = NSThread::isMainThread();
  });
  kill(getpid(), SIGUSR1);  // before resume: nothing
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.05));
  EXPECT_EQ(seen->fired, 0);
  dispatch_resume(source);
  kill(getpid(), SIGUSR1);  // to the process, as a signal from outside comes
  EXPECT_TRUE(serveMainUntil([&] { return seen->fired > 0; }));
  // Exactly once: the signal sent before resume was not held and delivered later.
  EXPECT_EQ(seen->fired, 1);
  EXPECT_TRUE(seen->onMain);
  dispatch_source_cancel(source);
}

}  // namespace
