// korvane-screen through its binary: probe, arguments, the capture stream and its commands, the
// fatal paths via injected platform faults, and the output's end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>

#include "testing/screen_process.h"

namespace {

using nlohmann::json;

json display(uint32_t id, double w, double h) {
  return {{"id", id},
          {"bounds", {{"x", 0}, {"y", 0}, {"width", w}, {"height", h}}},
          {"modes", {{{"width", w}, {"height", h}}}}};
}

json oneDisplay(double w = 1440, double h = 900) { return {{"displays", {display(1, w, h)}}}; }

json with(json world, const char* section, json value) {
  world[section] = std::move(value);
  return world;
}

void expectError(ScreenProcess& p, const std::string& code, const std::string& message) {
  std::optional<Packet> e = p.nextEvent();
  ASSERT_TRUE(e) << "no event";
  EXPECT_EQ(e->event, json({{"event", "error"}, {"code", code}, {"message", message}})) << e->raw;
}

std::pair<int, int> readySize(ScreenProcess& p) {
  std::optional<Packet> e = p.nextEvent();
  if (!e || e->event.value("event", "") != "ready") {
    ADD_FAILURE() << "expected ready, got " << (e ? e->raw : "nothing");
    return {0, 0};
  }
  return {e->event.at("w").get<int>(), e->event.at("h").get<int>()};
}

TEST(ScreenCli, Probe) {
  struct Case {
    const char* arg;
    bool granted, grantOnRequest;
    const char* answer;
    int status;
  } cases[] = {
      {"--check", true, true, "granted\n", 0},    {"--check", false, true, "denied\n", 77},
      {"--request", false, true, "granted\n", 0}, {"--request", false, false, "denied\n", 77},
      {"--request", true, false, "granted\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arg) + (c.granted ? " granted" : " not granted"));
    ScreenProcess p({c.arg}, {{"permission", {{"granted", c.granted}, {"grantOnRequest", c.grantOnRequest}}}});
    EXPECT_EQ(p.text(), c.answer);
    EXPECT_EQ(p.exitStatus(), c.status);
  }
}

TEST(ScreenCli, ProbeInAnUnusableWorldFileAnswersWithTheDefaultPermission) {
  // A wrongly typed capture section used to end the program with a type_error when it was first
  // read. Now the whole file is refused when it is loaded: even its usable "denied" stands down.
  const json worlds[] = {
      {{"permission", {{"granted", "yes"}}}},
      {{"permission", {{"granted", false}}}, {"encoder", {{"delayMs", -1}}}},
  };
  for (const json& world : worlds) {
    SCOPED_TRACE(world.dump());
    ScreenProcess p({"--check"}, world, true);
    EXPECT_EQ(p.text(30000), "granted\n");
    EXPECT_EQ(p.exitStatus(30000), 0);
    // The stand-in's report on loading, as for the display utility; the program itself writes none.
    EXPECT_NE(p.errorText(30000).find("bad world description"), std::string::npos);
  }
}

TEST(ScreenCli, ArgumentErrorsAreArgsEventsWithStatus64) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "--display is required"},
      {{"--display"}, "unknown argument --display"},
      {{"--check", "--display", "1"}, "unknown argument --check"},
      {{"--display", "1", "--frobnicate", "2"}, "unknown argument --frobnicate"},
      {{"--display", "0"}, "--display is required"},
      {{"--display", "-5"}, "--display is required"},
      {{"--display", "abc"}, "--display is required"},
      {{"--fps", "10"}, "--display is required"},
      {{"--display", "1", "a/b", "c"}, "unknown argument a/b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ScreenProcess p(c.args, oneDisplay());
    const std::vector<Packet> packets = p.rest();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].event, json({{"event", "error"}, {"code", "ARGS"}, {"message", c.message}}));
    EXPECT_EQ(p.exitStatus(), 64);
  }
  ScreenProcess slash({"--display", "1", "a/b", "c"}, oneDisplay());
  EXPECT_NE(slash.rest().at(0).raw.find(R"(a\/b)"), std::string::npos);
}

