/*
 * Tests integerArg and optionalBoolean with JSON values of every kind, checking both the result
 * and that a failed read leaves the output untouched.
 */
#include "command_arguments.h"

#include <gtest/gtest.h>

namespace {

using nlohmann::json;

TEST(CommandArguments, IntegerArg) {
  struct Case {
    json value;
    bool ok;
    int64_t out;
  } cases[] = {
      {true, false, 0},          {false, false, 0}, {"320", false, 0},  {320.0, true, 320},
      {320.5, false, 0},         {8193, false, 0},  {1e3, true, 1000},  {nullptr, false, 0},
      {json::array(), false, 0}, {319, false, 0},   {8192, true, 8192}, {-1, false, 0},
  };
  for (const auto& c : cases) {
    // -7 marks the output, so a failed read that wrote to it would show.
    int64_t out = -7;
    EXPECT_EQ(integerArg(&c.value, 320, 8192, &out), c.ok) << c.value;
    EXPECT_EQ(out, c.ok ? c.out : -7) << c.value;
  }
  int64_t out = 0;
  EXPECT_FALSE(integerArg(nullptr, 0, 10, &out));
  json big = 4294967295.0;
  // 4294967295.0 equals the upper bound exactly, and the inclusive bound lets it through.
  EXPECT_TRUE(integerArg(&big, 1, 4294967295ull, &out));
  EXPECT_EQ(out, 4294967295);
  json huge = 1e300;
  // 1e300 exceeds even the widest bound, 2^64 − 1 as a double, so the range check rejects it.
  EXPECT_FALSE(integerArg(&huge, 0, ~0ull, &out));
}

TEST(CommandArguments, OptionalBoolean) {
  EXPECT_TRUE(optionalBoolean(nullptr));
  for (json v : {json(nullptr), json(true), json(false)}) EXPECT_TRUE(optionalBoolean(&v)) << v;
  for (json v : {json(0), json("true"), json::array(), json::object()}) EXPECT_FALSE(optionalBoolean(&v)) << v;
}

}  // namespace
