// The serve protocol through the built binary, against described worlds.
#include <gtest/gtest.h>

#include <fstream>

#include "desktop/test_child.h"
#include "platform/json.h"

namespace {

using nlohmann::json;

// Path to the built binary, given by the build.
const std::string kBinary = KORVANE_DESKTOP_PATH;
// Expected texts, compared byte for byte with what the program prints.
const std::string kUsage = "用法：korvane-desktop run -- <程序> [参数…]\n      korvane-desktop serve\n";
const std::string kUnknown = "不认识的命令（ping / create / destroy / displays / windowAt）";

// A world description in a directory of its own, removed afterwards.
class WorldFile {
public:
  // Writes the description to world.json in a directory of its own.
  explicit WorldFile(const json& description) {
    char dir[] = "/tmp/korvane-worldXXXXXX";
    dir_ = mkdtemp(dir);
    path_ = dir_ + "/world.json";
    std::ofstream(path_) << description.dump();
  }
  ~WorldFile() {
    std::remove(path_.c_str());
    // rmdir removes only an empty directory, so any other file left there keeps it in place.
    rmdir(dir_.c_str());
  }
  // Options that set KORVANE_WORLD to this file's path for the child.
  TestChild::Options options() const { return {{{"KORVANE_WORLD", path_}}}; }

private:
  std::string dir_, path_;
};

// A missing line is recorded as a non-fatal failure, and JSON null is returned so the test goes
// on.
json parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line) << "no line";
  return line ? json::parse(*line) : json();
}

// The shape of every INVALID_ARGS refusal.
json failure(const json& id, const std::string& message) {
  return {{"id", id}, {"ok", false}, {"error", {{"code", "INVALID_ARGS"}, {"message", message}}}};
}

TEST(ServeCommandLine, AnythingButServeAloneOrRunGivesTheUsageAndStatus64) {
  // Each argument list gets the binary in front. The usage goes to stderr only, with nothing on
  // stdout, and the exit status is 64.
  for (auto args : std::vector<std::vector<std::string>>{{}, {"serve", "x"}, {"SERVE"}, {"bogus"}, {"Run"}}) {
    args.insert(args.begin(), kBinary);
    TestChild child(args);
    EXPECT_EQ(child.readError(), kUsage);
    EXPECT_EQ(child.exitStatus(), 64);
    EXPECT_EQ(child.readRest(), "");
  }
}

