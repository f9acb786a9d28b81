/*
 * Tests windowAt against a simulated window list loaded through CommandTest. It covers argument
 * checks, defaults for missing keys, on-screen and desktop filtering, non-UTF-8 paths, the 24-hit
 * cap, the 32-step walk cap and skip directories reached through a symbolic link. window() builds
 * one entry with a number, pid, owner "App<number>" and bounds, and tests then add keys to it.
 * Each windows() call replaces the whole world.
 */
#include "window_hit_test.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "simulation/world.h"
#include "testing/child_process.h"
#include "testing/command_fixture.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::world;

// outcome() gives the error code, a space, then the handler's message.
const char* const kArgsMessage = "INVALID_ARGS windowAt 要 x、y（数字）；skip 是目录";
// A pid for windows that must not count as ours.
constexpr int kNoProcess = 999999999;

JSONValue window(int64_t number, int pid, double x = 0, double y = 0, double w = 500, double h = 500) {
  return {{"number", number},
          {"pid", pid},
          {"owner", "App" + std::to_string(number)},
          {"bounds", {{"x", x}, {"y", y}, {"width", w}, {"height", h}}}};
}

class WindowAtTest : public CommandTest {
protected:
  void SetUp() override {
    CommandTest::SetUp();
    // A symbolic link to the directory that holds this test's executable.
    exeDir_ = fs::read_symlink("/proc/self/exe").parent_path();
    fs::create_directory_symlink(exeDir_, tmp_ / "ours");
  }
  void windows(std::initializer_list<JSONValue> list) {
    JSONValue array = JSONValue::array();
    for (const JSONValue& w : list) array.push_back(w);
    windowList(array);
  }
  void windowList(const JSONValue& list) {
    JSONValue patch = {{"windows", list}};
    load(patch.dump().c_str());
  }
  std::string skip() const { return (tmp_ / "ours").string(); }

  TempDir tmpDir_;
  // Initialized from tmpDir_, which is declared before it and so is constructed first.
  fs::path tmp_ = tmpDir_.path();
  fs::path exeDir_;
};

TEST_F(WindowAtTest, ArgumentChecks) {
  const JSONValue point = {{"x", 10}, {"y", 10}};
  auto with = [&](const char* key, const JSONValue& value) { return outcomeWith("windowAt", point, key, value); };
  // Each value must be refused as x and as y: a bool, a numeric string, null, an array, a missing
  // key, an infinity and NaN.
  for (JSONValue bad : {JSONValue(true), JSONValue("10"), JSONValue(nullptr), JSONValue::array(), kAbsent,
                        JSONValue(INFINITY), JSONValue(NAN)}) {
    EXPECT_EQ(with("x", bad), kArgsMessage) << bad;
    EXPECT_EQ(with("y", bad), kArgsMessage) << bad;
  }
  EXPECT_EQ(with("skip", 5), kArgsMessage);
  EXPECT_EQ(with("skip", JSONValue::object()), kArgsMessage);
  // A null or empty skip is accepted and means no skip directory.
  EXPECT_EQ(with("skip", nullptr), "ok");
  EXPECT_EQ(with("skip", ""), "ok");
  EXPECT_EQ(with("x", -99999.5), "ok");  // need not lie on any display
}

