#include "simulation/arrangement_rules.h"

#include <gtest/gtest.h>

namespace {

using platform::world;

CGPoint originOf(CGDirectDisplayID id) {
  std::lock_guard lock(world().mutex());
  return world().find(id)->bounds.origin;
}

TEST(ArrangementRules, LooseDisplaysSlideToTheGroupAroundTheMainDisplay) {
  world().reset(nlohmann::json::parse(R"({"displays": [
    {"id": 1, "main": true, "modes": [{"width": 1000, "height": 800}]},
    {"id": 2, "bounds": {"x": 1500, "y": 100}, "modes": [{"width": 600, "height": 400}]},
    {"id": 3, "bounds": {"x": 2100, "y": 0}, "modes": [{"width": 600, "height": 400}]},
    {"id": 4, "bounds": {"x": 200, "y": 1000}, "modes": [{"width": 300, "height": 300}]},
    {"id": 5, "bounds": {"x": 5000, "y": 5000}, "modes": [{"width": 300, "height": 300}]},
    {"id": 6, "bounds": {"x": 0, "y": -600}, "modes": [{"width": 1000, "height": 600}]}]})"));
  std::vector<CGDirectDisplayID> moved;
  {
    std::lock_guard lock(world().mutex());
    moved = platform::closeGaps(world());
  }
  EXPECT_EQ(originOf(2).x, 1000);  // slid left onto the main display's edge
  EXPECT_EQ(originOf(2).y, 100);
  EXPECT_EQ(originOf(3).x, 1600);  // and the one beyond it follows
  EXPECT_EQ(originOf(4).y, 800);   // slid up
  EXPECT_EQ(originOf(5).x, 5000);  // shares no row or column: left alone
  EXPECT_EQ(originOf(6).y, -600);  // already touching
  EXPECT_EQ(moved, (std::vector<CGDirectDisplayID>{4, 2, 3}));
}

TEST(ArrangementRules, ADisplayThatCannotComeToTouchTheGroupStaysWhereItWas) {
  // A main display whose size is below zero is never touched; sliding toward it used to go on for
  // ever, under the world's lock. The world file refuses such sizes; the rule must end regardless.
  const CGSize sizes[] = {{1440, -2147483648.0}, {-1e308, 900}};
  for (const CGSize& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    world().reset(nlohmann::json::parse(R"({"displays": [
      {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900}]},
      {"id": 2, "bounds": {"x": 100, "y": 0}, "modes": [{"width": 800, "height": 600}]}]})"));
    std::vector<CGDirectDisplayID> moved;
    {
      std::lock_guard lock(world().mutex());
      world().find(1)->bounds.size = size;
      moved = platform::closeGaps(world());
    }
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(originOf(2).x, 100);
    EXPECT_EQ(originOf(2).y, 0);
  }
  world().reset(nlohmann::json::object());
}

}  // namespace
