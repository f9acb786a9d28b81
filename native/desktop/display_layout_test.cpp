/*
 * Tests the display-layout operations and waitUntil against a simulated display world that is
 * rebuilt from a JSON description before each test, by default the four-display desk in kDesk.
 * Faults are merged into that description with a JSON merge patch, and direct edits to a display
 * go through the world's mutex. The cases cover reading a snapshot, comparing two snapshots,
 * waiting for a stable arrangement, one configuration transaction, restoring saved origins,
 * choosing a display mode and reading the Dock orientation.
 */
#include "display_layout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "simulation/recorded_calls.h"
#include "simulation/world.h"
#include "testing/pump_counter.h"
#include "wait_loop.h"

namespace {

using nlohmann::json;
using platform::world;

// Main display 1 at the origin, display 2 to its left, display 3 mirroring 1, display 4 asleep.
const char* const kDesk = R"({
  "displays": [
    {"id": 1, "main": true, "inMirrorSet": true, "modes": [{"width": 1920, "height": 1080}]},
    {"id": 2, "bounds": {"x": -1280, "y": -200}, "modes": [{"width": 1280, "height": 800}]},
    {"id": 3, "mirrorOf": 1, "modes": [{"width": 1920, "height": 1080}]},
    {"id": 4, "active": false, "bounds": {"x": 5000, "y": 0}, "modes": [{"width": 800, "height": 600}]}],
  "delays": {"appearMs": 20, "vanishMs": 20}
})";

// Every test starts from kDesk; load and loadWithFaults replace the whole world, which discards
// any earlier move.
class DisplayLayoutTest : public ::testing::Test {
protected:
  void SetUp() override { world().reset(json::parse(kDesk)); }
  void load(const char* description) { world().reset(json::parse(description)); }
  // merge_patch keeps kDesk's displays and delays and adds or overrides only the keys in `faults`.
  void loadWithFaults(const char* faults) {
    json description = json::parse(kDesk);
    description.merge_patch(json::parse(faults));
    world().reset(description);
  }
  // Edits the simulated bounds under the world's mutex, bypassing any configuration transaction,
  // so the code under test sees the display already moved.
  void move(CGDirectDisplayID id, double x, double y) {
    std::lock_guard lock(world().mutex());
    world().find(id)->bounds.origin = CGPointMake(x, y);
  }
  CGPoint origin(CGDirectDisplayID id) { return CGDisplayBounds(id).origin; }
};

TEST_F(DisplayLayoutTest, ReadsEveryOnlineDisplayInListOrder) {
  {
    std::lock_guard lock(world().mutex());
    // Fractional bounds check the rounding: -1280.5 becomes -1281, -199.5 becomes -200, 1279.5
    // becomes 1280 and 800.4 becomes 800.
    world().find(2)->bounds = CGRectMake(-1280.5, -199.5, 1279.5, 800.4);
    // A display without a UUID must read as sixteen zero bytes, not as a failure.
    world().find(2)->uuid.reset();
  }
  DisplayLayout layout;
  ASSERT_TRUE(readLayout(layout));
  ASSERT_EQ(layout.displayCount, 4u);
  const DisplayLayoutEntry& main = layout.entries[0];
  EXPECT_EQ(main.displayID, 1u);
  EXPECT_TRUE(main.isMain);
  EXPECT_TRUE(main.isActive);
  EXPECT_TRUE(main.isInMirrorSet);
  const DisplayLayoutEntry& left = layout.entries[1];
  // Halves away from zero.
  EXPECT_EQ(left.x, -1281);
  EXPECT_EQ(left.y, -200);
  EXPECT_EQ(left.width, 1280);
  EXPECT_EQ(left.height, 800);
  const uint8_t zero[16] = {};
  EXPECT_EQ(std::memcmp(left.uuid, zero, 16), 0);
  EXPECT_NE(std::memcmp(main.uuid, zero, 16), 0);
  EXPECT_EQ(layout.entries[2].mirrorOf, 1u);
  EXPECT_FALSE(layout.entries[3].isActive);
}