TEST(Serve, EndOfInputAtOnceWritesNothingAndExitsWithZero) {
  TestChild child({kBinary, "serve"});
  child.closeInput();
  EXPECT_EQ(child.readRest(), "");
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, BlankLinesGetNoReplyAndOtherNonObjectsAreRefused) {
  TestChild child({kBinary, "serve"});
  // Blank: empty, CR, spaces and tabs, ideographic spaces, NEL and a line separator.
  child.write("\n\r\n \t \n\xE3\x80\x80\xE3\x80\x80\n\xC2\x85\n\xE2\x80\xA8\n");
  // Not objects: each gets one refusal with a null id.
  child.write("[]\n[1,2]\n5\n\"s\"\nnull\n\xFF\xFE\n{\"a\":\n\xC0\x80\n");
  child.write("{\"id\":\"end\",\"cmd\":\"ping\"}\n");
  // The blank lines came first but get no reply, so these eight replies are for the eight
  // non-object lines. The ping with id "end" comes right after them.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(parse(child.readLine()), failure(nullptr, "每行要是一个 JSON 对象")) << i;
  EXPECT_EQ(parse(child.readLine())["id"], "end");
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, UnknownCommandsCarryTheRequestId) {
  TestChild child({kBinary, "serve"});
  // The cases are a missing cmd, a wrong-case cmd and a non-string cmd. The id is echoed whenever
  // it is present, and is null when absent.
  child.write("{\"id\":5}\n{\"id\":6,\"cmd\":\"PING\"}\n{\"cmd\":7}\n{\"id\":null,\"cmd\":\"nope\"}\n");
  EXPECT_EQ(parse(child.readLine()), failure(5, kUnknown));
  EXPECT_EQ(parse(child.readLine()), failure(6, kUnknown));
  EXPECT_EQ(parse(child.readLine()), failure(nullptr, kUnknown));
  EXPECT_EQ(parse(child.readLine()), failure(nullptr, kUnknown));
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, PingTellsVersionAndWhetherTheApiIsThereAndEchoesTheId) {
  {
    TestChild child({kBinary, "serve"});
    child.write("{\"cmd\":\"ping\"}\n{\"cmd\":\"ping\",\"id\":{\"k\":[1,\"a/b\"]},\"extra\":1}\n");
    json data = {{"version", 1}, {"api", true}};
    EXPECT_EQ(parse(child.readLine()), (json{{"id", nullptr}, {"ok", true}, {"data", data}}));
    auto line = child.readLine();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find("\"a/b\""), std::string::npos);  // "/" not escaped
    EXPECT_EQ(json::parse(*line)["id"], (json{{"k", {1, "a/b"}}}));
    child.closeInput();
    EXPECT_EQ(child.exitStatus(), 0);
  }
  // With a named class missing from the private API, ping reports api false.
  WorldFile world(json{{"privateApi", {{"missingClasses", {"CGVirtualDisplaySettings"}}}}});
  TestChild child({kBinary, "serve"}, world.options());
  child.write("{\"cmd\":\"ping\",\"id\":1}\n");
  EXPECT_EQ(parse(child.readLine())["data"]["api"], false);
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, DisplaysListsTheActiveDisplaysOfTheWorld) {
  WorldFile world(json::parse(R"({
    "displays": [
      {"id": 4, "main": true, "modes": [{"width": 1512, "height": 982, "pixelWidth": 3024, "pixelHeight": 1964}]},
      {"id": 9, "bounds": {"x": 1512.5, "y": -0.5, "width": 1920, "height": 1080}, "virtual": true,
       "modes": [{"width": 1920, "height": 1080}]},
      {"id": 11, "active": false},
      {"id": 12, "bounds": {"x": -800, "y": 0, "width": 800, "height": 600}, "currentMode": null}]
  })"));
  TestChild child({kBinary, "serve"}, world.options());
  child.write("{\"cmd\":\"displays\",\"id\":3}\n");
  // Display 11 is inactive and left out. The fractional bounds 1512.5 and -0.5 come back as 1513
  // and -1. Display 4 has no bounds and gets the origin with its mode's size. Its scale of 2.0 is
  // 3024 / 1512. Display 12 has a null current mode and gets scale 1.0.
  json expected = json::parse(R"([
    {"id": 4, "bounds": {"x": 0, "y": 0, "width": 1512, "height": 982}, "main": true, "virtual": false,
     "ours": false, "scale": 2.0},
    {"id": 9, "bounds": {"x": 1513, "y": -1, "width": 1920, "height": 1080}, "main": false, "virtual": true,
     "ours": false, "scale": 1.0},
    {"id": 12, "bounds": {"x": -800, "y": 0, "width": 800, "height": 600}, "main": false, "virtual": false,
     "ours": false, "scale": 1.0}])");
  EXPECT_EQ(parse(child.readLine()), (json{{"id", 3}, {"ok", true}, {"data", expected}}));
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);

  // A failing active-display list still gives ok true, with an empty list.
  WorldFile broken(json{{"faults", {{"activeList", true}}}});
  TestChild second({kBinary, "serve"}, broken.options());
  second.write("{\"cmd\":\"displays\"}\n");
  EXPECT_EQ(parse(second.readLine()), (json{{"id", nullptr}, {"ok", true}, {"data", json::array()}}));
  second.closeInput();
  EXPECT_EQ(second.exitStatus(), 0);
}