TEST(ScreenCli, ReadySizesFollowTheDisplayAndFramesMatchThem) {
  struct Case {
    double w, h;
    const char* width;
    int outW, outH;
  } cases[] = {{1512, 982, "960", 960, 622}, {1023, 576, "1280", 1022, 574}, {1080, 1920, "961", 960, 1706}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    ScreenProcess p({"--display", "7", "--width", c.width, "--fps", "30"}, {{"displays", {display(7, c.w, c.h)}}});
    EXPECT_EQ(readySize(p), std::make_pair(c.outW, c.outH));
    std::optional<Packet> frame = p.next();
    while (frame && frame->type != 'F') frame = p.next();
    ASSERT_TRUE(frame);
    EXPECT_EQ(std::make_pair(frame->width, frame->height), std::make_pair(c.outW, c.outH));
    EXPECT_EQ(jpegSize(frame->jpeg), std::make_pair(c.outW, c.outH));
  }
}

TEST(ScreenCli, FramesComeNoFasterThanAsked) {
  ScreenProcess p({"--display", "1", "--fps", "5"}, oneDisplay());
  EXPECT_EQ(readySize(p), std::make_pair(960, 600));
  std::vector<Packet> frames = std::move(p.skippedFrames);
  while (frames.size() < 8) {
    std::optional<Packet> packet = p.next();
    ASSERT_TRUE(packet) << "only " << frames.size() << " frames";
    frames.push_back(std::move(*packet));
  }
  for (const Packet& frame : frames) {
    ASSERT_EQ(frame.type, 'F');
    EXPECT_EQ(jpegSize(frame.jpeg), std::make_pair(960, 600));
  }
  // By their capture times, on average at least the interval apart (single capture times jitter
  // with the clocks' readings).
  EXPECT_GE(frames.back().time - frames.front().time, 0.85 * 200 * double(frames.size() - 1));
}

// The control queue runs the commands in order, so each one shows in which event comes next: an
// event too many or too few is a wrong next event.
TEST(ScreenCli, CommandsRetuneStopAndStart) {
  using namespace std::string_view_literals;
  ScreenProcess p({"--display", "1", "--fps", "10"}, oneDisplay());
  EXPECT_EQ(readySize(p), std::make_pair(960, 600));
  p.send("width 640\n");
  EXPECT_EQ(readySize(p), std::make_pair(640, 400));
  p.send("fps 12 \n");  // malformed: nothing changes, but the configuration is announced again
  EXPECT_EQ(readySize(p), std::make_pair(640, 400));
  // Running: the starts do nothing (their "ready" would come first), and a number followed by a NUL
  // byte is malformed: that retune only announces the configuration again.
  p.send("START\nstart\nstart\r\n");
  p.send(std::string("width 320\0x\n"sv));
  p.send("width 800\n");
  EXPECT_EQ(readySize(p), std::make_pair(640, 400));
  EXPECT_EQ(readySize(p), std::make_pair(800, 500));
  // Stopped: a retune is stored without an event and a malformed one announces nothing (while
  // running, each would bring a "ready"); "start" with a NUL byte after it starts nothing.
  p.send("stop\nwidth 2000\nfps 12 \n");
  p.send(std::string("start\0junk\nfps 12 \n"sv));
  p.send("start\r\n");
  EXPECT_EQ(readySize(p), std::make_pair(1280, 800));
  p.send("width 1000\n");
  EXPECT_EQ(readySize(p), std::make_pair(1000, 624));
  std::optional<Packet> frame;
  do frame = p.next();  // frames still in flight from before the retune may come first
  while (frame && frame->type == 'F' && frame->width != 1000);
  ASSERT_TRUE(frame);
  EXPECT_EQ(std::make_pair(frame->width, frame->height), std::make_pair(1000, 624));
}

// The centre of the display is covered by one window; leaving its owner out shows the desktop.
TEST(ScreenCli, ExcludedProcessIsLeftOut) {
  json world = oneDisplay(800, 600);
  world["windows"] = {{{"number", 9},
                       {"pid", 4242},
                       {"owner", "Secret"},
                       {"layer", 0},
                       {"bounds", {{"x", 200}, {"y", 150}, {"width", 400}, {"height", 300}}}}};
  world["cursor"] = {{"x", 5}, {"y", 5}};
  auto centre = [&](const std::vector<std::string>& extra) {
    std::vector<std::string> args{"--display", "1", "--width", "400"};
    args.insert(args.end(), extra.begin(), extra.end());
    ScreenProcess p(args, world);
    std::optional<Packet> frame;
    do frame = p.next();
    while (frame && frame->type != 'F');
    int w = 0, h = 0;
    std::vector<uint8_t> px = frame ? decodeJPEG(frame->jpeg, w, h) : std::vector<uint8_t>{};
    if (px.empty()) return std::vector<int>{};
    const size_t at = (size_t(h / 2) * w + w / 2) * 4;
    return std::vector<int>{px[at], px[at + 1], px[at + 2]};
  };
  const std::vector<int> shown = centre({}), hidden = centre({"--exclude-pid", "4242"}),
                         other = centre({"--exclude-pid", "4243"});
  ASSERT_EQ(shown.size(), 3u);
  ASSERT_EQ(hidden.size(), 3u);
  int difference = 0;
  for (int i = 0; i < 3; ++i) difference += std::abs(shown[i] - hidden[i]);
  EXPECT_GT(difference, 30);
  EXPECT_EQ(other.size(), 3u);
  for (size_t i = 0; i < other.size(); ++i) EXPECT_NEAR(other[i], shown[i], 6);
}

