// The window list, AppKit's hit test, power assertions, preferences and process information.
#include "CoreGraphics/window_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "CoreFoundation/preferences.h"
#include "Foundation/process_info.h"
#include "IOKit/power_assertions.h"
#include "simulation/recorded_calls.h"
#include "simulation/world.h"
#include "stand_in_only.h"
#include "testing/temp_dir.h"

namespace {

using nlohmann::json;

// Expects a present list; a window dictionary without a number shows up as -1.
std::vector<int64_t> numbers(const std::optional<std::vector<json>>& list) {
  std::vector<int64_t> out;
  for (auto& w : *list) out.push_back(w.value(kCGWindowNumber, int64_t(-1)));
  return out;
}

TEST(WindowList, OptionsHitTestAndFaults) {
  // Window 5 is frontmost and carries an info override. Window 6 is unlisted, 7 is off screen, and
  // 1 is a desktop element covering the whole 1000×800 display.
  platform::world().reset(json::parse(R"({
    "displays": [{"id": 1, "main": true, "modes": [{"width": 1000, "height": 800}]}],
    "windows": [
      {"number": 5, "pid": 50, "owner": "Front", "bounds": {"x": 0, "y": 0, "width": 100, "height": 100},
       "info": {"kCGWindowAlpha": null, "kCGWindowBounds": "broken"}},
      {"number": 6, "pid": 60, "bounds": {"x": 0, "y": 0, "width": 200, "height": 200}, "listed": false},
      {"number": 7, "pid": 70, "bounds": {"x": 0, "y": 0, "width": 300, "height": 300}, "onScreen": false},
      {"number": 1, "pid": 80, "bounds": {"x": 0, "y": 0, "width": 1000, "height": 800}, "desktop": true}]})"));
  // 17 is OnScreenOnly | ExcludeDesktopElements (1 | 16). It drops 6 (unlisted), 7 (off screen)
  // and 1 (desktop), leaving only 5.
  EXPECT_EQ(numbers(CGWindowListCopyWindowInfo(17, kCGNullWindowID)), (std::vector<int64_t>{5}));
  // OnScreenOnly alone keeps the desktop window 1 behind 5.
  EXPECT_EQ(numbers(CGWindowListCopyWindowInfo(1, kCGNullWindowID)), (std::vector<int64_t>{5, 1}));
  // 8 is IncludingWindow alone, which returns window 7 even though it is off screen.
  EXPECT_EQ(numbers(CGWindowListCopyWindowInfo(8, 7)), (std::vector<int64_t>{7}));
  // An unlisted window gives an empty list rather than none.
  EXPECT_TRUE(CGWindowListCopyWindowInfo(8, 6)->empty());
  json front = CGWindowListCopyWindowInfo(8, 5)->at(0);
  // A null in the world's info leaves that key out of the dictionary, while "owner" still fills
  // the owner name.
  EXPECT_FALSE(front.contains(kCGWindowAlpha));
  EXPECT_EQ(front[kCGWindowOwnerName], "Front");
  CGRect r;
  // The info override makes the bounds the string "broken", which the parser refuses. Window 7's
  // generated bounds parse with width 300.
  EXPECT_FALSE(CGRectMakeWithDictionaryRepresentation(front[kCGWindowBounds], &r));
  EXPECT_TRUE(CGRectMakeWithDictionaryRepresentation(CGWindowListCopyWindowInfo(8, 7)->at(0)[kCGWindowBounds], &r));
  EXPECT_EQ(r.size.width, 300);

  // AppKit coordinates: y grows upward from the bottom of the main display (800 high).
  EXPECT_EQ(NSWindow::windowNumberAtPoint(CGPointMake(50, 750), 0), 5);
  // (50, 750) is (50, 50) top-down. Behind 5, the next on-screen window is 6, which is hit
  // although it is unlisted.
  EXPECT_EQ(NSWindow::windowNumberAtPoint(CGPointMake(50, 750), 5), 6);
  EXPECT_EQ(NSWindow::windowNumberAtPoint(CGPointMake(50, 750), 6), 1);  // 7 is off screen
  // Top-down (150, 150) lies outside window 5's 100×100 frame but inside window 6's 200×200 frame.
  EXPECT_EQ(NSWindow::windowNumberAtPoint(CGPointMake(150, 650), 0), 6);
  // Window 1 is last, so nothing lies behind it.
  EXPECT_EQ(NSWindow::windowNumberAtPoint(CGPointMake(50, 750), 1), 0);
  EXPECT_EQ(NSWindow::windowNumberAtPoint(CGPointMake(5000, 750), 0), 0);

  // The reset world holds only the fault, and the list read fails as a whole.
  platform::world().reset(json{{"faults", {{"windowList", true}}}});
  EXPECT_FALSE(CGWindowListCopyWindowInfo(17, kCGNullWindowID));
}

TEST(PowerAssertions, HeldUntilReleasedAndFailingOnRequest) {
  platform::world().reset(json::object());
  IOPMAssertionID id = 0;
  ASSERT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleSystemSleep, kIOPMAssertionLevelOn,
                                        "Korvane 工作屏", &id),
            kIOReturnSuccess);
  auto held = platform::heldPowerAssertions();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].type, "PreventUserIdleSystemSleep");
  // The On level is recorded as 255, the same value the fault case below passes literally.
  EXPECT_EQ(held[0].level, 255u);
  EXPECT_EQ(IOPMAssertionRelease(id), kIOReturnSuccess);
  // A second release of the same id is refused once the assertion is gone.
  EXPECT_EQ(IOPMAssertionRelease(id), kIOReturnBadArgument);
  EXPECT_TRUE(platform::heldPowerAssertions().empty());
  platform::world().reset(json{{"faults", {{"powerAssertion", true}}}});
  EXPECT_EQ(IOPMAssertionCreateWithName(kIOPMAssertionTypePreventUserIdleDisplaySleep, 255, "x", &id), kIOReturnError);
}

