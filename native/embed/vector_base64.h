// Base64 of embedding vectors: all rows back to back as little-endian float32, standard
// alphabet with padding, no line breaks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Empty for no rows or dim 0. Each row contributes exactly dim floats.
std::string encode_vectors_base64(const std::vector<std::vector<float>>& rows, int32_t dim);

// Standard base64 of size bytes; exposed for its tests against known encodings (the benchmark
// times encode_vectors_base64).
std::string encode_base64(const unsigned char* data, size_t size);
