// create, displays, windowAt and destroy through the built binary: the run loop, signals and the
// shutdown as a client sees them.
#include <gtest/gtest.h>
#include <signal.h>

#include "Foundation/json.h"
#include "testing/child_process.h"
#include "testing/test_world_file.h"

namespace {

using nlohmann::json;

// Starts `korvane-desktop serve` in the described world.
class Session {
public:
  // inWorld turns the world description into the child's options, so the binary runs against that
  // simulated world.
  explicit Session(const json& world) : child_({KORVANE_DESKTOP_PATH, "serve"}, inWorld(world)) {}
  ChildProcess& child() { return child_; }
  void send(const json& request) { child_.write(request.dump() + "\n"); }
  // The next line that is not a "displays-changed" event.
  json answer(double seconds = ChildProcess::kPatience) {
    for (;;) {
      // Returns a null json when no line arrives within the timeout or the output ends.
      auto line = child_.readLine(seconds);
      if (!line) return json();
      json value = json::parse(*line);
      // Event lines such as "displays-changed" can come between replies and are skipped.
      if (!value.contains("event")) return value;
    }
  }

private:
  ChildProcess child_;
};

// One main 1440x900 display at 2x, and one Terminal window at (100,100) sized 800x500. The delays
// stand for how long a display takes to appear or vanish.
const json kWorld = json::parse(R"({
  "displays": [{"id": 1, "main": true, "modes": [{"width": 1440, "height": 900, "pixelWidth": 2880, "pixelHeight": 1800}]}],
  "windows": [{"number": 41, "pid": 402, "owner": "Terminal", "bounds": {"x": 100, "y": 100, "width": 800, "height": 500}}],
  "delays": {"appearMs": 30, "vanishMs": 20}
})");

// Adds "cmd" and "id" to the given arguments.
json request(const char* cmd, int id, json args = json::object()) {
  args["cmd"] = cmd;
  args["id"] = id;
  return args;
}

TEST(ServeSession, CreateListHitTestAndDestroy) {
  Session s(kWorld);
  s.send(request("create", 1, {{"width", 1280}, {"height", 720}, {"hidpi", true}}));
  json created = s.answer();
  ASSERT_EQ(created["ok"], true) << created;
  uint32_t id = created["data"]["displayId"];
  // The new display sits to the right of the 1440-wide main one, at x 1440; hidpi gives scale 2.0.
  EXPECT_EQ(created["data"]["bounds"], json({{"x", 1440}, {"y", 0}, {"width", 1280}, {"height", 720}}));
  EXPECT_EQ(created["data"]["scale"], 2.0);

  s.send(request("displays", 2));
  json displays = s.answer()["data"];
  // The main display plus the one just created.
  ASSERT_EQ(displays.size(), 2u);
  EXPECT_EQ(displays[1]["id"], id);
  EXPECT_EQ(displays[1]["ours"], true);
  EXPECT_EQ(displays[1]["virtual"], true);

  s.send(request("windowAt", 3, {{"x", 150}, {"y", 150}}));
  json hit = s.answer()["data"];
  // (150,150) lies inside window 41's bounds, from 100 to 900 by 100 to 600.
  EXPECT_EQ(hit["top"], 41);
  EXPECT_EQ(hit["hits"][0]["owner"], "Terminal");

  s.send(request("destroy", 4, {{"displayId", id}}));
  EXPECT_EQ(s.answer(), json({{"id", 4}, {"ok", true}, {"data", {{"displayId", id}}}}));
  s.send(request("displays", 5));
  EXPECT_EQ(s.answer()["data"].size(), 1u);
  // Closing standard input is end of input; with nothing queued the process exits with status 0.
  s.child().closeInput();
  EXPECT_EQ(s.child().exitStatus(), 0);
}

TEST(ServeSession, EndOfInputAfterTwoCreatesRemovesBothAndExitsZero) {
  Session s(kWorld);
  s.send(request("create", 1, {{"width", 640}, {"height", 480}}));
  s.send(request("create", 2, {{"width", 800}, {"height", 600}}));
  // Input closes before either create is answered. Both are still answered, because end of input
  // waits for the queue to empty.
  s.child().closeInput();
  EXPECT_EQ(s.answer()["ok"], true);
  EXPECT_EQ(s.answer()["ok"], true);
  EXPECT_EQ(s.child().exitStatus(), 0);
  // The one-second wait finds nothing written to standard error.
  EXPECT_EQ(s.child().readError(1), "");
}

TEST(ServeSession, SignalDuringTheAppearanceWaitEndsTheCreateAndTheProgram) {
  json world = kWorld;
  world["delays"]["appearMs"] = 3000;
  Session s(world);
  s.send(request("ping", 0));
  ASSERT_EQ(s.answer()["id"], 0);  // serving: the signal sources are in place
  // All three lines go in one write. Ping 3 waits behind the create, and it is lost when the
  // signal ends the program.
  s.child().write(request("ping", 1).dump() + "\n" + request("create", 2, {{"width", 640}, {"height", 480}}).dump() +
                  "\n" + request("ping", 3).dump() + "\n");  // the last one queued behind the create: never answered
  ASSERT_EQ(s.answer()["id"], 1);
  // Every line is queued, and the create is under way: only its waits pump the run loop for a while.
  ASSERT_TRUE(s.child().waitForInputTaken());
  ASSERT_TRUE(s.child().waitForTimedSleep());
  s.child().sendSignal(SIGTERM);
  json answer = s.answer();
  EXPECT_EQ(answer["id"], 2);
  // The create still answers, with CREATE_FAILED, before the program exits.
  EXPECT_EQ(answer["error"], json({{"code", "CREATE_FAILED"}, {"message", "要退出了，没建完"}})) << answer;
  EXPECT_EQ(s.child().exitStatus(), 0);
  // After the exit nothing more arrives, so the one-second read returns a null json.
  EXPECT_EQ(s.answer(1), json());
}

TEST(ServeSession, SignalWhileDestroyWaitsStillAnswersIt) {
  json world = kWorld;
  world["delays"]["vanishMs"] = 1500;
  Session s(world);
  s.send(request("create", 1, {{"width", 640}, {"height", 480}}));
  uint32_t id = s.answer()["data"]["displayId"];
  // Ping 3 is sent before destroy 2, and its answer shows the reader is running before the destroy
  // starts waiting.
  s.child().write(request("ping", 3).dump() + "\n" + request("destroy", 2, {{"displayId", id}}).dump() + "\n");
  ASSERT_EQ(s.answer()["id"], 3);
  // As above: the signal meets the destroy's wait.
  ASSERT_TRUE(s.child().waitForInputTaken());
  ASSERT_TRUE(s.child().waitForTimedSleep());
  s.child().sendSignal(SIGHUP);
  // Even when the signal arrives during its vanish wait, destroy reports success for the display.
  EXPECT_EQ(s.answer(), json({{"id", 2}, {"ok", true}, {"data", {{"displayId", id}}}}));
  EXPECT_EQ(s.child().exitStatus(), 0);
}

}  // namespace
