/*
 * Exercises the display functions end to end against worlds built from JSON. Each test resets the
 * shared world first, because every call reads that one global state. kTwoDisplays gives a main
 * Retina display, a second display with near-equal and duplicate modes, and an online but inactive
 * mirror. Notes gathers reconfiguration callbacks under its own mutex and polls for them, because
 * they arrive from the world's queue. Later tests cover configuration transactions, injected
 * faults, timed virtual displays on a manual clock, the display-count limit and private classes
 * the world can withhold.
 */
#include "CoreGraphics/display_services.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "CoreGraphics/display_config.h"
#include "CoreGraphics/virtual_display_classes.h"
#include "Foundation/foundation.h"
#include "simulation/manual_clock.h"
#include "simulation/recorded_calls.h"
#include "simulation/world.h"
#include "stand_in_only.h"
#include "testing/poll_until.h"

namespace {

using nlohmann::json;
using platform::world;

// Display 1 is main with a mode of 2 pixels per point. Display 2 has no UUID, sits right of 1, and
// has a duplicate low-resolution mode that is hidden by default. Display 3 is online but inactive,
// mirrors 1 and has no current mode. The delays drive the virtual display test.
const char* const kTwoDisplays = R"({
  "displays": [
    {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900, "pixelWidth": 2880, "pixelHeight": 1800}]},
    {"id": 2, "uuid": null, "bounds": {"x": 1440, "y": 0},
     "modes": [{"width": 1920, "height": 1080, "refreshRate": 59.94},
               {"width": 1920, "height": 1080, "refreshRate": 60},
               {"width": 1280, "height": 720, "duplicate": true}]},
    {"id": 3, "active": false, "online": true, "mirrorOf": 1, "currentMode": null}],
  "delays": {"appearMs": 60, "vanishMs": 40}
})";

struct Notes {
  std::mutex m;
  std::vector<std::pair<CGDirectDisplayID, uint32_t>> seen;
  // This flag starts true and is only ever set false, so a single callback on the main thread
  // fails the check.
  std::atomic<bool> offMain{true};
  // Matches CGDisplayReconfigurationCallBack, and user is the Notes object registered with it.
  static void record(CGDirectDisplayID id, CGDisplayChangeSummaryFlags flags, void* user) {
    auto* n = static_cast<Notes*>(user);
    if (NSThread::isMainThread()) n->offMain = false;
    std::lock_guard lock(n->m);
    n->seen.emplace_back(id, flags);
  }
  // True once any note for id has flag among its bits. One note can carry several flags, hence the
  // bit test rather than equality.
  bool waitFor(CGDisplayChangeSummaryFlags flag, CGDirectDisplayID id) {
    return pollUntil([&] {
      std::lock_guard lock(m);
      for (auto& [d, f] : seen)
        if (d == id && (f & flag)) return true;
      return false;
    });
  }
};

// On error, n stays 0 and the result is empty, while the EXPECT marks the test failed.
std::vector<CGDirectDisplayID> list(bool active) {
  CGDirectDisplayID ids[32];
  CGDisplayCount n = 0;
  EXPECT_EQ((active ? CGGetActiveDisplayList : CGGetOnlineDisplayList)(32, ids, &n), kCGErrorSuccess);
  return {ids, ids + n};
}