TEST_F(DisplayLayoutTest, ReadFailsWithoutDisplaysWith32OrWhenTheListFails) {
  DisplayLayout layout;
  // A value readLayout never writes, so the later checks can tell whether a failing read left the
  // snapshot alone.
  layout.displayCount = 77;
  json many = json::object({{"displays", json::array()}});
  for (int i = 1; i <= 32; ++i) {
    many["displays"].push_back(
        {{"id", i}, {"bounds", {{"x", 100 * (i - 1)}}}, {"modes", {{{"width", 100}, {"height", 100}}}}});
  }
  world().reset(many);
  // Thirty-two online displays fill every one of the kMaxDisplays slots, and the read is expected
  // to fail.
  EXPECT_FALSE(readLayout(layout));
  // Removes the 32nd display, leaving 31, which fits and reads.
  many["displays"].erase(31);
  world().reset(many);
  EXPECT_TRUE(readLayout(layout));
  EXPECT_EQ(layout.displayCount, 31u);

  layout.displayCount = 77;
  load(R"({"displays": []})");
  EXPECT_FALSE(readLayout(layout));
  // A failing online-list call must also fail the read, with displayCount still 77.
  load(R"({"faults": {"onlineList": true}})");
  EXPECT_FALSE(readLayout(layout));
  EXPECT_EQ(layout.displayCount, 77u);  // untouched
}

TEST_F(DisplayLayoutTest, LayoutsAgreeInAnyOrderAndOnZeroUUIDs) {
  DisplayLayout a;
  ASSERT_TRUE(readLayout(a));
  // A zeroed UUID on one side must still compare equal to itself.
  std::memset(a.entries[1].uuid, 0, 16);
  DisplayLayout b = a;
  // Swapping the first and last entries checks that entry order does not matter.
  std::swap(b.entries[0], b.entries[3]);
  EXPECT_TRUE(layoutsAgree(a, b));
  // Each spoiler changes one compared field of one entry, so each field on its own must be enough
  // to break agreement.
  for (auto spoil :
       {+[](DisplayLayoutEntry& e) { e.x++; }, +[](DisplayLayoutEntry& e) { e.height--; },
        +[](DisplayLayoutEntry& e) { e.isMain = !e.isMain; }, +[](DisplayLayoutEntry& e) { e.isActive = !e.isActive; },
        +[](DisplayLayoutEntry& e) { e.mirrorOf = 9; },
        +[](DisplayLayoutEntry& e) { e.isInMirrorSet = !e.isInMirrorSet; },
        +[](DisplayLayoutEntry& e) { e.uuid[15] ^= 1; }, +[](DisplayLayoutEntry& e) { e.displayID = 99; }}) {
    DisplayLayout c = b;
    spoil(c.entries[2]);
    EXPECT_FALSE(layoutsAgree(a, c));
  }
  DisplayLayout shorter = a;
  // Dropping the last entry must fail even though every remaining entry still has a match.
  shorter.displayCount = 3;
  EXPECT_FALSE(layoutsAgree(a, shorter));
}

TEST_F(DisplayLayoutTest, StableLayoutWaitsForTwoAgreeingReadings) {
  DisplayLayout layout;
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(stableLayout(layout));
  // With the world's 20 ms delays, the two agreeing readings still take at least 95 ms in all.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
  EXPECT_EQ(layout.displayCount, 4u);
}

