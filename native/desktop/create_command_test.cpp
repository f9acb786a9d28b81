#include "create_command.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "CoreGraphics/display_services.h"
#include "CoreGraphics/virtual_display_classes.h"
#include "destroy_command.h"
#include "our_displays.h"
#include "simulation/manual_clock.h"
#include "simulation/recorded_calls.h"
#include "simulation/world.h"
#include "testing/command_fixture.h"
#include "testing/poll_until.h"
#include "testing/pump_counter.h"
#include "wait_loop.h"

namespace {

using platform::world;

const char* const kArgsMessage =
    "INVALID_ARGS create 要 width（320–8192）、height（240–8192）；name 是不超过 100 字的字符串；"
    "hidpi、keepAwake 是 true / false";
const char* const kNoAPI = "API_UNAVAILABLE 这台 Mac 的系统建不了虚拟屏（没有 CGVirtualDisplay）";

std::string repeat(const char* unit, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

class CreateTest : public CommandTest {};

TEST_F(CreateTest, ArgumentsAreCheckedFirst) {
  // Without the private classes a request that passes the argument check stops at the API check.
  load(R"({"privateApi": {"missingClasses": ["CGVirtualDisplay"]}})");
  const JSONValue good = {{"width", 1024}, {"height", 768}};
  auto with = [&](const char* key, const JSONValue& value) { return outcomeWith("create", good, key, value); };
  for (JSONValue bad : {JSONValue(319), JSONValue(8193), JSONValue(320.5), JSONValue("1024"), JSONValue(true),
                        JSONValue(nullptr), kAbsent}) {
    EXPECT_EQ(with("width", bad), kArgsMessage) << bad;
  }
  for (JSONValue bad : {JSONValue(239), JSONValue(8193), kAbsent}) EXPECT_EQ(with("height", bad), kArgsMessage);
  for (JSONValue bad : {JSONValue(5), JSONValue(repeat("工", 101)), JSONValue(repeat("a", 99) + "😀")}) {
    EXPECT_EQ(with("name", bad), kArgsMessage);
  }
  EXPECT_EQ(with("hidpi", 1), kArgsMessage);
  EXPECT_EQ(with("keepAwake", "yes"), kArgsMessage);

  for (JSONValue fine : {JSONValue(320), JSONValue(8192), JSONValue(1024.0), JSONValue(1e3)}) {
    EXPECT_EQ(with("width", fine), kNoAPI) << fine;
  }
  for (JSONValue fine : {JSONValue(240), JSONValue(8192)}) EXPECT_EQ(with("height", fine), kNoAPI);
  for (JSONValue fine :
       {JSONValue(nullptr), JSONValue(""), JSONValue(repeat("工", 100)), JSONValue(repeat("a", 98) + "😀")}) {
    EXPECT_EQ(with("name", fine), kNoAPI);
  }
  EXPECT_EQ(with("hidpi", nullptr), kNoAPI);
  EXPECT_EQ(with("keepAwake", false), kNoAPI);
}

TEST_F(CreateTest, PlacesTheDisplayRightOfTheRightmostAndAnswers) {
  uint32_t id = create({{"width", 1280}, {"height", 720}});
  ASSERT_NE(id, 0u);
  EXPECT_EQ(origin(id).x, 3360);  // right edge of display 2
  EXPECT_EQ(origin(id).y, -100);  // top-aligned with it
  EXPECT_EQ(serialOf(id), kSerialBase + 1);
  EXPECT_TRUE(gAwake.count(id));  // keepAwake defaults to true
  EXPECT_EQ(heldAssertions("PreventUserIdleSystemSleep"), 1);
  EXPECT_EQ(heldAssertions("PreventUserIdleDisplaySleep"), 1);
  EXPECT_EQ(origin(2).x, 1440);
}

TEST_F(CreateTest, HiDPIDisplayWithTheDockOnTheRightGoesLeftOfTheLeftmost) {
  load(R"({"dock": {"orientation": "right"}})");
  JSONValue answer = run("create", {{"width", 800}, {"height", 600}, {"hidpi", true}, {"keepAwake", false}});
  ASSERT_EQ(outcome(answer), "ok");
  EXPECT_EQ(answer["data"]["bounds"], JSONValue({{"x", -800}, {"y", 0}, {"width", 800}, {"height", 600}}));
  EXPECT_EQ(answer["data"]["scale"], 2.0);
  EXPECT_TRUE(gAwake.empty());
  EXPECT_EQ(heldAssertions("PreventUserIdleSystemSleep"), 0);
}

TEST_F(CreateTest, ClassLimitsAnswerInvalidArgsWithTheClassText) {
  const char* tooBig =
      "INVALID_ARGS Choose a desktop resolution of at least 320 × 240 and no more than 32 million physical pixels.";
  EXPECT_EQ(outcome(run("create", {{"width", 4097}, {"height", 600}, {"hidpi", true}})), tooBig);
  EXPECT_EQ(outcome(run("create", {{"width", 8192}, {"height", 8192}})), tooBig);
  EXPECT_TRUE(gOurs.empty());
}

TEST_F(CreateTest, ClassFailuresMapToCreateFailed) {
  load(R"({"faults": {"windowServerDeclines": true}})");
  EXPECT_EQ(
      outcome(run("create", {{"width", 1024}, {"height", 768}})),
      "CREATE_FAILED WindowServer declined the virtual display. It may need an unlocked graphical login session.");
  EXPECT_TRUE(gOurs.empty());
  EXPECT_EQ(heldAssertions("PreventUserIdleSystemSleep"), 0);
}

TEST_F(CreateTest, FifthDisplayIsRefusedAndSerialsAreReused) {
  uint32_t ids[4];
  for (uint32_t& id : ids) id = create({{"width", 640}, {"height", 480}, {"keepAwake", false}});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(serialOf(ids[i]), kSerialBase + 1 + i);
  EXPECT_EQ(outcome(run("create", {{"width", 100}, {"height", 480}})), kArgsMessage);
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})), "CREATE_FAILED 已经建了 4 块屏");

  EXPECT_EQ(outcome(run("destroy", {{"displayId", ids[0]}})), "ok");
  uint32_t again = create({{"width", 640}, {"height", 480}});
  EXPECT_EQ(serialOf(again), kSerialBase + 1);  // the lowest free one, though +2 is in use
}

