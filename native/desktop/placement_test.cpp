/*
 * Tests for planOrigin, placementFault and VerificationTally. planOrigin takes a layout snapshot,
 * the dock side and a width, and chooses an origin. It anchors on an active display that is not
 * mirroring, and sits on the side away from the dock, level with that display's top.
 * placementFault checks a later layout against a PlacementCheck built from that snapshot and
 * returns a reason text, or nullptr when nothing is wrong. VerificationTally returns true only
 * after three clean passes in a row.
 */
#include "placement.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Other fields stay zero-initialised, so the display mirrors nothing and is not in a mirror set.
// The first uuid byte copies the id, so distinct ids give distinct uuids. Only a display at (0,0)
// counts as main.
DisplayLayoutEntry display(uint32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
  DisplayLayoutEntry e{};
  e.displayID = id;
  e.uuid[0] = static_cast<uint8_t>(id);
  e.x = x;
  e.y = y;
  e.width = w;
  e.height = h;
  e.isActive = true;
  e.isMain = x == 0 && y == 0;
  return e;
}

// Copies the entries in order; displayCount ends at the number given.
DisplayLayout layoutOf(std::initializer_list<DisplayLayoutEntry> entries) {
  DisplayLayout layout{};
  for (const auto& e : entries) layout.entries[layout.displayCount++] = e;
  return layout;
}

// The planned origin as "x,y", or "none".
std::string plan(const DisplayLayout& before, bool dockRight, int64_t width) {
  PlannedOrigin o;
  // A false return from planOrigin becomes "none"; otherwise the origin is printed as "x,y".
  if (!planOrigin(before, dockRight, width, o)) return "none";
  return std::to_string(o.x) + "," + std::to_string(o.y);
}

// Dock right: the leftmost left edge is -1280, minus the width 1920 gives -3200, at that display's
// y of -200. Dock left: the largest right edge is 0+1920, at y 0.
TEST(PlanOrigin, OuterEdgeOnTheSideAwayFromTheDock) {
  DisplayLayout before = layoutOf({display(1, 0, 0, 1920, 1080), display(2, -1280, -200, 1280, 800)});
  EXPECT_EQ(plan(before, /*dockRight=*/true, 1920), "-3200,-200");
  EXPECT_EQ(plan(before, /*dockRight=*/false, 1920), "1920,0");
}

TEST(PlanOrigin, TiesGoToTheEarlierDisplay) {
  // Same right edge (1920) and same left edge (0): the first entry anchors both ways.
  DisplayLayout before = layoutOf({display(1, 0, 50, 1920, 1080), display(2, 0, 1080, 1920, 1200)});
  // Both displays have a right edge of 1920, and the first one's y of 50 wins. With dockRight,
  // 0-800 gives -800, again at y 50.
  EXPECT_EQ(plan(before, false, 800), "1920,50");
  EXPECT_EQ(plan(before, true, 800), "-800,50");
}

TEST(PlanOrigin, MirroringAndInactiveDisplaysNeverAnchor) {
  DisplayLayoutEntry mirror = display(2, 5000, 10, 1920, 1080);
  mirror.mirrorOf = 1;
  mirror.isInMirrorSet = true;
  DisplayLayoutEntry asleep = display(3, -5000, 20, 1920, 1080);
  asleep.isActive = false;
  DisplayLayout before = layoutOf({display(1, 0, 0, 1440, 900), mirror, asleep});
  // The mirror at x 5000 and the inactive display at x -5000 would otherwise be the outermost
  // displays. Only display 1 is counted, giving 1440 to the right and 0-1024 to the left.
  EXPECT_EQ(plan(before, false, 1024), "1440,0");
  EXPECT_EQ(plan(before, true, 1024), "-1024,0");
  // When no display can anchor, the plan is refused.
  EXPECT_EQ(plan(layoutOf({mirror, asleep}), false, 1024), "none");
}

TEST(PlanOrigin, RefusesAnOriginOutsideThe32BitRange) {
  // INT32_MIN+100 minus 8192 falls below INT32_MIN, so the plan is refused.
  EXPECT_EQ(plan(layoutOf({display(1, INT32_MIN + 100, 0, 1000, 1000)}), true, 8192), "none");
  // Right edge computed in 64 bits: beyond the range, refused rather than wrapped.
  EXPECT_EQ(plan(layoutOf({display(1, INT32_MAX - 10, 0, 1000, 1000)}), false, 8192), "none");
}