TEST_F(DisplayLayoutTest, StableLayoutGivesUpOnAnArrangementThatKeepsMoving) {
  // Display 2 keeps moving with no pause, so two readings in a row never agree.
  loadWithFaults(R"({"faults": {"restless": {"display": 2, "periodMs": 0}}})");
  DisplayLayout layout;
  layout.displayCount = 77;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(stableLayout(layout));
  // stableLayout keeps retrying for at least about 800 ms before giving up, and it leaves the
  // caller's snapshot untouched.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(790));
  EXPECT_EQ(layout.displayCount, 77u);

  load(R"({"faults": {"onlineList": true}})");
  PumpCounter counter;
  EXPECT_FALSE(stableLayout(layout));
  // A failed read ends stableLayout at once, before any main-queue pump.
  EXPECT_EQ(counter.pumps(), 0);  // at once: no further attempt
}

// What a condition saw each time waitUntil tested it: when, and after how many pumps.
struct Tests {
  using Clock = std::chrono::steady_clock;
  struct Test {
    Clock::time_point at;
    int pumps;
    bool result;
  };
  std::vector<Test> seen;
  PumpCounter counter;
  // Wraps a condition so that each call records when it ran and how many pumps had happened
  // before, then returns the condition's result unchanged.
  std::function<bool()> recording(std::function<bool()> condition) {
    return [this, condition] {
      seen.push_back({Clock::now(), counter.pumps(), condition()});
      return seen.back().result;
    };
  }
  // Tested at once, after each pump and once more after the last: the 1st test after no pump, the
  // 2nd after one, and so on, and no pump after the last.
  void expectATestAfterEachPump() const {
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].pumps, static_cast<int>(i)) << "test " << i;
    EXPECT_EQ(counter.pumps(), static_cast<int>(seen.size()) - 1);
  }
  // The deadline is taken before the first test and no pump starts past it: every test but the last
  // comes less than 4 s after the first, however late the thread runs.
  void expectNoPumpPastFourSeconds() const {
    ASSERT_GE(seen.size(), 2u);
    // seen[size - 2] is the last test that was followed by a pump, so it bounds the start of the
    // final pump.
    EXPECT_LT(seen[seen.size() - 2].at - seen[0].at, std::chrono::seconds(4));
  }
};

TEST(WaitUntil, TrueAtOnceWithoutPumpingFalseAfterFourSeconds) {
  int tests = 0;
  auto served = std::make_shared<bool>(false);
  // Queued before the wait, so it shows whether a condition that is true at once makes waitUntil
  // pump the main queue.
  dispatch_async(dispatch_get_main_queue(), [served] { *served = true; });
  EXPECT_TRUE(waitUntil([&] { return ++tests > 0; }));
  EXPECT_EQ(tests, 1);
  EXPECT_FALSE(*served);  // not pumped
  // A short explicit pump then serves the queued block.
  pump(0.01);
  EXPECT_TRUE(*served);

  Tests t;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitUntil(t.recording([] { return false; })));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3990));
  t.expectATestAfterEachPump();
  t.expectNoPumpPastFourSeconds();
  // Four seconds at one 50 ms pump each gives 80 pumps, hence 81 tests, so 82 is the ceiling that
  // rules out a busy loop.
  EXPECT_LE(t.seen.size(), 82u);  // the first test, then one a pump of 50 ms: no spinning
}

TEST(WaitUntil, TestsAgainAfterEachPumpAndOnceMoreAfterTheLast) {
  using std::chrono::steady_clock;
  // 0.5 s turns true well inside the wait; 4.0 s turns true only at the deadline, so the final
  // test after the last pump must catch it.
  for (double turnsTrueAfter : {0.5, 4.0}) {
    SCOPED_TRACE(turnsTrueAfter);
    Tests t;
    auto start = steady_clock::now();
    auto at = start + std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(turnsTrueAfter));
    // 4.0: true only once the deadline, taken after `start`, has passed.
    EXPECT_TRUE(waitUntil(t.recording([&] { return steady_clock::now() >= at; })));
    t.expectATestAfterEachPump();
    t.expectNoPumpPastFourSeconds();
    // Every test before the last must have seen false, so waitUntil stopped at the first true
    // result.
    for (size_t i = 0; i + 1 < t.seen.size(); ++i) EXPECT_FALSE(t.seen[i].result) << "test " << i;
  }
}

