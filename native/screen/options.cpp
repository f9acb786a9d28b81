#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

std::optional<long> wellFormedNumber(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0') return std::nullopt;
  return value;  // out of range: strtol's saturated value, which the callers clamp
}

namespace {

int32_t clampedOr(const char* text, long low, long high, int32_t malformed) {
  const std::optional<long> value = wellFormedNumber(text);
  return value ? static_cast<int32_t>(std::clamp(*value, low, high)) : malformed;
}

// The tune value of a command: clamped, or 0 (no change) when the text is not a number.
int32_t tuneValue(std::string_view text, long low, long high) {
  const std::string copy(text);
  // strtol would stop at a NUL byte as if the line ended there.
  const std::optional<long> value =
      copy.find('\0') == std::string::npos ? wellFormedNumber(copy.c_str()) : std::nullopt;
  return value ? static_cast<int32_t>(std::clamp(*value, low, high)) : 0;
}

}  // namespace

CaptureOptions parseCaptureOptions(int argc, const char* const* argv) {
  CaptureOptions options;
  for (int i = 1; i < argc; i += 2) {
    const char* name = argv[i];
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    if (value && std::strcmp(name, "--display") == 0) {
      options.display = std::strtol(value, nullptr, 10);
    } else if (value && std::strcmp(name, "--fps") == 0) {
      options.fps = clampedOr(value, kMinFps, kMaxFps, kDefaultFps);
    } else if (value && std::strcmp(name, "--width") == 0) {
      options.width = clampedOr(value, kMinWidth, kMaxWidth, kDefaultWidth);
    } else if (value && std::strcmp(name, "--exclude-pid") == 0) {
      options.excludePid = clampedOr(value, 0, std::numeric_limits<int32_t>::max(), 0);
    } else {
      options.unknownArgument = name;
      break;
    }
  }
  return options;
}

ControlCommand parseControlCommand(std::string_view line) {
  if (line == "start") return {ControlCommand::Start};
  if (line == "stop") return {ControlCommand::Stop};
  constexpr std::string_view fps = "fps ", width = "width ";
  if (line.starts_with(fps)) return {ControlCommand::Tune, tuneValue(line.substr(fps.size()), kMinFps, kMaxFps), 0};
  if (line.starts_with(width)) {
    return {ControlCommand::Tune, 0, tuneValue(line.substr(width.size()), kMinWidth, kMaxWidth)};
  }
  return {};
}

std::optional<std::string_view> readControlLine(std::FILE* in, ControlLineBuffer& buffer) {
  // fgets tells no length. With newlines in every byte beforehand, the first newline is either the
  // line's own, right before the terminating NUL, or the one right after that NUL.
  buffer.fill('\n');
  if (!std::fgets(buffer.data(), static_cast<int>(buffer.size()), in)) return std::nullopt;
  const char* data = buffer.data();
  const auto* first = static_cast<const char*>(std::memchr(data, '\n', buffer.size()));
  size_t length = buffer.size() - 1;  // no newline anywhere: a full piece
  if (first) {
    const auto at = static_cast<size_t>(first - data);
    const bool own = at + 1 < buffer.size() && first[1] == '\0';
    length = own ? at + 1 : at - 1;
  }
  const std::string_view line(data, length);
  return line.substr(0, line.find_first_of("\r\n"));
}
