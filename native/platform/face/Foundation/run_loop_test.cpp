#include "Foundation/run_loop.h"

#include <gtest/gtest.h>

#include <thread>

#include "Foundation/process_info.h"
#include "simulation/recorded_calls.h"
#include "stand_in_only.h"

namespace {

double elapsedSince(uint64_t start) { return double(platform::monotonicNanos() - start) / 1e9; }

TEST(RunLoop, PerformedBlockWaitsForAWakeUpWhileTheLoopSleeps) {
  int ran = 0;
  std::thread other([&] { CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [&] { ++ran; }); });
  other.join();
  auto start = platform::monotonicNanos();
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.1));
  EXPECT_EQ(ran, 1);  // a pass runs what is queued before it sleeps
  EXPECT_GE(elapsedSince(start), 0.09);

  // Queued during the sleep without a wake-up: stays queued until the loop wakes.
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CFRunLoopPerformBlock(CFRunLoopGetMain(), kCFRunLoopCommonModes, [&] { ++ran; });
  });
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.08));
  late.join();
  EXPECT_EQ(ran, 1);
  std::thread wake([&] { CFRunLoopWakeUp(CFRunLoopGetMain()); });
  NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.05));
  wake.join();
  EXPECT_EQ(ran, 2);
}

TEST(RunLoop, NextEventReturnsAPostedEventAndSendEventRunsIt) {
  NSApplication* app = NSApplication::sharedApplication();
  EXPECT_EQ(app, NSApp());
  EXPECT_TRUE(app->setActivationPolicy(NSApplicationActivationPolicyProhibited));
  EXPECT_EQ(app->activationPolicy(), NSApplicationActivationPolicyProhibited);
  auto start = platform::monotonicNanos();
  EXPECT_EQ(app->nextEventMatchingMask(NSEventMaskAny, NSDate::dateWithTimeIntervalSinceNow(0.05), NSDefaultRunLoopMode,
                                       true),
            nullptr);
  EXPECT_GE(elapsedSince(start), 0.045);

  int sent = 0;
  std::thread poster([&] { app->postEvent(std::make_shared<NSEvent>(NSEvent{7, [&] { ++sent; }}), false); });
  auto event =
      app->nextEventMatchingMask(NSEventMaskAny, NSDate::dateWithTimeIntervalSinceNow(2), NSDefaultRunLoopMode, true);
  poster.join();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(event->type, 7);
  app->sendEvent(event);
  EXPECT_EQ(sent, 1);
}

TEST(RunLoop, MainQueueAfterFiresInsideRunAndStopEndsIt) {
  int fired = 0;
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
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].first, 0xEFFFFFull);
  EXPECT_EQ(held[0].second, "Korvane 工作屏");
  NSProcessInfo::processInfo()->endActivity(token);
  EXPECT_TRUE(platform::heldActivities().empty());
}

}  // namespace
