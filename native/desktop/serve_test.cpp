// The serve protocol through the built binary, against described worlds.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "CoreGraphics/display_services.h"
#include "Foundation/json.h"
#include "dispatch/dispatch.h"
#include "simulation/manual_clock.h"
#include "testing/child_process.h"
#include "testing/output_capture.h"
#include "testing/poll_until.h"
#include "testing/test_world_file.h"
#include "wait_loop.h"

#include "status_commands.h"

namespace {

using nlohmann::json;

const std::string kBinary = KORVANE_DESKTOP_PATH;
const std::string kUsage = "用法：korvane-desktop run -- <程序> [参数…]\n      korvane-desktop serve\n";
const std::string kUnknown = "不认识的命令（ping / create / destroy / displays / windowAt）";

json parse(const std::optional<std::string>& line) {
  EXPECT_TRUE(line) << "no line";
  return line ? json::parse(*line) : json();
}

json failure(const json& id, const std::string& message) {
  return {{"id", id}, {"ok", false}, {"error", {{"code", "INVALID_ARGS"}, {"message", message}}}};
}

TEST(ServeCommandLine, AnythingButServeAloneOrRunGivesTheUsageAndStatus64) {
  for (auto args : std::vector<std::vector<std::string>>{{}, {"serve", "x"}, {"SERVE"}, {"bogus"}, {"Run"}}) {
    args.insert(args.begin(), kBinary);
    ChildProcess child(args);
    EXPECT_EQ(child.readError(), kUsage);
    EXPECT_EQ(child.exitStatus(), 64);
    EXPECT_EQ(child.readRest(), "");
  }
}

TEST(Serve, EndOfInputAtOnceWritesNothingAndExitsWithZero) {
  ChildProcess child({kBinary, "serve"});
  child.closeInput();
  EXPECT_EQ(child.readRest(), "");
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, BlankLinesGetNoReplyAndOtherNonObjectsAreRefused) {
  ChildProcess child({kBinary, "serve"});
  // Blank: empty, CR, spaces and tabs, ideographic spaces, NEL and a line separator.
  child.write("\n\r\n \t \n\xE3\x80\x80\xE3\x80\x80\n\xC2\x85\n\xE2\x80\xA8\n");
  // Not objects: each gets one refusal with a null id.
  child.write("[]\n[1,2]\n5\n\"s\"\nnull\n\xFF\xFE\n{\"a\":\n\xC0\x80\n");
  child.write("{\"id\":\"end\",\"cmd\":\"ping\"}\n");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(parse(child.readLine()), failure(nullptr, "每行要是一个 JSON 对象")) << i;
  EXPECT_EQ(parse(child.readLine())["id"], "end");
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, UnknownCommandsCarryTheRequestId) {
  ChildProcess child({kBinary, "serve"});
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
    ChildProcess child({kBinary, "serve"});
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
  const ChildOptions world = inWorld(json{{"privateApi", {{"missingClasses", {"CGVirtualDisplaySettings"}}}}});
  ChildProcess child({kBinary, "serve"}, world);
  child.write("{\"cmd\":\"ping\",\"id\":1}\n");
  EXPECT_EQ(parse(child.readLine())["data"]["api"], false);
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, DisplaysListsTheActiveDisplaysOfTheWorld) {
  const ChildOptions world = inWorld(json::parse(R"({
    "displays": [
      {"id": 9, "bounds": {"x": 1512.5, "y": -0.5, "width": 1920, "height": 1080}, "virtual": true,
       "modes": [{"width": 1920, "height": 1080}]},
      {"id": 4, "main": true, "modes": [{"width": 1512, "height": 982, "pixelWidth": 3024, "pixelHeight": 1964}]},
      {"id": 11, "active": false},
      {"id": 12, "bounds": {"x": -800, "y": 0, "width": 800, "height": 600}, "currentMode": null}]
  })"));
  ChildProcess child({kBinary, "serve"}, world);
  child.write("{\"cmd\":\"displays\",\"id\":3}\n");
  // The main display comes first, as the system lists it, wherever the world file has it.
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

  const ChildOptions broken = inWorld(json{{"faults", {{"activeList", true}}}});
  ChildProcess second({kBinary, "serve"}, broken);
  second.write("{\"cmd\":\"displays\"}\n");
  EXPECT_EQ(parse(second.readLine()), (json{{"id", nullptr}, {"ok", true}, {"data", json::array()}}));
  second.closeInput();
  EXPECT_EQ(second.exitStatus(), 0);
}

TEST(Serve, EndOfInputAnswersEveryQueuedLineFirstTheLastOneWithoutNewline) {
  ChildProcess child({kBinary, "serve"});
  child.write("{\"cmd\":\"ping\",\"id\":1}\n{\"cmd\":\"ping\",\"id\":2}\n{\"cmd\":\"ping\",\"id\":3}");
  child.closeInput();
  for (int id = 1; id <= 3; ++id) EXPECT_EQ(parse(child.readLine())["id"], id);
  EXPECT_EQ(child.readRest(), "");
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, TerminationSignalsEndItWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ChildProcess child({kBinary, "serve"});
    child.write("{\"cmd\":\"ping\",\"id\":1}\n");
    ASSERT_TRUE(child.readLine());  // up and serving
    // No thread of the program takes the signal to run a handler, which a busy thread may put off:
    // the signal source's watcher reads it from the process's pending signals.
    EXPECT_EQ(child.threadsTaking(sig), std::vector<pid_t>{}) << sig;
    child.sendSignal(sig);
    EXPECT_EQ(child.exitStatus(), 0) << sig;
    EXPECT_EQ(child.readRest(), "") << sig;  // nothing more after the last answer
    EXPECT_EQ(child.readError(), "") << sig;
  }
}

