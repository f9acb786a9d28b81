/*
 * Table tests for integerArg's type, range and integrality checks, for optionalBoolean and for
 * boundsJSON rounding. scaleOf is tested against a simulated world of displays that is reset from
 * JSON.
 */
#include "reply.h"

#include <gtest/gtest.h>

#include "simulation/world.h"

namespace {

using nlohmann::json;

TEST(Reply, IntegerArg) {
  struct Case {
    json value;
    bool ok;
    int64_t out;
  } cases[] = {
      {true, false, 0},  {false, false, 0}, {"320", false, 0}, {320.0, true, 320}, {320.5, false, 0},
      {8193, false, 0},  {1e3, true, 1000}, {nullptr, false, 0}, {json::array(), false, 0},
      {319, false, 0},   {8192, true, 8192}, {-1, false, 0},
  };
  for (const auto& c : cases) {
    // The -7 sentinel shows that *out is left untouched whenever integerArg fails.
    int64_t out = -7;
    EXPECT_EQ(integerArg(&c.value, 320, 8192, &out), c.ok) << c.value;
    EXPECT_EQ(out, c.ok ? c.out : -7) << c.value;
  }
  int64_t out = 0;
  EXPECT_FALSE(integerArg(nullptr, 0, 10, &out));
  json big = 4294967295.0;
  // The largest 32-bit unsigned value is exact as a double and is accepted at the upper bound.
  EXPECT_TRUE(integerArg(&big, 1, 4294967295ull, &out));
  EXPECT_EQ(out, 4294967295);
  json huge = 1e300;
  // 1e300 lies above ~0ull taken as a double (about 1.8e19), so the range check rejects it.
  EXPECT_FALSE(integerArg(&huge, 0, ~0ull, &out));
}

TEST(Reply, OptionalBoolean) {
  EXPECT_TRUE(optionalBoolean(nullptr));
  for (json v : {json(nullptr), json(true), json(false)}) EXPECT_TRUE(optionalBoolean(&v)) << v;
  for (json v : {json(0), json("true"), json::array(), json::object()}) EXPECT_FALSE(optionalBoolean(&v)) << v;
}

TEST(Reply, BoundsRoundHalfAwayFromZero) {
  EXPECT_EQ(boundsJSON(CGRectMake(0.5, -0.5, 10.5, 9.4)), (json{{"x", 1}, {"y", -1}, {"width", 11}, {"height", 9}}));
  EXPECT_EQ(boundsJSON(CGRectMake(2.5, -2.5, -0.4, 0)), (json{{"x", 3}, {"y", -3}, {"width", 0}, {"height", 0}}));
}

TEST(Reply, ScaleOfTheCurrentMode) {
  platform::world().reset(json::parse(R"({"displays": [
    {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900, "pixelWidth": 2880, "pixelHeight": 1800}]},
    {"id": 2, "modes": [{"width": 1000, "height": 800, "pixelWidth": 1500, "pixelHeight": 1200}]},
    {"id": 3, "currentMode": null}]})"));
  // 2880/1440 gives 2 and 1500/1000 gives 1.5. Display 3 has no current mode and the unknown id 99
  // has no display at all, so both fall back to 1.
  EXPECT_EQ(scaleOf(1), 2.0);
  EXPECT_EQ(scaleOf(2), 1.5);
  EXPECT_EQ(scaleOf(3), 1.0);
  EXPECT_EQ(scaleOf(99), 1.0);
}

}  // namespace
