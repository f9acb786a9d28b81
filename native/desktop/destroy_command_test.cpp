/*
 * Tests the destroy command and the shutdown against the simulated world, including ownership,
 * removal before the answer, and restoring displays that shifted. Shutdown runs in death-test
 * children because it ends the process, and exit hooks print what it left. Other cases prove that
 * shutdown with nothing created never touches the world, and that an unreadable snapshot still
 * yields a normal answer.
 */
#include "destroy_command.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "CoreGraphics/display_services.h"
#include "CoreGraphics/virtual_display_classes.h"
#include "IOKit/power_assertions.h"
#include "simulation/recorded_calls.h"
#include "simulation/world.h"
#include "testing/command_fixture.h"

namespace {

using platform::world;

class DestroyTest : public CommandTest {};

TEST_F(DestroyTest, ArgumentAndOwnership) {
  // Every kind of bad id, from zero to an absent member, gets the same INVALID_ARGS answer.
  for (JSONValue bad : {JSONValue(0), JSONValue(-1), JSONValue(4294967296.0), JSONValue(2.5), JSONValue("7"),
                        JSONValue(true), JSONValue(nullptr), kAbsent}) {
    EXPECT_EQ(outcomeWith("destroy", JSONValue::object(), "displayId", bad), "INVALID_ARGS destroy 要 displayId")
        << bad;
  }
  // These ids are valid but not ours, so they reach the ownership check.
  EXPECT_EQ(outcome(run("destroy", {{"displayId", 4294967295.0}})), "NOT_FOUND 显示器 4294967295 不是这里建的");
  EXPECT_EQ(outcome(run("destroy", {{"displayId", 1.0}})), "NOT_FOUND 显示器 1 不是这里建的");
}

TEST_F(DestroyTest, TwiceAnswersNotFoundTheSecondTime) {
  uint32_t id = create({{"width", 640}, {"height", 480}});
  JSONValue answer = run("destroy", {{"displayId", id}});
  EXPECT_EQ(answer["data"], JSONValue({{"displayId", id}}));
  CGDirectDisplayID ids[32];
  uint32_t count = 0;
  CGGetOnlineDisplayList(32, ids, &count);
  EXPECT_EQ(count, 2u);  // gone from the online list before the answer
  EXPECT_EQ(outcome(run("destroy", {{"displayId", id}})), "NOT_FOUND 显示器 " + std::to_string(id) + " 不是这里建的");
}

TEST_F(DestroyTest, PutsTheOtherDisplaysBackAfterMacOSClosedTheGap) {
  uint32_t inner = create({{"width", 640}, {"height", 480}});
  uint32_t outer = create({{"width", 800}, {"height", 600}});
  CGPoint before = origin(outer);
  EXPECT_EQ(before.x, origin(inner).x + 640);
  EXPECT_EQ(outcome(run("destroy", {{"displayId", inner}})), "ok");
  EXPECT_EQ(origin(outer).x, before.x);
  EXPECT_EQ(origin(outer).y, before.y);
}

// neverVanish keeps the display listed, so the vanish wait runs out.
TEST_F(DestroyTest, DisplayThatNeverVanishesTimesOutForgottenAndNotRestored) {
  uint32_t id = create({{"width", 640}, {"height", 480}});
  {
    std::lock_guard lock(world().mutex());
    world().faults.neverVanish = true;
  }
  EXPECT_EQ(outcome(run("destroy", {{"displayId", id}})), "TIMEOUT 虚拟屏 4 秒内没有撤掉");
  // The timeout still drops the display from our records and releases its assertions.
  EXPECT_TRUE(gOurs.empty());
  EXPECT_TRUE(platform::heldPowerAssertions().empty());
  EXPECT_EQ(outcome(run("destroy", {{"displayId", id}})), "NOT_FOUND 显示器 " + std::to_string(id) + " 不是这里建的");
}

// The shutdown ends the process, so it runs in a child; the exit hook reports what it left.
void reportOnExit() {
  CGDirectDisplayID ids[32];
  uint32_t count = 0;
  CGGetOnlineDisplayList(32, ids, &count);
  std::fprintf(stderr, "online=%u assertions=%zu objects=%d\n", count, platform::heldPowerAssertions().size(),
               platform::liveVirtualDisplayObjects());
}

TEST_F(DestroyTest, ShutdownRemovesEveryCreatedDisplayAndExitsZero) {
  // Threadsafe death tests re-execute the binary, so the child starts from a fresh process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        create({{"width", 640}, {"height", 480}});
        create({{"width", 800}, {"height", 600}, {"keepAwake", false}});
        std::atexit(reportOnExit);
        shutdownAndExit();
      },
      ::testing::ExitedWithCode(0), "online=2 assertions=0 objects=0");
}

TEST_F(DestroyTest, ShutdownWithNothingCreatedExitsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The world is held locked for good: reading the display list would block until the alarm.
        std::thread([] {
          // Holds the world lock for good, so any read of the world from the child hangs.
          world().mutex().lock();
          for (;;) pause();
        }).detach();
        while (world().mutex().try_lock()) world().mutex().unlock();
        alarm(30);
        shutdownAndExit();
      },
      ::testing::ExitedWithCode(0), "");
}

// Display 2 touches only the virtual display; when that goes, macOS slides it back to the main one.
const char* const kLeaningOnOurs = R"({"displays": [
  {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900, "pixelWidth": 2880, "pixelHeight": 1800}]},
  {"id": 2, "bounds": {"x": 1440, "y": 0}, "modes": [{"width": 1920, "height": 1080}]}]})";

// Moves display 2 so its left edge touches the right edge of the given display.
void leanOnDisplay(CGDirectDisplayID ours) {
  std::lock_guard lock(world().mutex());
  platform::SimDisplay* d = world().find(2);
  const platform::SimDisplay* v = world().find(ours);
  d->bounds.origin.x = v->bounds.origin.x + v->bounds.size.width;
}

// %g prints 4000.0 as 4000, matching the expected output.
void reportOriginOnExit() { std::fprintf(stderr, "display2.x=%g\n", CGDisplayBounds(2).origin.x); }

TEST_F(DestroyTest, ShutdownPutsTheOtherDisplaysBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Display 2 must end at 4000, its origin in the snapshot taken before removal, even after the
  // system slides it back.
  EXPECT_EXIT(
      {
        load(kLeaningOnOurs);
        uint32_t id = create({{"width", 640}, {"height", 480}});
        leanOnDisplay(id);  // at 3360 + 640
        std::atexit(reportOriginOnExit);
        shutdownAndExit();
      },
      ::testing::ExitedWithCode(0), "display2.x=4000\n");
}

TEST_F(DestroyTest, AnswersSuccessWhenTheSnapshotCannotBeRead) {
  uint32_t id = create({{"width", 640}, {"height", 480}});
  {
    std::lock_guard lock(world().mutex());
    world().faults.onlineListFails = true;  // so the vanish wait ends at once too
  }
  // Without a snapshot the restore is skipped, yet the answer is the usual success carrying the
  // id.
  EXPECT_EQ(run("destroy", {{"displayId", id}}), JSONValue({{"id", 1}, {"ok", true}, {"data", {{"displayId", id}}}}));
  EXPECT_TRUE(gOurs.empty());
  std::lock_guard lock(world().mutex());
  // Cleared under the lock so later reads of the online list succeed again.
  world().faults.onlineListFails = false;
}

}  // namespace
