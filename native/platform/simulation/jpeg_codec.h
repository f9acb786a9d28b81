// The libjpeg-turbo compressor behind the stand-in's VideoToolbox session and ImageIO destination.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The largest width or height a JPEG can carry.
inline constexpr size_t kJPEGMaxSide = 65535;

// Compresses 32-bit BGRA rows into a baseline 4:2:0 JPEG; quality is 0..1 as the platform's APIs
// take it. Returns false (and leaves out unspecified) when libjpeg-turbo fails.
bool compressBGRAToJPEG(const uint8_t* pixels, size_t width, size_t height, size_t bytesPerRow, double quality,
                        std::vector<uint8_t>& out);