class PlacementFaultTest : public ::testing::Test {
protected:
  // The current layout adds display 9 at x 3200, which is display 2's right edge (1920+1280).
  DisplayLayout before = layoutOf({display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 1280, 1024)});
  DisplayLayout current =
      layoutOf({display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 1280, 1024), display(9, 3200, 0, 1600, 900)});
  bool modeOk = true;
  // The new display's expected id 9, origin (3200,0) and size 1600x900 appear here, and 1 matches
  // the main id the tests pass. The lambda captures this, so a test can make the mode check fail
  // by clearing modeOk.
  PlacementCheck check{&before, 1, 9, {3200, 0}, 1600, 900, [this] { return modeOk; }};
};

// An unchanged current layout with main 1 gives nullptr.
TEST_F(PlacementFaultTest, CleanArrangementHasNoFault) { EXPECT_EQ(placementFault(check, current, 1), nullptr); }

TEST_F(PlacementFaultTest, EachReason) {
  struct Case {
    const char* reason;
    void (*spoil)(DisplayLayout&, bool&);
    uint32_t main;
  };
  // Each case changes one thing. The first case passes main 2 without touching the layout. The
  // others keep main 1 and spoil a copy of current through the lambda.
  const Case cases[] = {
      {"主屏变了", [](DisplayLayout&, bool&) {}, 2},
      {"显示器数量变了", [](DisplayLayout& c, bool&) { c.displayCount = 2; }, 1},
      {"原来的显示器换了", [](DisplayLayout& c, bool&) { c.entries[1].uuid[3] = 7; }, 1},
      {"原来的显示器换了", [](DisplayLayout& c, bool&) { c.entries[1].displayID = 5; }, 1},
      {"原来的显示器挪了位置", [](DisplayLayout& c, bool&) { c.entries[1].y = 10; }, 1},
      {"原来的显示器分辨率变了", [](DisplayLayout& c, bool&) { c.entries[0].width = 1440; }, 1},
      {"原来的显示器镜像变了", [](DisplayLayout& c, bool&) { c.entries[1].isInMirrorSet = true; }, 1},
      {"新屏不在线", [](DisplayLayout& c, bool&) { c.entries[2].isActive = false; }, 1},
      {"新屏不在线", [](DisplayLayout& c, bool&) { c.entries[2].displayID = 10; }, 1},
      {"新屏在镜像", [](DisplayLayout& c, bool&) { c.entries[2].mirrorOf = 1; }, 1},
      {"新屏的位置或大小不对", [](DisplayLayout& c, bool&) { c.entries[2].x = 3199; }, 1},
      {"新屏的位置或大小不对", [](DisplayLayout& c, bool&) { c.entries[2].height = 901; }, 1},
      {"新屏的位置或大小不对", [](DisplayLayout&, bool& mode) { mode = false; }, 1},
  };
  for (const Case& c : cases) {
    DisplayLayout spoilt = current;
    // The fixture's callback reads modeOk, so it is reset before each case; the last case clears
    // it.
    modeOk = true;
    c.spoil(spoilt, modeOk);
    const char* fault = placementFault(check, spoilt, c.main);
    // ASSERT ends the test at the first case with no fault and prints that case's reason text.
    ASSERT_NE(fault, nullptr) << c.reason;
    EXPECT_STREQ(fault, c.reason);
  }
}

TEST_F(PlacementFaultTest, MainAndActiveOfOldDisplaysAreNotCompared) {
  // Marking an old display as main or inactive must not count as a change.
  current.entries[1].isMain = true;
  current.entries[1].isActive = false;
  EXPECT_EQ(placementFault(check, current, 1), nullptr);
}

TEST_F(PlacementFaultTest, OrderOfEntriesDoesNotMatter) {
  // Moving the new display to the front still gives no fault, so entries are not matched by their
  // position.
  std::swap(current.entries[0], current.entries[2]);
  EXPECT_EQ(placementFault(check, current, 1), nullptr);
}

}  // namespace

namespace {

// A failure resets the run of clean passes. Only the third clean pass after it returns true.
TEST(VerificationTally, ThreeCleanPassesInARow) {
  VerificationTally t;
  EXPECT_FALSE(t.record(nullptr));
  EXPECT_FALSE(t.record(nullptr));
  EXPECT_FALSE(t.record("新屏不在线"));  // resets the count
  EXPECT_FALSE(t.record(nullptr));
  EXPECT_FALSE(t.record(nullptr));
  EXPECT_STREQ(t.reason, "新屏不在线");  // clean passes keep the last failure's reason
  EXPECT_TRUE(t.record(nullptr));
}

TEST(VerificationTally, ReasonWithoutAnyFailedPass) {
  VerificationTally t;
  t.record(nullptr);
  // With no failure recorded, the reason is the tally's default text.
  EXPECT_STREQ(t.reason, "排列一直没稳定下来");
}

}  // namespace