TEST(WaitUntil, ServesMainQueueTasksWhileWaiting) {
  auto ran = std::make_shared<bool>(false);  // the task may outlive a failed wait
  // Delivered only when the main queue is served, so the condition turns true only if waitUntil
  // pumps while it waits.
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, 100 * NSEC_PER_MSEC), dispatch_get_main_queue(),
                 [ran] { *ran = true; });
  EXPECT_TRUE(waitUntil([&] { return *ran; }));
}

TEST_F(DisplayLayoutTest, ConfigurePinsActiveNonMirroringDisplaysAndSkipsTheRest) {
  DisplayLayout saved;
  ASSERT_TRUE(readLayout(saved));
  // Display 2 is active and not mirroring, so configure must put it back at its saved origin;
  // display 4 is inactive and must stay moved.
  move(2, -1000, 300);
  move(4, 7000, 0);
  // newID 0 with a null mode only pins the snapshot's displays and places no new one.
  EXPECT_EQ(configure(saved, 0, 0, 0, nullptr), kCGErrorSuccess);
  EXPECT_EQ(origin(2).x, -1280);
  EXPECT_EQ(origin(2).y, -200);
  EXPECT_EQ(origin(4).x, 7000);  // inactive: left where it is
}

TEST_F(DisplayLayoutTest, ConfigureReturnsTheFailingStepsErrorAndChangesNothing) {
  DisplayLayout saved;
  ASSERT_TRUE(readLayout(saved));
  move(2, -1000, 300);
  loadWithFaults(R"({"faults": {"configure": {"step": "origin", "error": 1001}}})");
  // loadWithFaults rebuilt the world at kDesk's positions, so display 2 is moved again before the
  // failing transaction.
  move(2, -1000, 300);
  EXPECT_EQ(configure(saved, 0, 0, 0, nullptr), 1001);
  // A failure at the origin step returns that step's error and leaves display 2 where it was.
  EXPECT_EQ(origin(2).x, -1000);
  loadWithFaults(R"({"faults": {"configure": {"step": "complete", "error": 1004}}})");
  move(2, -1000, 300);
  // A failure at completion also returns its own error, and nothing from the transaction takes
  // effect.
  EXPECT_EQ(configure(saved, 0, 0, 0, nullptr), 1004);
  EXPECT_EQ(origin(2).x, -1000);
}

TEST_F(DisplayLayoutTest, ConfigureUnmirrorsAndPlacesANewDisplay) {
  load(R"({"displays": [
    {"id": 1, "main": true, "modes": [{"width": 1920, "height": 1080}]},
    {"id": 2, "bounds": {"x": 1920}, "modes": [{"width": 1280, "height": 800}]},
    {"id": 3, "bounds": {"x": 3200}, "modes": [{"width": 1024, "height": 768}]},
    {"id": 9, "mirrorOf": 1, "modes": [{"width": 1600, "height": 900}, {"width": 1280, "height": 720}]}]})");
  DisplayLayout saved;
  ASSERT_TRUE(readLayout(saved));
  saved.displayCount = 3;  // the new display is not in the snapshot
  {
    std::lock_guard lock(world().mutex());
    // Display 3 was active and not mirroring in the snapshot, so configure pins it, and that is
    // expected to end its mirroring of the new display as well.
    world().find(3)->mirrorOf = 9;  // mirrors the new display now
    world().find(3)->inMirrorSet = true;
  }
  CGDisplayModeRef mode = copyMode(9, 1280, 720, 0);
  ASSERT_TRUE(mode);
  // 4224 is 1920 + 1280 + 1024, the right edge of display 3, so the new display sits right of the
  // three saved ones.
  EXPECT_EQ(configure(saved, 9, 4224, 0, mode), kCGErrorSuccess);
  EXPECT_EQ(CGDisplayMirrorsDisplay(9), 0u);
  EXPECT_EQ(CGDisplayMirrorsDisplay(3), 0u);
  EXPECT_EQ(origin(9).x, 4224);
  // The new display takes the width of the 1280x720 mode passed in rather than its 1600x900 first
  // mode.
  EXPECT_EQ(CGDisplayBounds(9).size.width, 1280);
}

