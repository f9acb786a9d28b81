/*
 * Table tests for the command line and standard-input parsing, plus a stream test of
 * readControlLine over an in-memory file. parse puts a program name first, so arguments start at
 * index 1 as in main. Control lines are compared byte for byte, so a NUL inside a line turns a
 * command into None or a tune value into 0.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string_view>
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

// " +7" passes since strtol skips leading space and takes a sign, "7 " fails on its trailing
// space, and a 20-digit width saturates strtol before clamping to 1280.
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

TEST(Options, ControlCommands) {
  using namespace std::string_view_literals;
  // string_view rows can carry NUL bytes, which a const char* would stop at.
  struct Case {
    std::string_view line;
    ControlCommand::Kind kind;
    int32_t fps, width;
  } cases[] = {
      {"start", ControlCommand::Start, 0, 0},
      {"stop", ControlCommand::Stop, 0, 0},
      {"START", ControlCommand::None, 0, 0},
      {" start", ControlCommand::None, 0, 0},
      {"start ", ControlCommand::None, 0, 0},
      {"fps 0", ControlCommand::Tune, 1, 0},
      {"fps 45", ControlCommand::Tune, 30, 0},
      {"fps  12", ControlCommand::Tune, 12, 0},
      {"fps 12 ", ControlCommand::Tune, 0, 0},
      {"fps abc", ControlCommand::Tune, 0, 0},
      {"fps ", ControlCommand::Tune, 0, 0},
      {"width 100", ControlCommand::Tune, 0, 160},
      {"width 2000", ControlCommand::Tune, 0, 1280},
      {"width -9", ControlCommand::Tune, 0, 160},
      {"fps", ControlCommand::None, 0, 0},
      {"", ControlCommand::None, 0, 0},
      // Byte for byte: a NUL byte ends nothing.
      {"start\0junk"sv, ControlCommand::None, 0, 0},
      {"stop\0"sv, ControlCommand::None, 0, 0},
      {"width 320\0x"sv, ControlCommand::Tune, 0, 0},
      {"fps 5\0"sv, ControlCommand::Tune, 0, 0},
  };
  for (const Case& c : cases) {
    const ControlCommand command = parseControlCommand(c.line);
    EXPECT_EQ(command.kind, c.kind) << testing::PrintToString(std::string(c.line));
    EXPECT_EQ(command.fps, c.fps) << testing::PrintToString(std::string(c.line));
    EXPECT_EQ(command.width, c.width) << testing::PrintToString(std::string(c.line));
  }
}

// Lines as the reader gets them: NUL bytes kept, cut at the first CR or LF, long lines in pieces of
// 127 bytes, and the last line without its newline.
TEST(Options, ControlLinesKeepTheirBytes) {
  using namespace std::string_view_literals;
  // "width 320\0\n" fills the buffer as "width 320\0\n\0", and a newline followed by NUL is the
  // line's own. The 130 x come as 127, then "xxx". "tail\0" has no newline, so its first newline
  // is the one after fgets's NUL, giving length 5.
  const std::string input = std::string("start\0junk\nwidth 320\0\n\0\nstop\r\nab\rcd\n\n"sv) + std::string(130, 'x') +
                            "\n" + std::string("tail\0"sv);
  // Each line is cut at its first CR or LF, so "stop\r\n" gives "stop" and "ab\rcd\n" gives "ab";
  // an empty line stays an empty string.
  const std::vector<std::string> expected = {std::string("start\0junk"sv),
                                             std::string("width 320\0"sv),
                                             std::string(1, '\0'),
                                             "stop",
                                             "ab",
                                             "",
                                             std::string(127, 'x'),
                                             "xxx",
                                             std::string("tail\0"sv)};
  std::string copy = input;
  std::FILE* in = fmemopen(copy.data(), copy.size(), "r");
  ASSERT_TRUE(in);
  // Same size as ControlLineBuffer, which sets the 127-byte pieces.
  std::array<char, 128> buffer;
  std::vector<std::string> lines;
  while (std::optional<std::string_view> line = readControlLine(in, buffer)) lines.emplace_back(*line);
  std::fclose(in);
  EXPECT_EQ(lines, expected);
}

}  // namespace
