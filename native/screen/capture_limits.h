// The frame rates and output widths a capture accepts, and what it takes when none or a malformed
// one is given.
#pragma once

#include <cstdint>

constexpr int32_t kMinFps = 1;
constexpr int32_t kMaxFps = 30;
constexpr int32_t kDefaultFps = 15;
constexpr int32_t kMinWidth = 160;
constexpr int32_t kMaxWidth = 1280;
constexpr int32_t kDefaultWidth = 960;