TEST(ScreenCli, EndOfInputExitsZeroAfterWholePackets) {
  ScreenProcess p({"--display", "1", "--fps", "30"}, oneDisplay());
  EXPECT_EQ(readySize(p), std::make_pair(960, 600));
  p.closeInput();
  EXPECT_NO_THROW(p.rest());
  EXPECT_EQ(p.exitStatus(), 0);
}

TEST(ScreenCli, ClosedReaderEndsWithStatusZeroNotSigpipe) {
  ScreenProcess p({"--display", "1", "--fps", "30"}, oneDisplay());
  EXPECT_EQ(readySize(p), std::make_pair(960, 600));
  p.closeOutput();
  const int status = p.wait();
  EXPECT_TRUE(WIFEXITED(status)) << "signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

json fault(const char* key, json value) { return with(oneDisplay(), "capture", {{key, value}}); }
json error(long code, const char* description) {
  return {{"domain", "com.apple.ScreenCaptureKit.SCStreamErrorDomain"}, {"code", code}, {"description", description}};
}

TEST(ScreenCli, FatalPathsEndWithTheirEventAndStatus) {
  struct Case {
    const char* name;
    json world;
    std::vector<std::string> args;
    json event;
    int status;
  } cases[] = {
      {"no display",
       oneDisplay(),
       {"--display", "99"},
       {{"event", "error"}, {"code", "NO_DISPLAY"}, {"message", "display 99 not found"}},
       66},
      {"content error",
       fault("contentError", error(-3802, "Capture service unavailable")),
       {"--display", "1"},
       {{"event", "error"}, {"code", "STREAM"}, {"message", "Capture service unavailable"}},
       65},
      {"content without description",
       fault("contentError", error(-1, "")),
       {"--display", "1"},
       {{"event", "error"}, {"code", "STREAM"}, {"message", "no shareable content"}},
       65},
      {"no content",
       fault("contentMissing", true),
       {"--display", "1"},
       {{"event", "error"}, {"code", "STREAM"}, {"message", "no shareable content"}},
       65},
      {"declined", fault("contentError", error(-3801, "declined")), {"--display", "1"}, {{"event", "denied"}}, 77},
      {"output not added",
       fault("addOutputError", error(-3802, "")),
       {"--display", "1"},
       {{"event", "error"}, {"code", "STREAM"}, {"message", ""}},
       65},
      {"start fails",
       fault("startError", error(-3802, "Failed to start")),
       {"--display", "1"},
       {{"event", "error"}, {"code", "STREAM"}, {"message", "Failed to start"}},
       65},
      {"not permitted at launch",
       with(oneDisplay(), "permission", {{"granted", false}}),
       {"--display", "1"},
       {{"event", "denied"}},
       77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenProcess p(c.args, c.world);
    const std::vector<Packet> packets = p.rest();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].event, c.event) << packets[0].raw;
    EXPECT_EQ(p.exitStatus(), c.status);
  }
  // The denial byte for byte: length 19, type "E", the JSON text.
  ScreenProcess denied({"--display", "1"}, with(oneDisplay(), "permission", {{"granted", false}}));
  EXPECT_EQ(denied.text(), std::string("\0\0\0\x13"
                                       "E{\"event\":\"denied\"}",
                                       23));
  EXPECT_EQ(denied.exitStatus(), 77);
}

