/*
 * Table tests for parseCaptureOptions and parseControlCommand; parse puts a program name first, so
 * arguments start at index 1 as they do in main.
 */
#include "screen/options.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

CaptureOptions parse(std::vector<const char*> args) {
  args.insert(args.begin(), "korvane-screen");
  return parseCaptureOptions(static_cast<int>(args.size()), args.data());
}

TEST(Options, DisplayTakesLeadingDigits) {
  EXPECT_EQ(parse({}).display, -1);
  EXPECT_EQ(parse({"--display", "12abc"}).display, 12);
  EXPECT_EQ(parse({"--display", "abc"}).display, 0);
  EXPECT_EQ(parse({"--display", "-5"}).display, -5);
  // 4294967297 is 2^32 + 1, so the cast to uint32_t keeps 1.
  EXPECT_EQ(static_cast<uint32_t>(parse({"--display", "4294967297"}).display), 1u);
}

// "x" is malformed and gives 15 even after a good 10. " +7" passes because strtol skips leading
// space and takes a sign, while "7 " fails on its trailing space. A 20-digit width saturates
// strtol and then clamps to 1280.
TEST(Options, ValuesAreClampedOrDefaultedAndTheLastWins) {
  struct Case {
    std::vector<const char*> args;
    std::optional<int32_t> fps, width, pid;
  } cases[] = {
      {{"--fps", "60"}, 30, {}, {}},
      {{"--fps", "0"}, 1, {}, {}},
      {{"--fps", "10", "--fps", "x"}, 15, {}, {}},
      {{"--fps", " +7"}, 7, {}, {}},
      {{"--fps", "7 "}, 15, {}, {}},
      {{"--width", "100"}, {}, 160, {}},
      {{"--width", "5000"}, {}, 1280, {}},
      {{"--width", "961"}, {}, 961, {}},
      {{"--width", "99999999999999999999"}, {}, 1280, {}},
      {{"--exclude-pid", "-3"}, {}, {}, 0},
      {{"--exclude-pid", "4x"}, {}, {}, 0},
      {{"--exclude-pid", "4321"}, {}, {}, 4321},
      {{"--fps", "--width", "300"}, 15, {}, {}},
  };
  for (const Case& c : cases) {
    const CaptureOptions o = parse(c.args);
    // Labels each case by its first two arguments; every case has at least two.
    SCOPED_TRACE(c.args[0] + std::string(" ") + c.args[1]);
    EXPECT_EQ(o.fps, c.fps);
    EXPECT_EQ(o.width, c.width);
    EXPECT_EQ(o.excludePid, c.pid);
  }
}

TEST(Options, UnknownNamesAndMissingValues) {
  EXPECT_EQ(parse({"--display", "1", "--bogus", "2"}).unknownArgument, "--bogus");
  EXPECT_EQ(parse({"--display"}).unknownArgument, "--display");
  EXPECT_EQ(parse({"--display", "1", "--check"}).unknownArgument, "--check");
  // "--fps --width 300": "300" stands where a name belongs.
  EXPECT_EQ(parse({"--fps", "--width", "300"}).unknownArgument, "300");
  EXPECT_FALSE(parse({"--display", "3", "--fps", "5"}).unknownArgument);
}

// "fps  12" works because strtol skips the extra space, "fps 12 " gives 0 for its trailing space,
// and "width -9" clamps up to 160. A tune prefix with a bad number still yields Tune, while a bare
// "fps" yields None.
TEST(Options, ControlCommands) {
  struct Case {
    const char* line;
    ControlCommand::Kind kind;
    int32_t fps, width;
  } cases[] = {
      {"start", ControlCommand::Start, 0, 0},  {"stop", ControlCommand::Stop, 0, 0},
      {"START", ControlCommand::None, 0, 0},   {" start", ControlCommand::None, 0, 0},
      {"start ", ControlCommand::None, 0, 0},  {"fps 0", ControlCommand::Tune, 1, 0},
      {"fps 45", ControlCommand::Tune, 30, 0}, {"fps  12", ControlCommand::Tune, 12, 0},
      {"fps 12 ", ControlCommand::Tune, 0, 0}, {"fps abc", ControlCommand::Tune, 0, 0},
      {"fps ", ControlCommand::Tune, 0, 0},    {"width 100", ControlCommand::Tune, 0, 160},
      {"width 2000", ControlCommand::Tune, 0, 1280}, {"width -9", ControlCommand::Tune, 0, 160},
      {"fps", ControlCommand::None, 0, 0},     {"", ControlCommand::None, 0, 0},
  };
  for (const Case& c : cases) {
    const ControlCommand command = parseControlCommand(c.line);
    EXPECT_EQ(command.kind, c.kind) << '"' << c.line << '"';
    EXPECT_EQ(command.fps, c.fps) << '"' << c.line << '"';
    EXPECT_EQ(command.width, c.width) << '"' << c.line << '"';
  }
}

}  // namespace
