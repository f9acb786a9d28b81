/*
 * Exercises VDVirtualDisplay against a world rebuilt per test through platform::world().reset from
 * JSON: displays, faults, gaps in the private API and delays. Each test calls createWithWidth or
 * destroy and checks the returned bool, the NSError code and description, the descriptor last
 * handed to the private classes, and whether displays come online or go. Displays appear and
 * vanish only after the configured delays, so tests pump the main run loop through waitUntilOnline
 * or settle instead of checking at once.
 */
#include "VDVirtualDisplay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "CoreGraphics/display_services.h"
#include "CoreGraphics/virtual_display_classes.h"
#include "Foundation/run_loop.h"
#include "simulation/recorded_calls.h"
#include "simulation/world.h"

namespace {

using nlohmann::json;
using platform::world;

// Reads at most 32 IDs, in the list's order, so comparing two snapshots with == also catches a
// reordering; if the call leaves n at 0 the vector is empty.
std::vector<CGDirectDisplayID> onlineIDs() {
  CGDirectDisplayID ids[32];
  CGDisplayCount n = 0;
  CGGetOnlineDisplayList(32, ids, &n);
  return {ids, ids + n};
}

class VirtualDisplayTest : public testing::Test {
protected:
  // Every test starts from a reset world in which displays take 20 ms to appear and to vanish, a
  // couple of the 10 ms run-loop slices used below.
  void SetUp() override { world().reset(json{{"delays", {{"appearMs", 20}, {"vanishMs", 20}}}}); }
  // reset replaces the whole configuration, so the delays that SetUp gave must be repeated next to
  // the faults.
  void useFaults(const json& faults) {
    world().reset(json{{"faults", faults}, {"delays", {{"appearMs", 20}, {"vanishMs", 20}}}});
  }
  // Gives appearances and removals that should not happen the time to show.
  static void settle() {
    // 20 slices of 10 ms run the loop for about 200 ms, ten times the usual 20 ms delay, so a
    // display wrongly added or removed has shown up before onlineIDs is read again.
    for (int i = 0; i < 20; ++i) NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.01));
  }
  // Runs the main run loop until the display is online (or offline), for at most 30 s.
  static bool waitUntilOnline(CGDirectDisplayID id, bool online = true) {
    // A steady clock keeps the 30 s limit unaffected by changes to the wall clock.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The online test is turned into a bool before the comparison, so the same loop waits for
    // either state.
    while ((CGDisplayIsOnline(id) != 0) != online) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // Short slices let events delivered through the main run loop happen between checks.
      NSRunLoop::currentRunLoop()->runUntilDate(NSDate::dateWithTimeIntervalSinceNow(0.01));
    }
    return true;
  }
};

// A serial number of 0 and init both give the default; a nonzero one is kept, and a fresh object
// holds no display.
TEST_F(VirtualDisplayTest, SerialNumbers) {
  EXPECT_EQ(VDVirtualDisplay::init()->serialNumber(), 0x56443101u);
  EXPECT_EQ(VDVirtualDisplay::initWithSerialNumber(0)->serialNumber(), 0x56443101u);
  EXPECT_EQ(VDVirtualDisplay::initWithSerialNumber(7)->serialNumber(), 7u);
  EXPECT_FALSE(VDVirtualDisplay::init()->isCreated());
}

// The cases sit on each edge: at least 320 × 240 points, at most 8192 pixels per side, and at most
// 8192 × 4096 = 33,554,432 pixels in all. 8192 × 4097 fails only the total; with hiDPI, 4096 ×
// 2049 points become 8192 × 4098 pixels and fail the same way, and 4097 points become 8194 pixels
// and fail the side.
TEST_F(VirtualDisplayTest, SizeLimits) {
  struct Case {
    uint64_t w, h;
    bool hiDPI, ok;
  } cases[] = {
      {320, 240, false, true},    {319, 240, false, false},  {320, 239, false, false}, {8192, 4096, false, true},
      {8192, 4097, false, false}, {8193, 240, false, false}, {4096, 2048, true, true}, {4096, 2049, true, false},
      {4097, 240, true, false},   {4096, 4096, true, false},
  };
  for (const auto& c : cases) {
    auto display = VDVirtualDisplay::init();
    NSErrorRef error;
    EXPECT_EQ(display->createWithWidth(c.w, c.h, c.hiDPI, std::nullopt, &error), c.ok) << c.w << "x" << c.h;
    if (!c.ok) {
      ASSERT_TRUE(error);
      // Every size failure uses code 4 and one description, whichever limit was crossed.
      EXPECT_EQ(error->code, 4);
      EXPECT_EQ(error->domain, VDVirtualDisplayErrorDomain);
      EXPECT_EQ(error->localizedDescription,
                "Choose a desktop resolution of at least 320 × 240 and no more than 32 million physical pixels.");
    } else {
      EXPECT_FALSE(error);
      EXPECT_TRUE(display->isCreated());
      // Releases the display, so displays from passing cases do not pile up across the loop.
      display->destroy();
    }
  }
}