TEST(Serve, EndOfInputAnswersEveryQueuedLineFirstTheLastOneWithoutNewline) {
  TestChild child({kBinary, "serve"});
  // The third line has no newline; it is still answered after input closes.
  child.write("{\"cmd\":\"ping\",\"id\":1}\n{\"cmd\":\"ping\",\"id\":2}\n{\"cmd\":\"ping\",\"id\":3}");
  child.closeInput();
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(parse(child.readLine())["id"], id);
  EXPECT_EQ(child.readRest(), "");
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, TerminationSignalsEndItWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    TestChild child({kBinary, "serve"});
    child.write("{\"cmd\":\"ping\",\"id\":1}\n");
    // Waiting for this answer makes sure the signal arrives while the program is serving.
    ASSERT_TRUE(child.readLine());  // up and serving
    child.sendSignal(sig);
    EXPECT_EQ(child.exitStatus(), 0) << sig;
    // Lines that come after the signal are never answered.
    child.write("{\"cmd\":\"ping\",\"id\":2}\n");
    EXPECT_EQ(child.readRest(), "");
  }
}

TEST(Serve, SignalDuringACommandLeavesTheQueuedLinesUnanswered) {
  // The display takes long to appear, so "create" is still waiting (and pumping) when the signal comes.
  WorldFile world(json{{"delays", {{"appearMs", 3000}}}});
  TestChild child({kBinary, "serve"}, world.options());
  child.write("{\"id\":0,\"cmd\":\"ping\"}\n");
  ASSERT_TRUE(child.readLine());  // serving: the create below starts at once
  child.write("{\"id\":1,\"cmd\":\"create\",\"width\":1280,\"height\":720}\n"
              "{\"id\":2,\"cmd\":\"ping\"}\n{\"id\":3,\"cmd\":\"ping\"}\n");
  // The pause lets create begin before SIGTERM arrives. The 3000 ms appear delay keeps it waiting,
  // so it answers ok false and the two pings behind it are never answered.
  usleep(300 * 1000);
  child.sendSignal(SIGTERM);
  json created = parse(child.readLine());
  EXPECT_EQ(created["id"], 1);
  EXPECT_EQ(created["ok"], false);
  EXPECT_EQ(child.exitStatus(), 0);
  std::string rest = child.readRest();
  EXPECT_EQ(rest.find("\"id\":2"), std::string::npos) << rest;
  EXPECT_EQ(rest.find("\"id\":3"), std::string::npos) << rest;
}

TEST(Serve, ClosedStandardOutputEndsItWithStatusZero) {
  TestChild child({kBinary, "serve"});
  child.closeOutput();
  child.write("{\"cmd\":\"ping\",\"id\":1}\n{\"cmd\":\"ping\",\"id\":2}\n");
  // A SIGPIPE death would show as a nonzero status, not 0.
  EXPECT_EQ(child.exitStatus(), 0);  // not ended by SIGPIPE
}

// A display that keeps moving notifies every periodMs; the event follows 300 ms after a burst.
int eventsWithin(int periodMs, double seconds) {
  json description = json::parse(R"({"displays": [
    {"id": 1, "main": true, "modes": [{"width": 1440, "height": 900}]},
    {"id": 2, "bounds": {"x": 1440, "y": 0, "width": 800, "height": 600}}]})");
  // Display 2 keeps moving, notifying every periodMs.
  description["faults"] = {{"restless", {{"display", 2}, {"periodMs", periodMs}}}};
  WorldFile world(description);
  TestChild child({kBinary, "serve"}, world.options());
  int events = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    // Waits only the time left until the deadline. No line before then ends the count.
    auto line = child.readLine(left);
    if (!line) break;
    EXPECT_EQ(json::parse(*line), (json{{"event", "displays-changed"}}));
    ++events;
  }
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);
  return events;
}

TEST(Serve, DisplaysChangedFollowsEachBurstOfNotifications) {
  // At a 60 ms period the 300 ms quiet never happens, so no event comes.
  EXPECT_EQ(eventsWithin(60, 1.2), 0);   // never 300 ms of quiet
  // At 450 ms each notification is followed by 300 ms of quiet. Notes at about 0, 450, 900, 1350
  // and 1800 ms give events at about 300, 750, 1200 and 1650 ms, so the bounds of 2 to 4 leave
  // room for timing slack.
  int events = eventsWithin(450, 2.0);   // each change stands alone
  EXPECT_GE(events, 2);
  EXPECT_LE(events, 4);
}

}  // namespace