TEST_F(CreateTest, KeepAwakeIsHeldOnceAndReleasedWithTheLastDisplayThatAskedForIt) {
  uint32_t a = create({{"width", 640}, {"height", 480}});
  uint32_t b = create({{"width", 640}, {"height", 480}, {"keepAwake", nullptr}});
  uint32_t c = create({{"width", 640}, {"height", 480}, {"keepAwake", false}});
  EXPECT_EQ(heldAssertions("PreventUserIdleSystemSleep"), 1);
  EXPECT_EQ(heldAssertions("PreventUserIdleDisplaySleep"), 1);
  EXPECT_EQ(outcome(run("destroy", {{"displayId", a}})), "ok");
  EXPECT_EQ(heldAssertions("PreventUserIdleSystemSleep"), 1);
  EXPECT_EQ(outcome(run("destroy", {{"displayId", b}})), "ok");
  EXPECT_EQ(heldAssertions("PreventUserIdleSystemSleep"), 0);
  EXPECT_EQ(heldAssertions("PreventUserIdleDisplaySleep"), 0);
  EXPECT_TRUE(gOurs.count(c));
}

TEST_F(CreateTest, ArrangementThatKeepsChangingIsRefusedBeforeAnythingIsMade) {
  load(R"({"faults": {"restless": {"display": 2, "periodMs": 0}}})");
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})),
            "TOPOLOGY_CHANGED 显示器排列还在变，等它稳定了再试");
  EXPECT_TRUE(gOurs.empty());
  EXPECT_EQ(platform::liveVirtualDisplayObjects(), 0);
}

TEST_F(CreateTest, DisplayThatNeverAppearsTimesOutAndIsAbandoned) {
  load(R"({"faults": {"neverAppear": true}})");
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})), "TIMEOUT 虚拟屏 4 秒内没有出现");
  EXPECT_TRUE(gOurs.empty());
  EXPECT_TRUE(gSerials.empty());
  EXPECT_TRUE(gAwake.empty());
  EXPECT_EQ(heldAssertions("PreventUserIdleSystemSleep"), 0);
  EXPECT_EQ(platform::liveVirtualDisplayObjects(), 0);
}

