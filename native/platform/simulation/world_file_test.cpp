#include "simulation/world_file.h"

#include <gtest/gtest.h>

#include "simulation/world.h"

namespace {

using nlohmann::json;
using platform::world;

TEST(WorldFile, WronglyTypedValuesAreRefusedWhenTheDescriptionIsLoaded) {
  // Each of these used to load and fail only later, when the event fired on the world's queue.
  const char* bad[] = {
      R"({"events": [{"display": 1, "active": "no", "delayMs": 50}]})",
      R"({"events": {"display": 1}})",
      R"({"events": [5]})",
      R"({"events": [{"after": "later", "display": 1}]})",
      R"({"events": [{"display": "1", "x": 3}]})",
      R"({"events": [{"display": 1, "x": "10"}]})",
      R"({"events": [{"display": 1, "delayMs": "50"}]})",
      R"({"events": [{"display": 1, "modes": [{"height": 600}]}]})",
      R"({"events": [{"display": 1, "modes": {"width": 800, "height": 600}}]})",
      R"({"events": [{"display": 1, "mode": "0"}]})",
      R"({"events": [{"display": 1, "mirrorOf": "1"}]})",
      R"({"events": [{"display": 1, "online": 0}]})",
      R"({"displays": [{"id": 1, "uuid": "ZZD8832A-2D66-02CA-B9F7-8F30A301B230"}]})",
  };
  for (const char* text : bad) {
    EXPECT_THROW(world().reset(json::parse(text)), json::exception) << text;
  }
  EXPECT_NO_THROW(world().reset(json::parse(R"({"displays": [
      {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900}]},
      {"id": 2, "bounds": {"x": 1440, "y": 0}, "modes": [{"width": 800, "height": 600}]}],
    "events": [{"after": "configure", "delayMs": 0, "display": 2, "x": 1, "y": 2, "mirrorOf": 1,
                "active": false, "online": false, "modes": [{"width": 800, "height": 600}], "mode": 0},
               {"after": "appear", "display": 2}, {"display": 9}]})")));
  world().reset(json::object());
}

}  // namespace