TEST(Serve, SignalDuringACommandLeavesTheQueuedLinesUnanswered) {
  // The display takes long to appear, so "create" is still waiting (and pumping) when the signal comes.
  const ChildOptions world = inWorld(json{{"delays", {{"appearMs", 3000}}}});
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    ChildProcess child({kBinary, "serve"}, world);
    child.write("{\"id\":0,\"cmd\":\"ping\"}\n");
    ASSERT_TRUE(child.readLine());  // serving: the signal sources are in place
    child.write(
        "{\"id\":1,\"cmd\":\"ping\"}\n{\"id\":2,\"cmd\":\"create\",\"width\":1280,\"height\":720}\n"
        "{\"id\":3,\"cmd\":\"ping\"}\n{\"id\":4,\"cmd\":\"ping\"}\n");
    EXPECT_EQ(parse(child.readLine())["id"], 1);
    // Every line is queued, and the create is under way: only its waits pump the run loop for a while.
    ASSERT_TRUE(child.waitForInputTaken());
    ASSERT_TRUE(child.waitForTimedSleep());
    child.sendSignal(sig);
    json reply = parse(child.readLine());
    EXPECT_EQ(reply["id"], 2) << sig;
    EXPECT_EQ(reply["error"], json({{"code", "CREATE_FAILED"}, {"message", "要退出了，没建完"}})) << sig;
    EXPECT_EQ(child.exitStatus(), 0) << sig;
    EXPECT_EQ(child.readRest(), "") << sig;  // the pings queued behind the create: never answered
  }
}

TEST(Serve, SignalAmongQueuedQuickCommandsLeavesTheRestUnanswered) {
  // Quick commands never run the run loop themselves; the signal is still served between two
  // lines. Nothing is read until the signal has been taken, so the replies back up in the pipe and
  // most lines are still queued when it comes.
  const int kLines = 20000;
  ChildProcess child({kBinary, "serve"});
  child.write("{\"id\":0,\"cmd\":\"ping\"}\n");
  ASSERT_TRUE(child.readLine());  // serving: the signal sources are in place
  std::string lines;
  for (int i = 1; i <= kLines; ++i) lines += "{\"id\":" + std::to_string(i) + ",\"cmd\":\"ping\"}\n";
  child.write(lines);
  ASSERT_TRUE(child.waitForInputTaken());
  child.sendSignal(SIGTERM);
  ASSERT_TRUE(pollUntil([&] { return !child.signalPending(SIGTERM); }));
  int answered = 0;
  while (std::optional<std::string> line = child.readLine()) {
    ASSERT_EQ(parse(*line)["id"], ++answered);  // in order, none skipped
  }
  EXPECT_EQ(child.exitStatus(), 0);
  EXPECT_LT(answered, kLines);
}