TEST_F(WindowAtTest, HitsFrontToBackWithDefaultsForMissingKeys) {
  JSONValue bare = window(7, 0, 0, 0, 300, 300);
  // The expected first hit carries field's defaults: pid 0, owner "", layer 0, alpha 1.
  bare["info"] = {{"kCGWindowOwnerName", nullptr},
                  {"kCGWindowAlpha", nullptr},
                  {"kCGWindowOwnerPID", nullptr},
                  {"kCGWindowLayer", nullptr}};
  // noBounds and oddBounds cover the point, but neither has bounds that parse, so neither is a
  // hit.
  JSONValue noBounds = window(5, 4242, 0, 0, 900, 900);
  noBounds["info"] = {{"kCGWindowBounds", nullptr}};
  JSONValue oddBounds = window(6, 4242, 0, 0, 900, 900);
  oddBounds["info"] = {{"kCGWindowBounds", {{"X", "0"}, {"Y", 0}, {"Width", 9}, {"Height", 9}}}};
  JSONValue faded = window(8, 4343, 100.5, 100, 200, 200);
  faded["alpha"] = 0.5;
  faded["layer"] = 3;
  // Front to back the windows are 5, 6, 7, 9 and 8. Window 9 starts at 400 and misses the point,
  // so the hits are 7 and then 8.
  windows({noBounds, oddBounds, bare, window(9, 4242, 400, 400), faded});
  JSONValue data = run("windowAt", {{"x", 150}, {"y", 150.25}})["data"];
  ASSERT_EQ(data["hits"].size(), 2u) << data;
  EXPECT_EQ(data["hits"][0], JSONValue({{"id", 7},
                                        {"pid", 0},
                                        {"owner", ""},
                                        {"layer", 0},
                                        {"alpha", 1},
                                        {"bounds", {{"x", 0}, {"y", 0}, {"width", 300}, {"height", 300}}},
                                        {"ours", false}}));
  EXPECT_EQ(data["hits"][1]["id"], 8);
  EXPECT_EQ(data["hits"][1]["alpha"], 0.5);
  EXPECT_EQ(data["hits"][1]["layer"], 3);
  // The bounds origin 100.5 is reported as 101.
  EXPECT_EQ(data["hits"][1]["bounds"]["x"], 101);  // half away from zero
  // The window without usable bounds is still the top one.
  EXPECT_EQ(data["top"], 5);
  EXPECT_EQ(data["topOwner"], JSONValue({{"pid", 4242}, {"owner", "App5"}, {"layer", 0}, {"ours", false}}));

  // A point under no window: top 0, no hits and no topOwner.
  data = run("windowAt", {{"x", 2000}, {"y", 2000}})["data"];
  EXPECT_EQ(data, JSONValue({{"top", 0}, {"hits", JSONValue::array()}}));
}

TEST_F(WindowAtTest, DesktopElementsAndOffScreenWindowsAreNoHits) {
  JSONValue desktop = window(2, 4242);
  desktop["desktop"] = true;
  JSONValue hidden = window(3, 4242);
  hidden["onScreen"] = false;
  // Of the three windows at the point, only the on-screen, non-desktop one is a hit.
  windows({desktop, hidden, window(4, 4242)});
  JSONValue hits = run("windowAt", {{"x", 10}, {"y", 10}})["data"]["hits"];
  ASSERT_EQ(hits.size(), 1u) << hits;
  EXPECT_EQ(hits[0]["id"], 4);
}

TEST_F(WindowAtTest, AProgramWhosePathIsNotUTF8IsNotOurs) {
  // Two copies of one program under the skip directory; one lies in a directory whose name is
  // not UTF-8.
  struct Case {
    const char* dir;
    bool ours;
  } cases[] = {{"plain", true}, {"bad\xFF", false}};
  for (const auto& c : cases) {
    fs::path dir = tmp_ / c.dir;
    fs::create_directory(dir);
    // The copy puts the program's executable path under tmp_, the skip directory.
    fs::copy_file("/bin/sleep", dir / "sleep");
    // The running child's pid owns the window, so ownedBy resolves its real executable path.
    ChildProcess sleeper({(dir / "sleep").string(), "30"});
    windows({window(1, sleeper.pid())});
    JSONValue hit = run("windowAt", {{"x", 10}, {"y", 10}, {"skip", tmp_.string()}})["data"]["hits"][0];
    EXPECT_EQ(hit["ours"], c.ours) << c.dir;
  }
}

TEST_F(WindowAtTest, AtMost24HitsTheFrontmost) {
  JSONValue list = JSONValue::array();
  // Thirty windows at the point; only the 24 frontmost are listed.
  for (int i = 1; i <= 30; ++i) list.push_back(window(100 + i, kNoProcess));
  windowList(list);
  JSONValue hits = run("windowAt", {{"x", 1}, {"y", 1}})["data"]["hits"];
  ASSERT_EQ(hits.size(), 24u);
  EXPECT_EQ(hits[0]["id"], 101);
  EXPECT_EQ(hits[23]["id"], 124);
}