TEST(Preferences, DockOrientationOfAnyTypeOrNone) {
  platform::world().reset(json::object());
  // An empty world still answers the dock orientation with "bottom".
  EXPECT_EQ(CFPreferencesCopyAppValue("orientation", "com.apple.dock"), json("bottom"));
  platform::world().reset(json{{"dock", {{"orientation", 3}}}});
  EXPECT_EQ(CFPreferencesCopyAppValue("orientation", "com.apple.dock"), json(3));
  platform::world().reset(json{{"dock", {{"orientation", nullptr}}}});
  // A null value reads as none, just as an unknown key does.
  EXPECT_FALSE(CFPreferencesCopyAppValue("orientation", "com.apple.dock"));
  EXPECT_FALSE(CFPreferencesCopyAppValue("other", "com.apple.dock"));
}

TEST(ProcessInfo, PidPathAndSymlinkResolution) {
  char buffer[PROC_PIDPATHINFO_MAXSIZE];
  int n = proc_pidpath(getpid(), buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  // The executable path must end in the test binary's name, which is 14 characters long.
  EXPECT_EQ(std::string(buffer, n).find("platform_tests"), std::string(buffer, n).size() - 14);
  EXPECT_LE(proc_pidpath(0, buffer, sizeof buffer), 0);
  // A 4-byte buffer cannot hold the path, so the call reports failure.
  EXPECT_LE(proc_pidpath(getpid(), buffer, 4), 0);

  const TempDir dir;
  std::string real = dir.file("real"), link = dir.file("link");
  mkdir(real.c_str(), 0755);
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  // The temp directory's own path may pass through symlinks, so expected paths are built on its
  // resolved form.
  std::string resolvedDir = NSStringByResolvingSymlinksInPath(dir.path());
  EXPECT_EQ(NSStringByResolvingSymlinksInPath(link + "/"), resolvedDir + "/real");
  // Components that do not exist are kept as written after the resolved prefix.
  EXPECT_EQ(NSStringByResolvingSymlinksInPath(link + "/missing/x"), resolvedDir + "/real/missing/x");
  EXPECT_EQ(NSStringByResolvingSymlinksInPath("/"), "/");
  EXPECT_EQ(NSStringByResolvingSymlinksInPath("relative/path"), "relative/path");
}

}  // namespace