TEST(ScreenCli, StreamThatStopsByItselfEndsTheProgram) {
  json world =
      with(oneDisplay(), "capture", {{"stopAfterFrames", 3}, {"stopError", error(-3805, "Stream interrupted")}});
  ScreenProcess p({"--display", "1", "--fps", "30"}, world);
  std::vector<Packet> packets = p.rest();
  // Frames still being encoded may follow the fatal event out.
  std::erase_if(packets, [](const Packet& packet) { return packet.type == 'F'; });
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].event.at("event"), "ready");
  EXPECT_EQ(packets[1].event, json({{"event", "error"}, {"code", "STREAM"}, {"message", "Stream interrupted"}}));
  EXPECT_EQ(p.exitStatus(), 65);
}

// The program ends while a frame larger than the pipe is being written and the next one is still
// in the encoder; the reader trickles, so that frame comes out while the process exits. It may be
// lost, but never cut: the stream ends on a packet boundary. The input ends as soon as there is
// output, or as a frame begins to come out while the next is still in the encoder: then the reader
// takes that frame's last two pages (the one in the pipe and the one still to come) at once, so that
// the pipe has room for the next frame the moment this one is out, and the exit is under way.
TEST(ScreenCli, ExitWithATricklingReaderEndsOnAPacketBoundary) {
  const json slowEncoder = with(oneDisplay(), "encoder", {{"delayMs", 150}});
  enum class InputEnds { Never, AtFirstOutput, InsideAFrame };
  const struct Case {
    const char* name;
    json world;
    InputEnds inputEnds;
    int status;
  } cases[] = {
      {"end of input", slowEncoder, InputEnds::AtFirstOutput, 0},
      {"end of input inside a frame", slowEncoder, InputEnds::InsideAFrame, 0},
      {"stream stops", with(slowEncoder, "capture", {{"stopAfterFrames", 8}, {"stopError", error(-3805, "Stopped")}}),
       InputEnds::Never, 65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenProcess p({"--display", "1", "--fps", "30", "--width", "1280"}, c.world);
    p.setOutputPipeSize(4096);
    EXPECT_EQ(readySize(p), std::make_pair(1280, 800));
    ASSERT_TRUE(p.waitForUnreadOutput());
    if (c.inputEnds == InputEnds::AtFirstOutput) p.closeInput();
    p.trickle(512, 4);
    if (c.inputEnds == InputEnds::InsideAFrame) {
      ASSERT_TRUE(p.readIntoAFrame());
      p.closeInput();
      ASSERT_TRUE(p.finishTheFrame(2 * 4096));
    }
    EXPECT_NO_THROW(p.rest());
    EXPECT_EQ(p.exitStatus(), c.status);
  }
}

TEST(ScreenCli, FailedReconfigurationIsReportedAndCaptureGoesOn) {
  ScreenProcess failing({"--display", "1", "--fps", "10"}, fault("updateError", error(-3810, "Invalid configuration")));
  EXPECT_EQ(readySize(failing), std::make_pair(960, 600));
  failing.send("width 640\n");
  expectError(failing, "CONFIG", "Invalid configuration");
  failing.skippedFrames.clear();
  std::optional<Packet> frame = failing.next();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->type, 'F');

  ScreenProcess silent({"--display", "1", "--fps", "10"}, fault("updateNoAnswer", true));
  EXPECT_EQ(readySize(silent), std::make_pair(960, 600));
  silent.send("fps 20\n");
  expectError(silent, "CONFIG", "updateConfiguration timed out");
  silent.closeInput();
  EXPECT_EQ(silent.exitStatus(), 0);
}

// A reader that stops for a while holds the stream back (at most two frames in flight, the rest
// dropped at the source) and never gets a packet cut in two.
TEST(ScreenCli, SlowReaderGetsWholePacketsAndNoBacklog) {
  ScreenProcess p({"--display", "1", "--fps", "30", "--width", "1280"}, oneDisplay());
  EXPECT_EQ(readySize(p), std::make_pair(1280, 800));
  p.pause(1500);
  p.closeInput();
  std::vector<Packet> packets = p.rest();
  EXPECT_EQ(p.exitStatus(), 0);
  // Frames made during the pause: those the pipe held, the one being written and the one waiting.
  const double resumed = packets.empty() ? 0 : packets.back().time;
  int late = 0;
  for (const Packet& f : packets)
    if (f.type == 'F' && f.time < resumed - 200) ++late;
  EXPECT_LT(late, 12) << "frames piled up while the reader was away";
  for (const Packet& f : packets)
    if (f.type == 'F') {
      EXPECT_TRUE(jpegSize(f.jpeg));
    }
}

}  // namespace