TEST_F(WindowAtTest, TopWalkStepsOverOurWindowsThroughASymbolicLink) {
  // Windows 1 and 2 are ours and 3 is not, so the walk goes 1, 2, 3 and stops there.
  windows({window(1, getpid()), window(2, getpid()), window(3, kNoProcess), window(4, getpid())});
  JSONValue data = run("windowAt", {{"x", 10}, {"y", 10}, {"skip", skip()}})["data"];
  EXPECT_EQ(data["top"], 3);
  EXPECT_EQ(data["topOwner"]["ours"], false);
  // hits[0] is window 1 and hits[2] is window 3.
  EXPECT_EQ(data["hits"][0]["ours"], true);
  EXPECT_EQ(data["hits"][2]["ours"], false);

  // Without a skip directory nothing is ours and the walk stops at once.
  data = run("windowAt", {{"x", 10}, {"y", 10}})["data"];
  EXPECT_EQ(data["top"], 1);
  EXPECT_EQ(data["topOwner"]["ours"], false);
}

TEST_F(WindowAtTest, SkipDirectoryIsAWholePathPrefix) {
  windows({window(1, getpid())});
  auto ours = [&](const std::string& dir) {
    return run("windowAt", {{"x", 10}, {"y", 10}, {"skip", dir}})["data"]["hits"][0]["ours"];
  };
  // The directory matches with or without a trailing slash, and "/" matches too.
  EXPECT_EQ(ours(exeDir_.string()), true);
  EXPECT_EQ(ours(exeDir_.string() + "/"), true);
  EXPECT_EQ(ours("/"), true);
  std::string name = exeDir_.filename().string();
  // Removing the last letter keeps a string prefix but not a path prefix, so it does not match; a
  // directory that does not exist does not match either.
  EXPECT_EQ(ours(exeDir_.parent_path() / name.substr(0, name.size() - 1)), false);
  EXPECT_EQ(ours((tmp_ / "nowhere").string()), false);
}

TEST_F(WindowAtTest, TopWalkStopsAfter32StepsOrWhenWindowsRunOut) {
  JSONValue list = JSONValue::array();
  for (int i = 1; i <= 40; ++i) list.push_back(window(i, getpid()));
  windowList(list);
  JSONValue data = run("windowAt", {{"x", 10}, {"y", 10}, {"skip", skip()}})["data"];
  // The walk starts at window 1 and takes 32 steps to 33, still one of ours.
  EXPECT_EQ(data["top"], 33);
  EXPECT_EQ(data["topOwner"]["ours"], true);

  JSONValue few = JSONValue::array();
  for (int i = 1; i <= 10; ++i) few.push_back(window(i, getpid()));
  windowList(few);
  data = run("windowAt", {{"x", 10}, {"y", 10}, {"skip", skip()}})["data"];
  // All 10 windows are ours, so the walk steps below window 10, finds 0 and no owner.
  EXPECT_EQ(data["top"], 0);
  EXPECT_FALSE(data.contains("topOwner"));
}

TEST_F(WindowAtTest, NegativeOrUnlistedWindowHasNoOwner) {
  JSONValue hidden = window(12, 4242);
  hidden["listed"] = false;
  // Window -3 is frontmost. It is a hit, but windowOwner refuses its negative number, so top is
  // reported as 0.
  windows({window(-3, 4242), hidden});
  JSONValue data = run("windowAt", {{"x", 10}, {"y", 10}})["data"];
  EXPECT_EQ(data["top"], 0);
  EXPECT_FALSE(data.contains("topOwner"));
  // The unlisted window is not a hit.
  EXPECT_EQ(data["hits"].size(), 1u);  // the negative one is listed

  windows({hidden});
  data = run("windowAt", {{"x", 10}, {"y", 10}})["data"];
  // The unlisted window is the top, but windowOwner cannot find it, so there is no topOwner.
  EXPECT_EQ(data["top"], 12);
  EXPECT_FALSE(data.contains("topOwner"));
}

}  // namespace