TEST_F(CreateTest, QuitDuringTheAppearanceWaitAbandons) {
  // The appearance is due on a clock that nothing moves: however late the quit comes, the display
  // has not appeared yet (the create's own wait, 4 s on the real clock, is the only bound).
  platform::ManualClock clock;
  // The quit comes once the display has been made, so inside the wait for it to appear.
  PumpCounter counter;
  auto pumpsAtQuit = std::make_shared<int>(-1);
  std::thread quitter([&counter, pumpsAtQuit] {
    if (!pollUntil([] {
          std::lock_guard lock(world().mutex());
          return world().find(16) != nullptr;
        }))
      return;
    dispatch_async(dispatch_get_main_queue(), [&counter, pumpsAtQuit] {
      gQuit = true;
      *pumpsAtQuit = counter.pumps();
    });
  });
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})), "CREATE_FAILED 要退出了，没建完");
  const int pumpsAtAnswer = counter.pumps();
  quitter.join();
  pump(0.01);  // a quit that came too late for the create goes with this test
  ASSERT_GE(*pumpsAtQuit, 0);
  // The wait stops after the pump in which the quit came (which may have taken its event just
  // after it), and giving up a display that has not appeared pumps no more.
  EXPECT_LE(pumpsAtAnswer - *pumpsAtQuit, 1);
  EXPECT_TRUE(gOurs.empty());
  EXPECT_EQ(platform::liveVirtualDisplayObjects(), 0);
}

TEST_F(CreateTest, FailedTransactionAbandonsAndPutsTheOriginsBack) {
  // Display 2 moves once the new display is there; only the create's own transaction fails, so the
  // restore after it can put display 2 back.
  load(R"({"faults": {"configure": {"step": "origin", "error": 1001, "times": 1}},
           "events": [{"after": "appear", "display": 2, "x": 1440, "y": 0}]})");
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})), "TOPOLOGY_CHANGED 排不了显示器（CGError 1001）");
  EXPECT_TRUE(gOurs.empty());
  EXPECT_EQ(origin(2).x, 1440);
  EXPECT_EQ(origin(2).y, -100);
}

TEST_F(CreateTest, NoActiveNonMirroringDisplayToLeanOn) {
  load(R"({"displays": [{"id": 1, "active": false, "modes": [{"width": 1440, "height": 900}]},
                        {"id": 2, "mirrorOf": 1, "bounds": {"x": 0}, "modes": [{"width": 1440, "height": 900}]}]})");
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})), "TOPOLOGY_CHANGED 找不到可以靠着放的显示器");
  EXPECT_TRUE(gOurs.empty());
}

TEST_F(CreateTest, AppearedInAnotherModeItIsSwitchedToTheWantedOne) {
  // The new display (id 16) shows up at twice the pixels; its 60 Hz mode of the wanted size is taken.
  load(R"({"events": [{"after": "appear", "display": 16, "mode": 0, "modes": [
             {"width": 640, "height": 480, "pixelWidth": 1280, "pixelHeight": 960},
             {"width": 640, "height": 480, "refreshRate": 50},
             {"width": 640, "height": 480, "refreshRate": 60}]}]})");
  JSONValue answer = run("create", {{"width", 640}, {"height", 480}});
  ASSERT_EQ(outcome(answer), "ok");
  EXPECT_EQ(answer["data"]["displayId"], 16);
  CGDisplayModeRef mode = CGDisplayCopyDisplayMode(16);
  ASSERT_TRUE(mode);
  EXPECT_EQ(CGDisplayModeGetPixelWidth(mode), 640u);
  EXPECT_EQ(CGDisplayModeGetRefreshRate(mode), 60);
}

TEST_F(CreateTest, NoModeOfTheWantedSizeAbandons) {
  load(R"({"events": [{"after": "appear", "display": 16, "mode": 0, "modes": [
             {"width": 640, "height": 480, "pixelWidth": 1280, "pixelHeight": 960}]}]})");
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})), "CREATE_FAILED 系统没给虚拟屏要的分辨率");
  EXPECT_TRUE(gOurs.empty());
}