TEST(DisplayServices, ListsQueriesModesAndUUIDs) {
  world().reset(json::parse(kTwoDisplays));
  // The online list includes inactive display 3, and the active list drops it.
  EXPECT_EQ(list(false), (std::vector<CGDirectDisplayID>{1, 2, 3}));
  EXPECT_EQ(list(true), (std::vector<CGDirectDisplayID>{1, 2}));
  CGDirectDisplayID one;
  CGDisplayCount n;
  // With one slot, n is 1, the number written, not the three online displays.
  EXPECT_EQ(CGGetOnlineDisplayList(1, &one, &n), kCGErrorSuccess);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(CGMainDisplayID(), 1u);
  EXPECT_TRUE(CGDisplayIsMain(1));
  EXPECT_EQ(CGDisplayBounds(2).size.width, 1920);
  EXPECT_EQ(CGDisplayMirrorsDisplay(3), 1u);
  EXPECT_TRUE(CGDisplayIsInMirrorSet(3));
  EXPECT_FALSE(CGDisplayCopyDisplayMode(3));
  EXPECT_TRUE(CGDisplayCreateUUIDFromDisplayID(1));
  EXPECT_FALSE(CGDisplayCreateUUIDFromDisplayID(2));
  auto mode = CGDisplayCopyDisplayMode(1);
  // 2880 pixels over 1440 points gives a scale of 2.
  EXPECT_EQ(CGDisplayModeGetPixelWidth(mode) / CGDisplayModeGetWidth(mode), 2u);
  // Null options hide the duplicate 1280x720 mode and leave the two 1920x1080 modes. The option
  // brings the duplicate back.
  EXPECT_EQ(CGDisplayCopyAllDisplayModes(2, nullptr)->size(), 2u);
  EXPECT_EQ(CGDisplayCopyAllDisplayModes(2, {{kCGDisplayShowDuplicateLowResolutionModes, true}})->size(), 3u);
  // Unknown id 99 gives nullopt, not an empty list.
  EXPECT_FALSE(CGDisplayCopyAllDisplayModes(99, nullptr));
  auto screens = NSScreen::screens();
  // Display 3 is inactive, so there are two screens.
  ASSERT_EQ(screens.size(), 2u);
  EXPECT_EQ(screens[1]->deviceDescription()["NSScreenNumber"], 2);
  // Display 2's JSON gives no name, so this name comes from the world.
  EXPECT_EQ(screens[1]->localizedName(), "Display 2");

  // Only the online-list fault is set, so the active list, whose own fault is off, still succeeds.
  world().reset(json{{"faults", {{"onlineList", true}}}});
  EXPECT_EQ(CGGetOnlineDisplayList(32, &one, &n), kCGErrorFailure);
  EXPECT_EQ(CGGetActiveDisplayList(32, &one, &n), kCGErrorSuccess);
}

// Display 7 is main but third in the world, and both lists must still begin with it and keep the
// others in world order.
TEST(DisplayServices, ListsBeginWithTheMainDisplayWhereverTheWorldHasIt) {
  world().reset(json::parse(R"({"displays": [
    {"id": 5, "bounds": {"x": -800, "y": 0}, "modes": [{"width": 800, "height": 600}]},
    {"id": 6, "active": false, "modes": [{"width": 800, "height": 600}]},
    {"id": 7, "main": true, "modes": [{"width": 1440, "height": 900}]},
    {"id": 8, "bounds": {"x": 1440, "y": 0}, "modes": [{"width": 800, "height": 600}]}]})"));
  EXPECT_EQ(list(true), (std::vector<CGDirectDisplayID>{7, 5, 8}));
  // The online list adds inactive display 6 in its world position.
  EXPECT_EQ(list(false), (std::vector<CGDirectDisplayID>{7, 5, 6, 8}));
  auto screens = NSScreen::screens();
  ASSERT_EQ(screens.size(), 3u);
  EXPECT_EQ(screens[0]->deviceDescription()["NSScreenNumber"], 7);
  // A transaction that puts display 8 at the origin makes it the main one, and first.
  CGDisplayConfigRef config;
  ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
  ASSERT_EQ(CGConfigureDisplayOrigin(config, 8, 0, 0), kCGErrorSuccess);
  // Display 7 is given room at -1440, its own width left of the new origin.
  ASSERT_EQ(CGConfigureDisplayOrigin(config, 7, -1440, 0), kCGErrorSuccess);
  ASSERT_EQ(CGCompleteDisplayConfiguration(config, kCGConfigureForSession), kCGErrorSuccess);
  EXPECT_EQ(CGMainDisplayID(), 8u);
  // Display 6 is inactive, so the list is the new main display 8 first, then 5 and 7 in world
  // order.
  EXPECT_EQ(list(true), (std::vector<CGDirectDisplayID>{8, 5, 7}));
  // Resets to an empty description so the changed main display does not carry over.
  world().reset(json::object());
}