TEST_F(DisplayLayoutTest, ConfigureLeavesADisplayThatMirroredAtSnapshotTime) {
  load(R"({"displays": [
    {"id": 1, "main": true, "modes": [{"width": 1920, "height": 1080}]},
    {"id": 3, "mirrorOf": 1, "modes": [{"width": 1920, "height": 1080}]},
    {"id": 9, "bounds": {"x": 1920}, "modes": [{"width": 1600, "height": 900}]}]})");
  DisplayLayout saved;
  ASSERT_TRUE(readLayout(saved));
  // The snapshot keeps displays 1 and 3, where 3 already mirrors 1, so configure skips 3.
  saved.displayCount = 2;
  {
    std::lock_guard lock(world().mutex());
    world().find(3)->mirrorOf = 9;
  }
  EXPECT_EQ(configure(saved, 9, 1920, 0, nullptr), kCGErrorSuccess);
  // Because configure skipped display 3, its later mirroring of the new display 9 survives.
  EXPECT_EQ(CGDisplayMirrorsDisplay(3), 9u);
}

TEST_F(DisplayLayoutTest, RestoreMovesDisplaysBackOnlyWhenTheSameDisplaysAreOnline) {
  DisplayLayout saved;
  ASSERT_TRUE(readLayout(saved));
  move(2, -1500, 0);
  restoreLayout(saved, {});
  EXPECT_EQ(origin(2).x, -1280);

  // Only sizes changed: nothing to do, so no transaction.
  size_t transactions = platform::completedConfigurations().size();
  {
    std::lock_guard lock(world().mutex());
    // Changes only a size, and the expected transaction count shows that restore then has no
    // origin to put back.
    world().find(2)->bounds.size.width = 1024;
  }
  restoreLayout(saved, {});
  EXPECT_EQ(platform::completedConfigurations().size(), transactions);
  // The earlier restore completed its transaction with session scope.
  EXPECT_EQ(platform::completedConfigurations().back(), kCGConfigureForSession);
}

TEST_F(DisplayLayoutTest, RestoreRefusals) {
  DisplayLayout saved;
  ASSERT_TRUE(readLayout(saved));
  move(2, -1500, 0);
  // The saved snapshot less display 4 holds three displays, while four are online, so restore does
  // nothing.
  restoreLayout(saved, {4});  // the excluded display is still online: counts differ
  EXPECT_EQ(origin(2).x, -1500);
  // Excluding every saved display leaves none to match the four online.
  restoreLayout(saved, {1, 2, 3, 4});
  EXPECT_EQ(origin(2).x, -1500);
  DisplayLayout replaced = saved;
  replaced.entries[1].uuid[0] ^= 0xFF;  // display 2 replaced by another with the same id
  restoreLayout(replaced, {});
  EXPECT_EQ(origin(2).x, -1500);
  DisplayLayout unplugged = saved;
  // Saved display 4 is renamed to an id that is not online, as if it had been unplugged.
  unplugged.entries[3].displayID = 44;
  restoreLayout(unplugged, {});
  EXPECT_EQ(origin(2).x, -1500);
}

TEST_F(DisplayLayoutTest, RestoreReconfiguresWhenOnlyTheMainDisplayChanged) {
  DisplayLayout saved;
  ASSERT_TRUE(readLayout(saved));
  // Only the main flags are swapped and every origin already matches, yet restore must still run
  // one transaction.
  saved.entries[0].isMain = false;
  saved.entries[1].isMain = true;
  size_t transactions = platform::completedConfigurations().size();
  restoreLayout(saved, {});
  EXPECT_EQ(platform::completedConfigurations().size(), transactions + 1);
}

