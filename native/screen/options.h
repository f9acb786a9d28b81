// The command line and the standard-input commands of korvane-screen, parsed without side effects.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "capture_limits.h"

// Capture-mode options. Absent ones stay unset (the controller keeps its defaults); the last
// occurrence of an option wins; a malformed value gives the option's default.
struct CaptureOptions {
  int64_t display = -1;               // strtol of the value's leading digits; -1 when absent
  std::optional<int32_t> fps;         // kMinFps..kMaxFps, malformed kDefaultFps
  std::optional<int32_t> width;       // kMinWidth..kMaxWidth, malformed kDefaultWidth
  std::optional<int32_t> excludePid;  // 0..INT32_MAX, malformed 0
  // The first argument in a name position that is not an option with a value; parsing stops there.
  std::optional<std::string> unknownArgument;
};

// args: argv[1..argc-1]. Values are never taken for names: "--fps --width" gives --fps the value
// "--width".
CaptureOptions parseCaptureOptions(int argc, const char* const* argv);

// A whole-text decimal number (strtol rules: leading white space and one sign allowed, at least one
// digit, nothing after it); none otherwise.
std::optional<long> wellFormedNumber(const char* text);

struct ControlCommand {
  enum Kind { None, Start, Stop, Tune } kind = None;
  int32_t fps = 0;    // for Tune: 0 leaves the rate alone
  int32_t width = 0;  // for Tune: 0 leaves the width alone
};

// line: one standard-input line already cut at its first CR or LF, compared byte for byte (a NUL
// byte is a byte like any other, so "start" followed by NUL and more is no command).
ControlCommand parseControlCommand(std::string_view line);

// Room for a control line of 127 bytes and fgets's NUL.
using ControlLineBuffer = std::array<char, 128>;

// Reads one line as fgets does into buffer (a longer line comes in pieces of one byte less than
// the buffer) and returns it, NUL bytes included, cut at its first CR or LF; none at the end of
// input or on a read error.
std::optional<std::string_view> readControlLine(std::FILE* in, ControlLineBuffer& buffer);