// Cancel discards staged changes, complete applies every staged step together, and moving the main
// display shifts everything by the same amount.
TEST(DisplayServices, TransactionsApplyAllOrNothingAndKeepTheMainDisplayAtTheOrigin) {
  world().reset(json::parse(kTwoDisplays));
  Notes notes;
  CGDisplayRegisterReconfigurationCallback(&Notes::record, &notes);

  CGDisplayConfigRef config;
  ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
  EXPECT_EQ(CGConfigureDisplayOrigin(config, 2, -1920, -100), kCGErrorSuccess);
  // A bad id fails only that call. The cancel that follows still drops the valid staged move, so
  // display 2 stays at 1440.
  EXPECT_EQ(CGConfigureDisplayOrigin(config, 99, 0, 0), kCGErrorIllegalArgument);
  EXPECT_EQ(CGCancelDisplayConfiguration(config), kCGErrorSuccess);
  EXPECT_EQ(CGDisplayBounds(2).origin.x, 1440);

  // modes[1] is the 60 Hz 1920x1080 mode, listed after the 59.94 Hz one.
  auto modes = *CGDisplayCopyAllDisplayModes(2, nullptr);
  ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
  EXPECT_EQ(CGConfigureDisplayWithDisplayMode(config, 2, modes[1], nullptr), kCGErrorSuccess);
  // Mirroring of 0 ends display 3's mirror of display 1.
  EXPECT_EQ(CGConfigureDisplayMirrorOfDisplay(config, 3, 0), kCGErrorSuccess);
  EXPECT_EQ(CGConfigureDisplayOrigin(config, 1, 10, 10), kCGErrorSuccess);  // main moved: all follow
  // Display 2 is staged at -1910,10. After everything shifts by -10,-10 to put display 1 back at
  // the origin, display 2 lands at -1920,0.
  EXPECT_EQ(CGConfigureDisplayOrigin(config, 2, -1910, 10), kCGErrorSuccess);
  EXPECT_EQ(CGCompleteDisplayConfiguration(config, kCGConfigureForSession), kCGErrorSuccess);
  EXPECT_EQ(CGDisplayBounds(1).origin.x, 0);
  EXPECT_EQ(CGDisplayBounds(2).origin.x, -1920);
  EXPECT_EQ(CGDisplayBounds(2).origin.y, 0);
  EXPECT_EQ(CGDisplayModeGetRefreshRate(CGDisplayCopyDisplayMode(2)), 60);
  EXPECT_EQ(CGDisplayMirrorsDisplay(3), 0u);
  // The world records the option of each completed transaction.
  EXPECT_EQ(platform::completedConfigurations().back(), kCGConfigureForSession);
  // Callbacks arrive asynchronously, so the test waits for them. The begin notification is a
  // separate note for the same display.
  EXPECT_TRUE(notes.waitFor(kCGDisplayMovedFlag, 2));
  EXPECT_TRUE(notes.waitFor(kCGDisplayBeginConfigurationFlag, 2));
  EXPECT_TRUE(notes.offMain);

  // Another display put at the origin becomes the main one.
  ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
  // These return values are unchecked; only the complete call's result is tested.
  CGConfigureDisplayOrigin(config, 1, 1920, 0);
  CGConfigureDisplayOrigin(config, 2, 0, 0);
  EXPECT_EQ(CGCompleteDisplayConfiguration(config, kCGConfigureForSession), kCGErrorSuccess);
  EXPECT_EQ(CGMainDisplayID(), 2u);
  EXPECT_TRUE(notes.waitFor(kCGDisplaySetMainFlag, 2));
  // Unregister before notes leaves scope, because its address is what the world passes back.
  CGDisplayRemoveReconfigurationCallback(&Notes::record, &notes);
}

