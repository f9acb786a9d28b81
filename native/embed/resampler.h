// Separable bicubic resampler for packed 8-bit RGB rasters, in fixed point so that every build
// gives the same bytes for the same picture and sizes.
#pragma once

#include <cstdint>
#include <vector>

// Which input samples feed each output sample of one axis, and with which weights.
struct resample_table {
    std::vector<int32_t> bounds;   // out_size pairs (first, count)
    std::vector<int32_t> weights;  // out_size rows of window_size weights, 22 fractional bits
    int32_t window_size = 0;
};

// Fixed-point scale of the weights and the accumulators' starting value (one half).
inline constexpr int resample_bits = 22;
inline constexpr int32_t resample_one = 1 << resample_bits;
inline constexpr int32_t resample_half = 1 << (resample_bits - 1);

// Keys' cubic convolution (a = -0.5) at x = |t|.
double resample_kernel(double x);

resample_table resample_coefficients(int32_t in_size, int32_t out_size);

// src holds in_width x rows pixels; the result out_width x rows.
std::vector<uint8_t> resample_horizontal(const uint8_t* src, int32_t in_width, int32_t rows,
                                         int32_t out_width);

// src holds width x in_height pixels; the result width x out_height.
std::vector<uint8_t> resample_vertical(const uint8_t* src, int32_t in_height, int32_t width,
                                       int32_t out_height);
