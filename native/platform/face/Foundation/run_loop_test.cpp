/*
 * Tests the run loop from the test's main thread. It checks that blocks queued without a wake-up
 * stay put while the loop sleeps, that posted events come back from nextEventMatchingMask, and
 * that main-queue tasks and stop() drive NSApplication::run. It also checks that nested runs serve
 * work queued during a task, and that activity tokens appear in the held table until ended.
 */
#include "Foundation/run_loop.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>

#include "Foundation/process_info.h"
#include "simulation/recorded_calls.h"
#include "stand_in_only.h"
#include "testing/poll_until.h"

namespace {

double elapsedSince(uint64_t start) { return double(platform::monotonicNanos() - start) / 1e9; }

// Whether the main thread (whose id is the process id) sleeps in a futex wait.
bool mainThreadAsleep() {
  // The main thread's task id equals the process id, so this path names that thread's own stat and
  // syscall files.
  const std::string task = "/proc/self/task/" + std::to_string(getpid());
  std::ifstream statFile(task + "/stat"), syscallFile(task + "/syscall");
  std::string stat, number;
  std::getline(statFile, stat);
  syscallFile >> number;
  // The state letter follows the last ")" because the command name may itself contain one. "S"
  // together with the futex syscall number means the thread is blocked in the condition-variable
  // wait.
  const size_t nameEnd = stat.rfind(')');
  return nameEnd != std::string::npos && stat.compare(nameEnd, 3, ") S") == 0 && number == std::to_string(SYS_futex);
}

TEST(RunLoop, PerformedBlockWaitsForAWakeUpWhileTheLoopSleeps) {
  std::atomic<int> ran{0};
  // Queued from another thread and joined before the run starts, so the block is already queued
  // when the first pass begins.
  std::thread other([&] { CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [&] { ++ran; }); });
  other.join();
  auto start = platform::monotonicNanos();
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.1));
  EXPECT_EQ(ran, 1);  // a pass runs what is queued before it sleeps
  EXPECT_GE(elapsedSince(start), 0.09);

  // Queued while the loop sleeps, without a wake-up: it stays queued until the loop is woken.
  std::atomic<bool> running{false};
  std::atomic<int> ranBeforeWake{-1};
  std::thread late([&] {
    // Waits until the main thread is really asleep, so the block below is queued during the sleep
    // and not before it.
    EXPECT_TRUE(pollUntil([&] { return running && mainThreadAsleep(); }, std::chrono::seconds(30)));
    CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [&] {
      ++ran;
      // stop() ends the 30-second run once the block finally runs.
      NSApp()->stop();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time to run it, were it run unwoken
    ranBeforeWake = ran.load();
    CFRunLoopWakeUp(CFRunLoopGetMain());
  });
  running = true;
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(30));
  late.join();
  // A count of 1 after 100 ms asleep shows the unwoken block was not run.
  EXPECT_EQ(ranBeforeWake, 1);
  EXPECT_EQ(ran, 2);
}

TEST(RunLoop, NextEventReturnsAPostedEventAndSendEventRunsIt) {
  NSApplication* app = NSApplication::sharedApplication();
  EXPECT_EQ(app, NSApp());
  EXPECT_TRUE(app->setActivationPolicy(NSApplicationActivationPolicyProhibited));
  EXPECT_EQ(app->activationPolicy(), NSApplicationActivationPolicyProhibited);
  auto start = platform::monotonicNanos();
  // No event is posted, so this waits out the full 0.05 s and returns null; the 0.045 bound leaves
  // slack.
  EXPECT_EQ(app->nextEventMatchingMask(NSEventMaskAny, NSDate::dateWithTimeIntervalSinceNow(0.05), NSDefaultRunLoopMode,
                                       true),
            nullptr);
  EXPECT_GE(elapsedSince(start), 0.045);

  int sent = 0;
  // postEvent wakes the sleeping loop, so the 30-second wait returns as soon as the event is
  // queued.
  std::thread poster([&] { app->postEvent(std::make_shared<NSEvent>(NSEvent{7, [&] { ++sent; }}), false); });
  auto event =
      app->nextEventMatchingMask(NSEventMaskAny, NSDate::dateWithTimeIntervalSinceNow(30), NSDefaultRunLoopMode, true);
  poster.join();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->type, 7);
  app->sendEvent(event);
  EXPECT_EQ(sent, 1);
}

TEST(RunLoop, MainQueueAfterFiresInsideRunAndStopEndsIt) {
  int fired = 0;
  // The task stops the app, which is the only way run() returns.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 30 * NSEC_PER_MSEC), dispatch_get_main_queue(), [&] {
    ++fired;
    NSApp()->stop();
  });
  NSApp()->run();
  EXPECT_EQ(fired, 1);
}

TEST(RunLoop, NestedRunsServeTasksQueuedDuringATask) {
  std::vector<int> order;
  dispatch_async(dispatch_get_main_queue(), [&] {
    order.push_back(1);
    dispatch_async(dispatch_get_main_queue(), [&] { order.push_back(2); });
    // The nested run serves the task queued just above before this task resumes, which gives the
    // order 1, 2, 3.
    NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.02));
    order.push_back(3);
  });
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.05));
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, ActivityTokensAreHeldUntilEnded) {
  auto token = NSProcessInfo::processInfo()->beginActivityWithOptions(NSActivityUserInitiatedAllowingIdleSystemSleep,
                                                                      "Korvane 工作屏");
  ASSERT_NE(token, nullptr);
  auto held = platform::heldActivities();
  // Expecting exactly one entry assumes no other test left a token held.
  ASSERT_EQ(held.size(), 1u);
  // NSActivityUserInitiated is 0x00FFFFFF with bit 20 (0x100000) set; clearing bit 20 gives
  // 0xEFFFFF.
  EXPECT_EQ(held[0].first, 0xEFFFFFull);
  EXPECT_EQ(held[0].second, "Korvane 工作屏");
  NSProcessInfo::processInfo()->endActivity(token);
  EXPECT_TRUE(platform::heldActivities().empty());
}

}  // namespace