TEST(DisplayServices, InjectedConfigurationErrorsChangeNothing) {
  auto desc = json::parse(kTwoDisplays);
  // "times" set to 1 limits the complete-step fault with error 1004 to a single use.
  desc["faults"] = {{"configure", {{"step", "complete"}, {"error", 1004}, {"times", 1}}}};
  world().reset(desc);
  CGDisplayConfigRef config;
  ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);
  CGConfigureDisplayOrigin(config, 2, 5000, 0);
  EXPECT_EQ(CGCompleteDisplayConfiguration(config, kCGConfigureForSession), kCGErrorCannotComplete);
  EXPECT_EQ(CGDisplayBounds(2).origin.x, 1440);
  ASSERT_EQ(CGBeginDisplayConfiguration(&config), kCGErrorSuccess);  // only once
  CGConfigureDisplayOrigin(config, 2, 5000, 0);
  EXPECT_EQ(CGCompleteDisplayConfiguration(config, kCGConfigureForSession), kCGErrorSuccess);
  EXPECT_EQ(CGDisplayBounds(2).origin.x, 5000);
}

TEST(DisplayServices, VirtualDisplayAppearsLaterAndVanishesLaterAfterRelease) {
  // The delays count on a clock the test moves, and after each move the world's queues have run
  // what fell due: "not yet" holds however slowly the test runs. Notifications wait for the clock
  // too (notifyMs is 0): each goes out at the move after its change.
  platform::ManualClock clock;
  // Each step advances the clock and then runs whatever fell due, so checks right after a step see
  // exactly the state at that time.
  auto moveOn = [&](int ms) {
    clock.advance(std::chrono::milliseconds(ms));
    world().drainQueues();
  };
  world().reset(json::parse(kTwoDisplays));
  Notes notes;
  CGDisplayRegisterReconfigurationCallback(&Notes::record, &notes);
  // A maximum of 3840x2160 bounds the HiDPI mode below: 1920x1080 at scale 2 is exactly 3840x2160.
  auto desc = platform::lookUpClass<CGVirtualDisplayDescriptor>("CGVirtualDisplayDescriptor")->alloc()->init();
  desc->setMaxPixelsWide(3840);
  desc->setMaxPixelsHigh(2160);
  desc->setVendorID(505);
  desc->setProductID(0x5644);
  auto display = platform::lookUpClass<CGVirtualDisplay>("CGVirtualDisplay")->alloc()->initWithDescriptor(desc);
  ASSERT_TRUE(display);
  CGDirectDisplayID id = display->displayID();
  EXPECT_NE(id, 0u);
  auto mode =
      platform::lookUpClass<CGVirtualDisplayMode>("CGVirtualDisplayMode")->alloc()->initWithWidth(1920, 1080, 60);
  auto settings = platform::lookUpClass<CGVirtualDisplaySettings>("CGVirtualDisplaySettings")->alloc()->init();
  settings->setHiDPI(1);
  settings->setModes({mode});
  // Applying succeeds at once, but the display stays offline until appearMs (60) has passed.
  EXPECT_TRUE(display->applySettings(settings));
  EXPECT_FALSE(CGDisplayIsOnline(id));
  moveOn(59);
  EXPECT_FALSE(CGDisplayIsOnline(id));
  // The sixtieth millisecond brings the display online.
  moveOn(1);
  ASSERT_TRUE(CGDisplayIsOnline(id));
  moveOn(0);
  ASSERT_TRUE(notes.waitFor(kCGDisplayAddFlag, id));
  EXPECT_TRUE(CGDisplayIsActive(id));
  // HiDPI doubles the 1920-point mode to 3840 pixels.
  EXPECT_EQ(CGDisplayModeGetPixelWidth(CGDisplayCopyDisplayMode(id)), 3840u);
  // Display 2 ends at 1440 + 1920, which is the right edge of the rightmost display.
  EXPECT_EQ(CGDisplayBounds(id).origin.x, 1440 + 1920);  // beside the rightmost display
  // The function is found by name through dlsymDefault and cast to its signature.
  auto isVirtual = reinterpret_cast<uint32_t (*)(CGDirectDisplayID)>(platform::dlsymDefault("CGDisplayIsVirtual"));
  ASSERT_TRUE(isVirtual);
  EXPECT_TRUE(isVirtual(id));
  EXPECT_FALSE(isVirtual(1));
  // Dropping the only reference releases the display, but it stays online until vanishMs (40) has
  // passed.
  display.reset();
  EXPECT_TRUE(CGDisplayIsOnline(id));
  moveOn(39);
  EXPECT_TRUE(CGDisplayIsOnline(id));
  moveOn(1);
  EXPECT_FALSE(CGDisplayIsOnline(id));
  moveOn(0);
  ASSERT_TRUE(notes.waitFor(kCGDisplayRemoveFlag, id));
  CGDisplayRemoveReconfigurationCallback(&Notes::record, &notes);
}

