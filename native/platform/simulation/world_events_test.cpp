#include "simulation/world_events.h"

#include <gtest/gtest.h>

#include <chrono>

#include "CoreGraphics/display_services.h"
#include "simulation/manual_clock.h"
#include "simulation/world.h"
#include "testing/poll_until.h"

namespace {

using nlohmann::json;
using platform::world;

const char* const kThree = R"({"displays": [
  {"id": 1, "main": true, "modes": [{"width": 1000, "height": 800}]},
  {"id": 2, "bounds": {"x": 1000}, "modes": [{"width": 600, "height": 400}, {"width": 800, "height": 600}]},
  {"id": 3, "bounds": {"x": 1600}, "modes": [{"width": 600, "height": 400}]}],
  "events": %s})";

void load(const char* events) {
  char text[2048];
  std::snprintf(text, sizeof text, kThree, events);
  world().reset(json::parse(text));
}

TEST(WorldEvents, UnpluggingADisplayClosesTheGapItLeaves) {
  // The event is due on a clock the test moves; after each move the world has run what fell due.
  platform::ManualClock clock;
  load(R"([{"delayMs": 20, "display": 2, "online": false}])");
  EXPECT_EQ(CGDisplayBounds(3).origin.x, 1600);
  clock.advance(std::chrono::milliseconds(19));
  world().drainQueues();
  EXPECT_EQ(CGDisplayBounds(2).size.width, 600);
  EXPECT_EQ(CGDisplayBounds(3).origin.x, 1600);
  clock.advance(std::chrono::milliseconds(1));
  world().drainQueues();
  EXPECT_EQ(CGDisplayBounds(2).size.width, 0);
  EXPECT_EQ(CGDisplayBounds(3).origin.x, 1000);
}

TEST(WorldEvents, MovesModesAndMirroring) {
  load(R"([{"display": 3, "x": 1600, "y": 400}, {"delayMs": 10, "display": 2, "mode": 1},
           {"delayMs": 20, "display": 3, "mirrorOf": 1}])");
  ASSERT_TRUE(pollUntil([] { return CGDisplayMirrorsDisplay(3) == 1; }));
  EXPECT_EQ(CGDisplayBounds(2).size.width, 800);
  EXPECT_TRUE(CGDisplayIsInMirrorSet(1));
  EXPECT_EQ(CGDisplayBounds(3).origin.y, 0);  // a mirror sits where its master is
}

TEST(WorldEvents, UnpluggingTheMainDisplayHandsTheRoleOn) {
  load(R"([{"display": 1, "online": false}])");
  ASSERT_TRUE(pollUntil([] { return CGMainDisplayID() == 2; }));
  EXPECT_EQ(CGDisplayBounds(2).origin.x, 0);
  EXPECT_EQ(CGDisplayBounds(3).origin.x, 600);
}

TEST(WorldEvents, EventsOfAnEarlierWorldDoNothing) {
  load(R"([{"delayMs": 60, "display": 2, "x": 1000, "y": 300}])");
  // An event of the new world, due after the old one: once it has happened, so has the old one.
  load(R"([{"delayMs": 120, "display": 3, "x": 1600, "y": 200}])");
  ASSERT_TRUE(pollUntil([] { return CGDisplayBounds(3).origin.y == 200; }));
  EXPECT_EQ(CGDisplayBounds(2).origin.y, 0);
}

}  // namespace
