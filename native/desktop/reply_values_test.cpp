#include "reply_values.h"

#include <gtest/gtest.h>

#include "simulation/world.h"

namespace {

using nlohmann::json;

// Halves round away from zero; a negative width of -0.4 rounds to 0.
TEST(ReplyValues, BoundsRoundHalfAwayFromZero) {
  EXPECT_EQ(boundsJSON(CGRectMake(0.5, -0.5, 10.5, 9.4)), (json{{"x", 1}, {"y", -1}, {"width", 11}, {"height", 9}}));
  EXPECT_EQ(boundsJSON(CGRectMake(2.5, -2.5, -0.4, 0)), (json{{"x", 3}, {"y", -3}, {"width", 0}, {"height", 0}}));
}

TEST(ReplyValues, ScaleOfTheCurrentMode) {
  // This relies on the simulated world: display 3's null current mode and the unknown id 99 both
  // give 1.0.
  platform::world().reset(json::parse(R"({"displays": [
    {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900, "pixelWidth": 2880, "pixelHeight": 1800}]},
    {"id": 2, "modes": [{"width": 1000, "height": 800, "pixelWidth": 1500, "pixelHeight": 1200}]},
    {"id": 3, "currentMode": null}]})"));
  EXPECT_EQ(scaleOf(1), 2.0);
  EXPECT_EQ(scaleOf(2), 1.5);
  EXPECT_EQ(scaleOf(3), 1.0);
  EXPECT_EQ(scaleOf(99), 1.0);
}

}  // namespace