TEST_F(CreateTest, VerificationFailureNamesTheLastReason) {
  // macOS nudges the new display away from where it was put: never three clean passes.
  load(R"({"faults": {"nudge": {"x": 0, "y": 7}}})");
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})),
            "TOPOLOGY_CHANGED 显示器排列不对，已撤掉虚拟屏：新屏的位置或大小不对");
  EXPECT_TRUE(gOurs.empty());
  EXPECT_EQ(heldAssertions("PreventUserIdleSystemSleep"), 0);
}

TEST_F(CreateTest, DisplayMovedByTheUserAfterTheSnapshotFailsVerification) {
  load(R"({"events": [{"after": "configure", "display": 2, "x": 1440, "y": 0}]})");
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})),
            "TOPOLOGY_CHANGED 显示器排列不对，已撤掉虚拟屏：原来的显示器挪了位置");
  EXPECT_TRUE(gOurs.empty());
  // The restore puts the moved display back where the snapshot had it.
  EXPECT_EQ(origin(2).y, -100);
}

// Armed by a test: once a transaction has moved the new display (16), quits from the main queue, as
// a termination signal would, and takes back the nudge of 3 points that macOS gave it.
std::atomic<bool> gQuitWhenPlaced{false};
void quitWhenPlaced(CGDirectDisplayID id, CGDisplayChangeSummaryFlags flags, void*) {
  if (id != 16 || !(flags & kCGDisplayMovedFlag) || !gQuitWhenPlaced.exchange(false)) return;
  dispatch_async(dispatch_get_main_queue(), [] {
    gQuit = true;
    std::lock_guard lock(world().mutex());
    world().faults.nudgeX = 0;
    if (platform::SimDisplay* d = world().find(16)) d->bounds.origin.x -= 3;
  });
}

TEST_F(CreateTest, QuitDuringVerificationAnswersTheQuitMessage) {
  // No pass is clean until the quit comes; from then on every pass is, so a verification that
  // went on past the quit would succeed.
  load(R"({"faults": {"nudge": {"x": 3, "y": 0}}})");
  gQuitWhenPlaced = true;
  CGDisplayRegisterReconfigurationCallback(quitWhenPlaced, nullptr);
  EXPECT_EQ(outcome(run("create", {{"width", 640}, {"height", 480}})), "CREATE_FAILED 要退出了，没建完");
  CGDisplayRemoveReconfigurationCallback(quitWhenPlaced, nullptr);
  EXPECT_FALSE(gQuitWhenPlaced);  // the quit came
  EXPECT_TRUE(gOurs.empty());
}

TEST_F(CreateTest, SuccessSpendsAtLeastHalfASecondLettingTheArrangementSettle) {
  // Two stability waits and three verification passes, each with 0.1 s of pumping.
  auto start = std::chrono::steady_clock::now();
  create({{"width", 640}, {"height", 480}});
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
}

TEST_F(CreateTest, TiesGoToTheDisplayTheSystemListsFirst) {
  // Both right edges are at 1440; the system lists the main display first, so it is the anchor.
  load(R"({"displays": [
    {"id": 2, "bounds": {"x": 0, "y": 900}, "modes": [{"width": 1440, "height": 900}]},
    {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900}]}]})");
  uint32_t id = create({{"width", 640}, {"height", 480}});
  ASSERT_NE(id, 0u);
  EXPECT_EQ(origin(id).x, 1440);
  EXPECT_EQ(origin(id).y, 0);
}

TEST_F(CreateTest, ADisplayHasAppearedOnlyWhenActiveWithACurrentMode) {
  load(R"({"displays": [
    {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900}]},
    {"id": 2, "bounds": {"x": 1440, "y": 0, "width": 800, "height": 600}, "currentMode": null},
    {"id": 3, "active": false, "modes": [{"width": 800, "height": 600}]}]})");
  struct Case {
    uint32_t display;
    bool appeared;
  } cases[] = {{1, true}, {2, false}, {3, false}, {99, false}};
  for (const auto& c : cases) EXPECT_EQ(displayAppeared(c.display), c.appeared) << c.display;
  load(R"({"faults": {"activeList": true}})");
  EXPECT_FALSE(displayAppeared(1));  // an unreadable list: not there yet
}

}  // namespace