TEST_F(DisplayLayoutTest, RestoreFailureIsReportedOnStandardError) {
  DisplayLayout saved;
  ASSERT_TRUE(readLayout(saved));
  // A failure at completion must be reported on stderr with the CGError value, not thrown away.
  loadWithFaults(R"({"faults": {"configure": {"step": "complete", "error": -7}}})");
  move(2, -1500, 0);
  testing::internal::CaptureStderr();
  restoreLayout(saved, {});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "korvane-desktop: 恢复显示器排列失败（CGError -7）\n");
}

TEST_F(DisplayLayoutTest, ModesMatchPointsAndPixels) {
  load(R"({"displays": [
    {"id": 1, "modes": [
      {"width": 1920, "height": 1080, "pixelWidth": 1920, "pixelHeight": 1080, "refreshRate": 59.94},
      {"width": 1920, "height": 1080, "pixelWidth": 3840, "pixelHeight": 2160, "refreshRate": 50},
      {"width": 1920, "height": 1080, "pixelWidth": 1920, "pixelHeight": 1080, "refreshRate": 60},
      {"width": 1920, "height": 1080, "pixelWidth": 3840, "pixelHeight": 2160, "refreshRate": 70},
      {"width": 1280, "height": 720, "pixelWidth": 1280, "pixelHeight": 720, "refreshRate": 0, "duplicate": true}],
     "currentMode": 0},
    {"id": 2, "bounds": {"x": 1920}, "currentMode": null, "modes": [{"width": 1280, "height": 720}]}]})");
  EXPECT_TRUE(hasMode(1, 1920, 1080, 0));
  // Mode 1 has 3840x2160 pixels for 1920x1080 points, yet a HiDPI request is expected to fail,
  // since the current mode has as many pixels as points.
  EXPECT_FALSE(hasMode(1, 1920, 1080, 1));  // hidpi asked, as many pixels as points
  // Display 2 has no current mode, so hasMode fails even though the mode exists in its list.
  EXPECT_FALSE(hasMode(2, 1280, 720, 0));   // no current mode

  CGDisplayModeRef m = copyMode(1, 1920, 1080, 0);
  ASSERT_TRUE(m);
  // Of the two low-resolution 1920x1080 modes, the 60 Hz one is picked over 59.94 Hz.
  EXPECT_EQ(CGDisplayModeGetRefreshRate(m), 60);
  m = copyMode(1, 1920, 1080, 1);  // 50 and 70 are as far from 60: the earlier stays
  ASSERT_TRUE(m);
  EXPECT_EQ(CGDisplayModeGetRefreshRate(m), 50);
  // A mode marked as a duplicate is still expected to match a non-HiDPI request.
  m = copyMode(1, 1280, 720, 0);  // only a low-resolution duplicate has it
  ASSERT_TRUE(m);
  EXPECT_FALSE(copyMode(1, 1280, 720, 1));
  // An unknown display yields no mode instead of an error.
  EXPECT_FALSE(copyMode(77, 1280, 720, 0));
}

TEST_F(DisplayLayoutTest, DockOnRightOnlyForTheExactString) {
  struct Case {
    const char* dock;
    bool right;
  };
  // Only the exact lowercase string "right" counts; other capitalisation, another side, a number
  // or a missing key all count as not right.
  for (const Case& c :
       {Case{R"({"orientation": "right"})", true}, Case{R"({"orientation": "Right"})", false},
        Case{R"({"orientation": "left"})", false}, Case{R"({"orientation": 1})", false}, Case{R"({})", false}}) {
    // Builds a world whose only content is the Dock description, with no displays.
    load((std::string(R"({"dock": )") + c.dock + "}").c_str());
    EXPECT_EQ(dockOnRight(), c.right) << c.dock;
  }
}

}  // namespace