// The millimetre size expected is the same with and without hiDPI, so it follows the points and
// not the pixels.
TEST_F(VirtualDisplayTest, DescriptorValues) {
  for (bool hiDPI : {false, true}) {
    // A serial number unlike the default shows that the caller's value reaches both serial fields
    // of the descriptor.
    auto display = VDVirtualDisplay::initWithSerialNumber(0x4B564401);
    // A null error pointer is accepted when no error is wanted.
    ASSERT_TRUE(display->createWithWidth(1920, 1080, hiDPI, std::nullopt, nullptr));
    auto d = platform::lastVirtualDisplayDescriptor();
    ASSERT_TRUE(d);
    // With no name given, the descriptor gets the default name.
    EXPECT_EQ(d->name, "Native Display");
    // hiDPI doubles the maximum pixels each way: 1920 × 1080 points allow 3840 × 2160 pixels.
    EXPECT_EQ(d->maxPixelsWide, hiDPI ? 3840u : 1920u);
    EXPECT_EQ(d->maxPixelsHigh, hiDPI ? 2160u : 1080u);
    EXPECT_DOUBLE_EQ(d->sizeInMillimeters.width, 443.34545454545454);
    EXPECT_DOUBLE_EQ(d->sizeInMillimeters.height, 249.38181818181818);
    EXPECT_EQ(d->vendorID, 505u);
    EXPECT_EQ(d->productID, 0x5644u);
    EXPECT_EQ(d->serialNum, 0x4B564401u);
    EXPECT_EQ(d->serialNumber, 0x4B564401u);
    // The termination handler is set, but to an empty handler.
    EXPECT_TRUE(d->terminationHandlerSet);
    EXPECT_FALSE(d->terminationHandler);
    EXPECT_EQ(d->queue, dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0));
    EXPECT_EQ(d->redPrimary.x, 0.64);
    EXPECT_EQ(d->whitePoint.y, 0.3290);
    // The mode can only be read once the display is online, 20 ms or more after create returns.
    ASSERT_TRUE(waitUntilOnline(display->displayID()));
    auto mode = CGDisplayCopyDisplayMode(display->displayID());
    ASSERT_TRUE(mode);
    EXPECT_EQ(CGDisplayModeGetWidth(mode), 1920u);
    // The mode keeps the logical width of 1920 and carries the doubled pixel width only when hiDPI
    // is set.
    EXPECT_EQ(CGDisplayModeGetPixelWidth(mode), hiDPI ? 3840u : 1920u);
    EXPECT_EQ(CGDisplayModeGetRefreshRate(mode), 60.0);
    EXPECT_EQ(display->hiDPI(), hiDPI);
    EXPECT_EQ(display->logicalWidth(), 1920u);
  }
  auto named = VDVirtualDisplay::init();
  // An empty name falls back to the default, just as a missing one does.
  ASSERT_TRUE(named->createWithWidth(800, 600, false, std::string(""), nullptr));
  EXPECT_EQ(platform::lastVirtualDisplayDescriptor()->name, "Native Display");
  auto other = VDVirtualDisplay::init();
  // A non-ASCII name reaches the descriptor unchanged; named and other stay alive together, so two
  // displays exist at once.
  ASSERT_TRUE(other->createWithWidth(800, 600, false, std::string("Korvane 工作屏"), nullptr));
  EXPECT_EQ(platform::lastVirtualDisplayDescriptor()->name, "Korvane 工作屏");
}

// When the private classes do not answer the optional selectors, create still succeeds but sets
// neither the serial number nor the termination handler.
TEST_F(VirtualDisplayTest, OptionalSelectorsAreOnlySentWhenAnswered) {
  world().reset(json{{"privateApi", {{"optionalSelectors", false}}}});
  auto display = VDVirtualDisplay::init();
  ASSERT_TRUE(display->createWithWidth(1024, 768, false, std::nullopt, nullptr));
  EXPECT_FALSE(platform::lastVirtualDisplayDescriptor()->serialNumberSet);
  EXPECT_FALSE(platform::lastVirtualDisplayDescriptor()->terminationHandlerSet);
}

