// Small files the image tests write for themselves.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Seeded noise as packed RGB, w x h pixels.
std::vector<uint8_t> noise_raster(int w, int h, uint32_t seed);
// A binary PPM (P6) picture, which the projector library's loader decodes.
void write_ppm(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb);
// A short silent mono WAV file.
void write_wav(const std::string& path);