TEST(Serve, HostileLinesAreRefusedAndServingGoesOn) {
  auto nestedId = [](size_t levels) { return std::string(levels, '[') + "1" + std::string(levels, ']'); };
  ChildProcess child({kBinary, "serve"});
  // Nested far too deep for any reader (a 200 KB line), for a known and an unknown command.
  child.write("{\"cmd\":\"ping\",\"id\":" + nestedId(100000) + "}\n");
  child.write("{\"cmd\":\"nope\",\"id\":" + nestedId(100000) + "}\n");
  // One level past the limit, and the deepest id that is still taken (the request is a level too).
  child.write("{\"cmd\":\"ping\",\"id\":" + nestedId(kJSONMaxDepth) + "}\n");
  child.write("{\"cmd\":\"ping\",\"id\":" + nestedId(kJSONMaxDepth - 1) + "}\n");
  // A NUL byte does not end the JSON text.
  child.write(std::string("{\"cmd\":\"ping\",\"id\":1}") + '\0' + " not JSON\n");
  child.write("{\"cmd\":\"ping\",\"id\":\"end\"}\n");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(parse(child.readLine()), failure(nullptr, "每行要是一个 JSON 对象")) << i;
  EXPECT_EQ(parse(child.readLine())["id"], json::parse(nestedId(kJSONMaxDepth - 1)));
  EXPECT_EQ(parse(child.readLine()), failure(nullptr, "每行要是一个 JSON 对象"));
  EXPECT_EQ(parse(child.readLine())["id"], "end");
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);
}

TEST(Serve, SignalDuringAFloodOfLinesEndsCleanly) {
  // The reader thread is still queueing lines while the shutdown exits: nothing it touches may be
  // destroyed under it (the sanitizer build reports it, the plain one may crash). The pings come in
  // bursts, the next as soon as the last is answered.
  // Far beyond the shutdown's own longest wait (4 s for displays to vanish; none here).
  const auto kShutdownLimit = std::chrono::seconds(120);
  for (int round = 0; round < 3; ++round) {
    ChildProcess child({kBinary, "serve"});
    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::thread writer([&] {
      const int kBurst = 16;
      std::string burst;
      for (int i = 0; i < kBurst; ++i) burst += "{\"cmd\":\"ping\",\"id\":7}\n";
      int written = 0;
      while (!stop) {
        const bool lastAnswered = pollUntil([&] { return stop || answered >= written; }, std::chrono::seconds(5),
                                            std::chrono::microseconds(100));
        if (stop || !lastAnswered) continue;
        child.write(burst);
        written += kBurst;
      }
    });
    EXPECT_TRUE(child.readLine());  // serving
    ++answered;
    child.sendSignal(SIGTERM);
    // Until the program closes its output, or the limit: the writer would feed it for ever.
    const auto limit = std::chrono::steady_clock::now() + kShutdownLimit;
    for (;;) {
      const std::chrono::duration<double> left = limit - std::chrono::steady_clock::now();
      if (left.count() <= 0 || !child.readLine(left.count())) break;
      ++answered;
    }
    const bool ended = child.outputEnded();
    if (!ended) child.sendSignal(SIGKILL);
    stop = true;
    writer.join();
    ASSERT_TRUE(ended) << "round " << round << ": the program did not act on SIGTERM within " << kShutdownLimit.count()
                       << " s; it answered " << answered << " pings and went on";
    EXPECT_EQ(child.exitStatus(), 0) << round;
    EXPECT_EQ(child.readError(), "") << round;
  }
}

TEST(Serve, UnusableWorldFileIsReportedAndTheDefaultDesktopStands) {
  // A wrongly typed event value used to end the program when the event fired.
  const ChildOptions world =
      inWorld(json::parse(R"({"displays": [{"id": 1, "main": true, "modes": [{"width": 800, "height": 600}]}],
                                 "events": [{"display": 1, "active": "no", "delayMs": 50}]})"));
  ChildProcess child({kBinary, "serve"}, world);
  child.write("{\"cmd\":\"displays\",\"id\":1}\n");
  json displays = parse(child.readLine())["data"];
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0]["bounds"], json({{"x", 0}, {"y", 0}, {"width", 1440}, {"height", 900}}));  // the default
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);
  EXPECT_NE(child.readError().find("bad world description"), std::string::npos);
}