// Asking again for the geometry the object already holds succeeds without a new display object and
// ignores the new name; any other geometry fails with code 2, and a call from another thread fails
// with code 1.
TEST_F(VirtualDisplayTest, RepeatedCreateAndWrongThread) {
  auto display = VDVirtualDisplay::init();
  ASSERT_TRUE(display->createWithWidth(1280, 720, false, std::nullopt, nullptr));
  CGDirectDisplayID id = display->displayID();
  int live = platform::liveVirtualDisplayObjects();
  // The error is filled in beforehand with code 42, so any write to it during the successful
  // repeat would show.
  NSErrorRef untouched = std::make_shared<NSError>(NSError{"keep", 42, ""});
  EXPECT_TRUE(display->createWithWidth(1280, 720, false, std::string("other"), &untouched));
  EXPECT_EQ(untouched->code, 42);
  EXPECT_EQ(platform::liveVirtualDisplayObjects(), live);
  // Each tuple changes exactly one of width, height and hiDPI from the held 1280 × 720.
  for (auto [w, h, hi] : {std::tuple{1281, 720, false}, {1280, 721, false}, {1280, 720, true}}) {
    NSErrorRef error;
    EXPECT_FALSE(display->createWithWidth(w, h, hi, std::nullopt, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 2);
  }
  // A refused create leaves the existing display in place.
  EXPECT_EQ(display->displayID(), id);
  NSErrorRef offMain;
  // join finishes before offMain is read, so capturing it by reference is enough.
  std::thread([&] { display->createWithWidth(1280, 720, false, std::nullopt, &offMain); }).join();
  ASSERT_TRUE(offMain);
  EXPECT_EQ(offMain->code, 1);
  EXPECT_EQ(offMain->localizedDescription, "Create the virtual display on the main thread.");
}

TEST_F(VirtualDisplayTest, FailuresReportTheirCodeAndLeaveNoDisplay) {
  struct Case {
    json faults, api;
    long code;
    std::string description;
  } cases[] = {
      {json::object(),
       {{"missingSelectors", {"CGVirtualDisplayDescriptor setQueue:"}}},
       3,
       "The private CGVirtualDisplay API is unavailable on this macOS version."},
      {json::object(), {{"missingClasses", {"CGVirtualDisplayMode"}}}, 3, ""},
      {{{"descriptor", true}}, json::object(), 5, "macOS could not allocate a virtual-display descriptor."},
      {{{"windowServerDeclines", true}},
       json::object(),
       6,
       "WindowServer declined the virtual display. It may need an unlocked graphical login session."},
      {{{"mode", true}}, json::object(), 7, "macOS could not allocate the virtual display mode."},
      {{{"settings", true}}, json::object(), 7, "macOS could not allocate the virtual display mode."},
      {{{"applySettings", true}}, json::object(), 8, "macOS rejected the virtual display resolution."},
      {{{"zeroDisplayID", true}}, json::object(), 9, "macOS created no usable virtual display ID."},
      {{{"exception", {{"at", "applySettings:"}, {"reason", "bad mode"}}}},
       json::object(),
       10,
       "The private virtual-display API changed: bad mode"},
      {{{"exception", {{"at", "setModes:"}, {"name", "NSGenericException"}}}},
       json::object(),
       10,
       "The private virtual-display API changed: NSGenericException"},
  };
  // Each case rebuilds the world with its own faults and API gaps and a 10 ms vanish delay, so
  // nothing is left over from the previous case.
  for (const auto& c : cases) {
    world().reset(json{{"faults", c.faults}, {"privateApi", c.api}, {"delays", {{"vanishMs", 10}}}});
    // The snapshot taken before create lets the check after settle prove that a failed create left
    // nothing online.
    auto before = onlineIDs();
    auto display = VDVirtualDisplay::init();
    NSErrorRef error;
    EXPECT_FALSE(display->createWithWidth(1920, 1080, true, std::nullopt, &error));
    ASSERT_TRUE(error) << c.code;
    EXPECT_EQ(error->code, c.code);
    // An empty description means only the code is checked, as in the missing-class case.
    if (!c.description.empty()) {
      EXPECT_EQ(error->localizedDescription, c.description);
    }
    EXPECT_FALSE(display->isCreated());
    EXPECT_EQ(display->displayID(), 0u);
    // However far create got before failing, no private display object may remain alive.
    EXPECT_EQ(platform::liveVirtualDisplayObjects(), 0) << c.code;
    settle();
    EXPECT_EQ(onlineIDs(), before) << c.code;
    // The faults stay in the world, so a second try on the same object fails again, and it must
    // cope with a null error pointer.
    EXPECT_FALSE(display->createWithWidth(1920, 1080, true, std::nullopt, nullptr));  // no error to hand out
  }
}

// Records the last assertion failure as method, file and description joined by "|", so one
// comparison checks all three.
class RecordingHandler : public NSAssertionHandler {
public:
  void handleFailureInMethod(const std::string& method, const void*, const std::string& file, long,
                             const std::string& description) override {
    seen = method + "|" + file + "|" + description;
  }
  std::string seen;
};

// destroy clears the display ID, size and hiDPI flag at once but keeps the serial number; the
// display itself leaves the online list only later.
TEST_F(VirtualDisplayTest, DestroyEmptiesTheObjectAndTheDisplayVanishesLater) {
  auto display = VDVirtualDisplay::initWithSerialNumber(9);
  ASSERT_TRUE(display->createWithWidth(1600, 900, true, std::nullopt, nullptr));
  CGDirectDisplayID id = display->displayID();
  EXPECT_TRUE(waitUntilOnline(id));
  display->destroy();
  EXPECT_FALSE(display->isCreated());
  EXPECT_EQ(display->displayID(), 0u);
  EXPECT_EQ(display->logicalWidth(), 0u);
  EXPECT_EQ(display->logicalHeight(), 0u);
  EXPECT_FALSE(display->hiDPI());
  EXPECT_EQ(display->serialNumber(), 9u);
  // Going offline takes at least the 20 ms vanish delay, so the loop has to wait for it.
  EXPECT_TRUE(waitUntilOnline(id, false));
  // A second destroy on an empty object must leave it empty.
  display->destroy();  // an empty object stays empty

  RecordingHandler handler;
  // The handler is installed on the worker thread, where destroy runs, and cleared before the
  // thread ends, while handler still exists.
  std::thread([&] {
    NSAssertionHandler::setCurrentHandler(&handler);
    display->destroy();
    NSAssertionHandler::setCurrentHandler(nullptr);
  }).join();
  // Off the main thread, destroy reports through the assertion handler with method "destroy" and
  // file "VDVirtualDisplay".
  EXPECT_EQ(handler.seen, "destroy|VDVirtualDisplay|Destroy the virtual display on the main thread.");
}

// The key counts pin the shape of each dictionary: 28 for the display with a mode list, 23 for the
// one whose current mode and name are null.
TEST_F(VirtualDisplayTest, OnlineDisplays) {
  world().reset(json::parse(R"({"displays": [
    {"id": 1, "main": true, "builtin": true, "name": "Built-in Retina Display",
     "modes": [{"width": 1440, "height": 900, "pixelWidth": 2880, "pixelHeight": 1800}]},
    {"id": 2, "bounds": {"x": 1440, "y": 0, "width": 1024, "height": 768}, "currentMode": null, "name": null}]})"));
  json list = VDVirtualDisplay::onlineDisplays();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].size(), 28u);
  EXPECT_EQ(list[0]["name"], "Built-in Retina Display");
  EXPECT_EQ(list[0]["pixelWidth"], 2880);
  // isMain is compared with the number 1 and isVirtual with false, so the JSON types matter as
  // well as the values.
  EXPECT_EQ(list[0]["isMain"], 1);
  EXPECT_EQ(list[0]["isVirtual"], false);
  EXPECT_EQ(list[1].size(), 23u);
  // A null name falls back to "Display " followed by the display ID.
  EXPECT_EQ(list[1]["name"], "Display 2");
  EXPECT_EQ(list[1]["bounds"]["x"], 1440.0);
  // When the online list cannot be read, the result is an empty array, not an error.
  world().reset(json{{"faults", {{"onlineList", true}}}});
  EXPECT_EQ(VDVirtualDisplay::onlineDisplays(), json::array());
}

// Display 3 has the numbers the fallback counts as virtual, yet it is not virtual here, because
// the platform function decides when it is available.
TEST_F(VirtualDisplayTest, VirtualTestUsesThePlatformFunctionWhenItExists) {
  world().reset(json::parse(R"({"displays": [{"id": 1, "main": true}, {"id": 2, "virtual": true},
                                             {"id": 3, "vendor": 505, "model": 22084}]})"));
  EXPECT_FALSE(VDVirtualDisplay::isVirtualDisplay(1));
  EXPECT_TRUE(VDVirtualDisplay::isVirtualDisplay(2));
  EXPECT_FALSE(VDVirtualDisplay::isVirtualDisplay(3));  // the function decides, not the numbers
}

}  // namespace
