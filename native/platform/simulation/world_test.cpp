/*
 * Tests of the simulated world: building it from a JSON description (an empty one gives a default
 * desktop), placing displays relative to the main one, numbering virtual displays, running reset
 * hooks, and reading the description from the file named by an environment variable.
 */
#include "simulation/world.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "simulation/world_file.h"
#include "testing/test_world_file.h"

namespace {

using nlohmann::json;
using platform::world;

TEST(World, DefaultDesktopHasOneBuiltInHiDPIDisplayDockAtTheBottomAndWindows) {
  world().reset(json::object());
  auto displays = world().activeDisplays();
  ASSERT_EQ(displays.size(), 1u);
  const auto& d = displays[0];
  EXPECT_TRUE(d.builtin);
  EXPECT_EQ(d.bounds.origin.x, 0);
  EXPECT_EQ(d.bounds.origin.y, 0);
  ASSERT_TRUE(d.currentMode);
  // HiDPI here means the current mode's pixel width is exactly twice its point width, e.g. 1440
  // points at 2880 pixels.
  EXPECT_EQ(d.modes[*d.currentMode].pixelWidth, 2 * d.modes[*d.currentMode].width);
  EXPECT_EQ(world().mainDisplay, d.id);
  EXPECT_EQ(world().preferences["com.apple.dock orientation"], "bottom");
  EXPECT_GE(world().onScreenWindows().size(), 3u);
}

TEST(World, DescriptionKeepsTheMainDisplayAtTheOriginAndOtherSections) {
  // Display 7 is main, so every display shifts by its (-100, -50): 7 lands at (0, 0) and 5 moves
  // from (-1920, 0) to (-2020, -50).
  world().reset(json::parse(R"({
    "displays": [
      {"id": 5, "bounds": {"x": -1920, "y": 0, "width": 1920, "height": 1080}, "uuid": null,
       "modes": [{"width": 1920, "height": 1080}]},
      {"id": 7, "bounds": {"x": 100, "y": 50, "width": 1440, "height": 900}, "main": true, "currentMode": null}],
    "dock": {"orientation": "right"},
    "capture": {"fps": 30}
  })"));
  std::lock_guard lock(world().mutex());
  EXPECT_EQ(world().mainDisplay, 7u);
  EXPECT_EQ(world().find(7)->bounds.origin.x, 0);
  EXPECT_EQ(world().find(7)->bounds.origin.y, 0);
  EXPECT_EQ(world().find(5)->bounds.origin.x, -2020);
  EXPECT_EQ(world().find(5)->bounds.origin.y, -50);
  // A null uuid leaves the display without one, and a null currentMode leaves it with no current
  // mode.
  EXPECT_FALSE(world().find(5)->uuid);
  EXPECT_FALSE(world().find(7)->currentMode);
  // The dock section lands in preferences, while a section the world does not model, such as
  // capture, stays readable in the raw description.
  EXPECT_EQ(world().preferences["com.apple.dock orientation"], "right");
  EXPECT_EQ(world().description["capture"]["fps"], 30);
}

TEST(World, NewVirtualDisplaysGetIdsThatNameNoOtherDisplay) {
  // The next id would be the largest there is, then 0 (no display), then the described one.
  world().reset(json::parse(R"({"displays": [{"id": 1, "modes": [{"width": 800, "height": 600}]}],
                                "nextDisplayId": 4294967295})"));
  std::vector<CGDirectDisplayID> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(world().createVirtual(1, 2, 3, "v"));
  EXPECT_EQ(ids, (std::vector<CGDirectDisplayID>{4294967295u, 2, 3}));
  // The world is shared by every test, so the virtual displays are released and the world reset to
  // keep them out of later tests.
  for (CGDirectDisplayID id : ids) world().releaseVirtual(id);
  world().reset(json::object());
}

TEST(World, ResetHooksLetOtherModulesReadTheirSectionsUntilRemoved) {
  int seen = 0, other = 0;
  // The hook sees the new description already stored, and supplies defaults for a missing section.
  auto hook =
      world().onReset([&](platform::World& w) { seen = w.description.value("encoder", json::object()).value("q", 0); });
  auto otherHook = world().onReset([&](platform::World&) { ++other; });
  world().reset(json{{"encoder", {{"q", 85}}}});
  EXPECT_EQ(seen, 85);
  EXPECT_EQ(other, 1);
  EXPECT_EQ(world().section("encoder")["q"], 85);
  EXPECT_TRUE(world().section("absent").is_null());

  world().removeResetHook(hook);
  world().reset(json{{"encoder", {{"q", 90}}}});
  EXPECT_EQ(seen, 85);  // gone: this test's variables may not outlive it
  EXPECT_EQ(other, 2);  // the others stay
  world().removeResetHook(otherHook);
}

TEST(WorldFile, ReadFromTheEnvironmentVariableAndBadFilesGiveTheDefault) {
  const TestWorldFile file(json{{"cursor", {{"x", 3}, {"y", 4}}}});
  setenv(platform::kWorldVariable, file.path().c_str(), 1);
  EXPECT_EQ(platform::readWorldFile()["cursor"]["x"], 3);
  file.write("not json");
  testing::internal::CaptureStderr();
  // Unparsable content falls back to an empty object, the default desktop, with a message naming
  // the world file on stderr.
  EXPECT_EQ(platform::readWorldFile(), json::object());
  EXPECT_NE(testing::internal::GetCapturedStderr().find("world file"), std::string::npos);
  unsetenv(platform::kWorldVariable);
}

}  // namespace