// The world is filled to one below kMaxWorldDisplays, so exactly one virtual display fits.
TEST(DisplayServices, AFullWorldDeclinesAnotherVirtualDisplay) {
  json displays = json::array();
  for (size_t i = 1; i < platform::kMaxWorldDisplays; ++i)
    displays.push_back({{"id", i}, {"bounds", {{"x", 100 * (i - 1)}}}, {"modes", {{{"width", 100}, {"height", 100}}}}});
  world().reset({{"displays", displays}});
  auto desc = platform::lookUpClass<CGVirtualDisplayDescriptor>("CGVirtualDisplayDescriptor")->alloc()->init();
  auto cls = platform::lookUpClass<CGVirtualDisplay>("CGVirtualDisplay");
  auto last = cls->alloc()->initWithDescriptor(desc);
  ASSERT_TRUE(last);
  EXPECT_NE(last->displayID(), 0u);
  // The world is full now, so init returns null.
  EXPECT_FALSE(cls->alloc()->initWithDescriptor(desc));
  last.reset();  // never applied: gone at once, and there is room again
  EXPECT_TRUE(cls->alloc()->initWithDescriptor(desc));
}

// Classes, selectors and symbols the world withholds must act as absent.
TEST(DisplayServices, PrivateClassesFollowTheWorld) {
  world().reset(json{{"privateApi",
                      {{"missingClasses", {"CGVirtualDisplayMode"}},
                       {"missingSelectors", {"CGVirtualDisplay applySettings:"}},
                       {"optionalSelectors", false},
                       {"isVirtualSymbol", false}}}});
  EXPECT_FALSE(platform::lookUpClass<CGVirtualDisplayMode>("CGVirtualDisplayMode"));
  // Asking for a class under another class's name also returns null.
  EXPECT_FALSE(platform::lookUpClass<CGVirtualDisplay>("CGVirtualDisplayMode"));
  auto cls = platform::lookUpClass<CGVirtualDisplay>("CGVirtualDisplay");
  ASSERT_TRUE(cls);
  EXPECT_FALSE(cls->instancesRespondToSelector("applySettings:"));
  EXPECT_TRUE(cls->instancesRespondToSelector("displayID"));
  auto desc = platform::lookUpClass<CGVirtualDisplayDescriptor>("CGVirtualDisplayDescriptor")->alloc()->init();
  // setSerialNumber: is optional and optionalSelectors is false, so the descriptor does not
  // respond to it and calling it throws.
  EXPECT_FALSE(desc->respondsToSelector("setSerialNumber:"));
  EXPECT_THROW(desc->setSerialNumber(1), NSException);
  // With isVirtualSymbol false, the lookup of CGDisplayIsVirtual finds nothing.
  EXPECT_FALSE(platform::dlsymDefault("CGDisplayIsVirtual"));
}

}  // namespace
