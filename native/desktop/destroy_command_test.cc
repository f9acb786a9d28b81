/*
 * Tests the destroy command and the shutdown against the simulated world. They cover the argument
 * range and ownership checks, removal before the answer, and putting back a display that shifted.
 * They also cover a display that never vanishes, and shutdown run in death-test children because
 * it exits the process.
 */
#include "desktop/destroy_command.h"

#include <gtest/gtest.h>

#include "desktop/command_test_util.h"
#include "platform/display_services.h"
#include "platform/power_assertions.h"
#include "platform/virtual_display_classes.h"
#include "platform/world.h"

namespace {

using platform::world;

class DestroyTest : public CommandTest {};

TEST_F(DestroyTest, ArgumentAndOwnership) {
  // Zero, negative, above 2^32−1, fractional, string, boolean, null and absent ids all fail the
  // same check.
  for (JSONValue bad : {JSONValue(0), JSONValue(-1), JSONValue(4294967296.0), JSONValue(2.5), JSONValue("7"),
                        JSONValue(true), JSONValue(nullptr), kAbsent}) {
    EXPECT_EQ(outcomeWith("destroy", JSONValue::object(), "displayId", bad), "INVALID_ARGS destroy 要 displayId")
        << bad;
  }
  // The largest valid id and a whole-valued double pass the argument check and reach the ownership
  // check.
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
  EXPECT_EQ(outcome(run("destroy", {{"displayId", id}})),
            "NOT_FOUND 显示器 " + std::to_string(id) + " 不是这里建的");
}

TEST_F(DestroyTest, PutsTheOtherDisplaysBackAfterMacOSClosedTheGap) {
  uint32_t inner = create({{"width", 640}, {"height", 480}});
  uint32_t outer = create({{"width", 800}, {"height", 600}});
  CGPoint before = origin(outer);
  // The second display was placed directly right of the first.
  EXPECT_EQ(before.x, origin(inner).x + 640);
  EXPECT_EQ(outcome(run("destroy", {{"displayId", inner}})), "ok");
  // After the inner display goes, outer must stand at its origin from before the destroy.
  EXPECT_EQ(origin(outer).x, before.x);
  EXPECT_EQ(origin(outer).y, before.y);
}

TEST_F(DestroyTest, DisplayThatNeverVanishesTimesOutForgottenAndNotRestored) {
  uint32_t id = create({{"width", 640}, {"height", 480}});
  {
    std::lock_guard lock(world().mutex());
    world().faults.neverVanish = true;
  }
  EXPECT_EQ(outcome(run("destroy", {{"displayId", id}})), "TIMEOUT 虚拟屏 4 秒内没有撤掉");
  // Even on timeout the display is forgotten and its keep-awake assertions are released.
  EXPECT_TRUE(gOurs.empty());
  EXPECT_TRUE(platform::heldPowerAssertions().empty());
  EXPECT_EQ(outcome(run("destroy", {{"displayId", id}})),
            "NOT_FOUND 显示器 " + std::to_string(id) + " 不是这里建的");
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
  // The threadsafe style re-executes the test binary for the child instead of forking the current
  // process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The exit hook writes to stderr, which EXPECT_EXIT matches: two online displays, no assertions
  // and no live display objects remain.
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
        world().reset(JSONValue::parse(R"({"faults": {"onlineList": true}})"));
        shutdownAndExit();
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
