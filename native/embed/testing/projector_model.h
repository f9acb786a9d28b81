// Tiny image projector (type gemma4uv: no transformer layers, 48-pixel cells, random weights)
// for the tests, the demo and the benchmarks.
#pragma once

#include <cstdint>
#include <string>

// out_width must be the input embedding width of the text model it is paired with.
// Throws std::runtime_error when the file cannot be written.
void write_projector_model(const std::string& path, int64_t out_width, uint32_t seed = 7);