TEST(Serve, DisplaysOfImpossibleSizeAreReportedAndTheDefaultDesktopServesACreate) {
  // Each used to be loaded; the create then made the world loop for ever under its lock, so that
  // the program never answered and no signal could end it.
  const char* const worlds[] = {
      R"({"displays": [{"id": 1, "main": true, "bounds": {"width": 1440, "height": -2147483648},
                        "modes": [{"width": 1440, "height": 900}]},
                       {"id": 2, "bounds": {"x": 100, "y": 0}, "modes": [{"width": 800, "height": 600}]}]})",
      R"({"displays": [{"id": 1, "main": true, "bounds": {"width": -1e308, "height": 900},
                        "modes": [{"width": -1e308, "height": 900}]},
                       {"id": 2, "bounds": {"x": 100, "y": 0}, "modes": [{"width": 800, "height": 600}]}]})",
  };
  for (const char* world : worlds) {
    SCOPED_TRACE(world);
    ChildProcess child({kBinary, "serve"}, inWorld(json::parse(world)));
    const ChildProcess::Outcome outcome =
        child.runToEnd("{\"cmd\":\"create\",\"id\":1,\"width\":640,\"height\":480}\n", 60);
    EXPECT_EQ(outcome.status, 0) << outcome.err;  // 137: killed at the time limit
    json reply;
    std::istringstream lines(outcome.out);
    for (std::string line; reply.is_null() && std::getline(lines, line);)
      if (json::parse(line).contains("ok")) reply = json::parse(line);
    EXPECT_EQ(reply.value("id", json()), 1) << outcome.out;
    EXPECT_EQ(reply.value("ok", false), true) << outcome.out;
    EXPECT_NE(outcome.err.find("bad world description"), std::string::npos) << outcome.err;
  }
}

TEST(Serve, ClosedStandardOutputEndsItWithStatusZero) {
  ChildProcess child({kBinary, "serve"});
  child.closeOutput();
  child.write("{\"cmd\":\"ping\",\"id\":1}\n{\"cmd\":\"ping\",\"id\":2}\n");
  EXPECT_EQ(child.exitStatus(), 0);  // not ended by SIGPIPE
}

// Runs the main run loop until everything posted to the main queue before the call has run, and
// returns the lines written to standard output meanwhile (emit writes there, from the main thread).
std::vector<std::string> runMainQueue() {
  auto ran = std::make_shared<bool>(false);  // shared: the block may outlive a wait that gave up
  dispatch_async(dispatch_get_main_queue(), [ran] { *ran = true; });
  const std::string text = captureOutput(STDOUT_FILENO, [&] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!*ran && std::chrono::steady_clock::now() < deadline) pump(0.01);
  });
  EXPECT_TRUE(*ran) << "the main queue was not served";
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

TEST(Serve, DisplaysChangedFollowsEachBurstOfNotifications) {
  // The debounce counts on a clock the test moves: at each moment below, what the serve mode has
  // written by then is exactly what it has to have written.
  struct Case {
    std::vector<int> notesMs;   // when notifications come
    std::vector<int> eventsMs;  // when an event is due: 300 ms after the last note of its burst
  } cases[] = {{{0, 100, 250}, {550}}, {{0, 400}, {300, 700}}};
  for (const Case& c : cases) {
    platform::ManualClock clock;
    // Each note, the moment just before each event and the moment it is due, and long after.
    std::set<int> moments(c.notesMs.begin(), c.notesMs.end());
    for (int ms : c.eventsMs) moments.insert({ms - 1, ms});
    moments.insert(c.eventsMs.back() + 5000);
    int reached = 0;
    for (int ms : moments) {
      clock.advance(std::chrono::milliseconds(ms - reached));
      reached = ms;
      if (std::count(c.notesMs.begin(), c.notesMs.end(), ms)) displaysReconfigured(1, 0, nullptr);
      const auto due = std::count(c.eventsMs.begin(), c.eventsMs.end(), ms);
      EXPECT_EQ(runMainQueue(), std::vector<std::string>(due, R"({"event":"displays-changed"})"))
          << "at " << ms << " ms after the first note";
    }
  }
}

TEST(Serve, DisplaysChangedReachesTheClientAfterAChangeOfTheWorld) {
  const ChildOptions world = inWorld(json{{"delays", {{"appearMs", 30}, {"vanishMs", 20}}}});
  ChildProcess child({kBinary, "serve"}, world);
  // Making a display changes the arrangement: the client hears of it, besides the answer.
  child.write("{\"cmd\":\"create\",\"id\":1,\"width\":640,\"height\":480}\n");
  int events = 0, answers = 0;
  while (events == 0 || answers == 0) {
    auto line = child.readLine();
    ASSERT_TRUE(line) << events << " events, " << answers << " answers";
    json value = json::parse(*line);
    if (value.contains("event")) {
      EXPECT_EQ(value, (json{{"event", "displays-changed"}}));
      ++events;
    } else {
      EXPECT_EQ(value["ok"], true) << value;
      ++answers;
    }
  }
  child.closeInput();
  EXPECT_EQ(child.exitStatus(), 0);
}

}  // namespace
