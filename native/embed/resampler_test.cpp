/*
 * Checks the resampler against hand-worked numbers and against plain, one-sample-at-a-time
 * versions of both passes. The reference versions use the same coefficient tables, starting half,
 * shift and clamp as the library, so any byte difference comes from its tiled and blocked loops.
 * Random rasters come from seeded mt19937 generators, so every run checks the same bytes.
 */
#include "resampler.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

uint8_t clamp_shifted(int32_t acc) {
    int32_t v = acc >> 22;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The plain form of both passes, one output sample at a time, for byte-for-byte comparison.
bytes reference_horizontal(const bytes& src, int32_t in_w, int32_t rows, int32_t out_w) {
    // Sums channel c of pixels first + k in row y, each weighted by the k-th weight of output
    // column x.
    resample_table t = resample_coefficients(in_w, out_w);
    bytes out(static_cast<size_t>(out_w) * rows * 3);
    for (int32_t y = 0; y < rows; ++y)
        for (int32_t x = 0; x < out_w; ++x)
            for (int c = 0; c < 3; ++c) {
                int32_t first = t.bounds[2 * x], count = t.bounds[2 * x + 1];
                int32_t acc = resample_half;
                for (int32_t k = 0; k < count; ++k)
                    acc += t.weights[x * t.window_size + k] *
                           src[(static_cast<size_t>(y) * in_w + first + k) * 3 + c];
                out[(static_cast<size_t>(y) * out_w + x) * 3 + c] = clamp_shifted(acc);
            }
    return out;
}

// Treats each byte of a row as its own column, blending source rows first + k.
bytes reference_vertical(const bytes& src, int32_t in_h, int32_t width, int32_t out_h) {
    resample_table t = resample_coefficients(in_h, out_h);
    const size_t row = static_cast<size_t>(width) * 3;
    bytes out(row * out_h);
    for (int32_t y = 0; y < out_h; ++y)
        for (size_t b = 0; b < row; ++b) {
            int32_t first = t.bounds[2 * y], count = t.bounds[2 * y + 1];
            int32_t acc = resample_half;
            for (int32_t k = 0; k < count; ++k)
                acc += t.weights[y * t.window_size + k] * src[(first + k) * row + b];
            out[y * row + b] = clamp_shifted(acc);
        }
    return out;
}

bytes random_raster(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 gen(seed);
    bytes r(static_cast<size_t>(w) * h * 3);
    // Keeps only the low byte of each 32-bit draw.
    for (auto& b : r) b = static_cast<uint8_t>(gen());
    return r;
}

bytes grey_row(std::initializer_list<uint8_t> values) {
    bytes r;
    for (uint8_t v : values) r.insert(r.end(), {v, v, v});
    return r;
}

TEST(ResamplerKernel, KeysCubicAtKnots) {
    EXPECT_EQ(resample_kernel(0.0), 1.0);
    EXPECT_EQ(resample_kernel(1.0), 0.0);
    EXPECT_EQ(resample_kernel(2.0), 0.0);
    // Worked: 1.5 * 0.015625 - 2.5 * 0.0625 + 1 = 0.8671875; at 1.25, -0.5 * 0.140625 =
    // -0.0703125.
    EXPECT_EQ(resample_kernel(0.25), 0.8671875);
    EXPECT_EQ(resample_kernel(1.25), -0.0703125);
}

TEST(ResampleCoefficients, FourToTwo) {
    resample_table t = resample_coefficients(4, 2);
    EXPECT_EQ(t.window_size, 9);
    EXPECT_EQ(t.bounds, (std::vector<int32_t>{0, 4, 0, 4}));
    // 0.8671875 / 1.890625 * 2^22 rounds to 1923834, and 0.2265625 and -0.0703125 become 502623
    // and -155987. The second row mirrors the first.
    std::vector<int32_t> expected = {1923834, 1923834, 502623,  -155987, 0, 0, 0, 0, 0,
                                     -155987, 502623,  1923834, 1923834, 0, 0, 0, 0, 0};
    EXPECT_EQ(t.weights, expected);
}

TEST(ResampleCoefficients, TwoToFour) {
    resample_table t = resample_coefficients(2, 4);
    // Enlarging keeps filter_scale at 1. At output 0, centre 0.25 gives distances 0.25 and 1.25,
    // whose weights sum to 0.796875, hence 4564390 (above one) and -370086.
    EXPECT_EQ(t.window_size, 5);
    EXPECT_EQ(t.bounds, (std::vector<int32_t>{0, 2, 0, 2, 0, 2, 0, 2}));
    std::vector<int32_t> expected = {4564390, -370086, 0, 0, 0, 3325484, 868820,  0, 0, 0,
                                     868820,  3325484, 0, 0, 0, -370086, 4564390, 0, 0, 0};
    EXPECT_EQ(t.weights, expected);
}

TEST(ResampleCoefficients, WindowsStayInsideTheInput) {
    const std::pair<int32_t, int32_t> cases[] = {{1000, 48}, {48, 1000}, {1, 384},
                                                 {384, 1},   {7, 3},     {4032, 1824}};
    for (auto [in, out] : cases) {
        resample_table t = resample_coefficients(in, out);
        for (int32_t i = 0; i < out; ++i) {
            int32_t first = t.bounds[2 * i], count = t.bounds[2 * i + 1];
            EXPECT_GE(first, 0);
            EXPECT_GE(count, 1);
            EXPECT_LE(count, t.window_size);
            EXPECT_LE(first + count, in) << in << "->" << out << " at " << i;
        }
    }
    // For 1000 -> 48, support 2 * 20.83 rounds up to 42, which gives a window of 85.
    EXPECT_EQ(resample_coefficients(1000, 48).window_size, 85);
    EXPECT_EQ(resample_coefficients(48, 1000).window_size, 5);
}

TEST(Resampler, GreyRowsOfTheWorkedExamples) {
    // Output 0 is 255 * (502623 - 155987) plus one half, 90489332, which shifts down to 21. Output
    // 1 is 255 * 3847668 plus one half, which shifts down to 234.
    EXPECT_EQ(resample_horizontal(grey_row({0, 0, 255, 255}).data(), 4, 1, 2), grey_row({21, 234}));
    // The first sum is negative and clamps to 0; 255 * 868820 plus one half shifts down to 53.
    EXPECT_EQ(resample_horizontal(grey_row({0, 255}).data(), 2, 1, 4), grey_row({0, 53, 202, 255}));
    // A column is resampled like a row.
    EXPECT_EQ(resample_vertical(grey_row({0, 0, 255, 255}).data(), 4, 1, 2), grey_row({21, 234}));
    EXPECT_EQ(resample_vertical(grey_row({0, 255}).data(), 2, 1, 4), grey_row({0, 53, 202, 255}));
}

TEST(Resampler, EqualSizesReproduceTheRaster) {
    bytes src = random_raster(37, 29, 1);
    // At scale 1 every distance is a whole number, so each row holds a single weight of exactly
    // resample_one and the bytes pass through unchanged.
    EXPECT_EQ(resample_horizontal(src.data(), 37, 29, 37), src);
    EXPECT_EQ(resample_vertical(src.data(), 29, 37, 29), src);
}

TEST(Resampler, SingleInputSampleIsSpreadUnchanged) {
    const bytes pixel = {12, 200, 77};
    // With one input, each row has count 1 and its one weight normalised to 1, so the pixel is
    // copied to every output position.
    bytes wide = resample_horizontal(pixel.data(), 1, 1, 384);
    bytes square = resample_vertical(wide.data(), 1, 384, 384);
    ASSERT_EQ(square.size(), 384u * 384 * 3);
    for (size_t i = 0; i < square.size(); i += 3)
        ASSERT_EQ(bytes(square.begin() + i, square.begin() + i + 3), pixel);
}

TEST(Resampler, UniformRasterStaysUniform) {
    for (uint8_t v : {0, 1, 128, 254, 255}) {
        bytes src(static_cast<size_t>(50) * 40 * 3, v);
        for (auto [w, h] : {std::pair{17, 9}, {50, 40}, {129, 97}}) {
            bytes mid = resample_horizontal(src.data(), 50, 40, w);
            bytes out = resample_vertical(mid.data(), 40, w, h);
            EXPECT_EQ(out, bytes(static_cast<size_t>(w) * h * 3, v)) << int(v) << " " << w << "x" << h;
        }
    }
}

TEST(Resampler, ChannelsNeverMix) {
    bytes src = random_raster(61, 23, 2);
    // Only the first channel carries data, so any lane mix-up would show up in green or blue.
    for (size_t i = 0; i < src.size(); i += 3) src[i + 1] = src[i + 2] = 0;
    bytes mid = resample_horizontal(src.data(), 61, 23, 40);
    bytes out = resample_vertical(mid.data(), 23, 40, 71);
    for (size_t i = 0; i < out.size(); i += 3) {
        ASSERT_EQ(out[i + 1], 0);
        ASSERT_EQ(out[i + 2], 0);
    }
}

TEST(Resampler, VerticalEqualsHorizontalOnTheTranspose) {
    bytes column = random_raster(1, 53, 3);  // one pixel wide: the same bytes as a 53-pixel row
    for (int32_t out : {1, 20, 53, 90}) {
        EXPECT_EQ(resample_vertical(column.data(), 53, 1, out),
                  resample_horizontal(column.data(), 53, 1, out));
    }
}

TEST(Resampler, MatchesThePlainArithmeticOnRandomRasters) {
    struct sizes {
        int32_t in_w, in_h, out_w, out_h;
    };
    // The cases include row counts that are not multiples of the 8-row group, row lengths that
    // leave a tail after the 64-byte blocks, and single-row and single-pixel inputs.
    const sizes cases[] = {
        {1000, 80, 864, 67}, {97, 61, 48, 432},  {1000, 13, 48, 1}, {5, 7, 333, 201},
        {1, 1, 384, 9},      {300, 17, 299, 18}, {64, 64, 21, 22},  {10, 1000, 1680, 48},
    };
    uint32_t seed = 10;
    for (const sizes& c : cases) {
        bytes src = random_raster(c.in_w, c.in_h, seed++);
        bytes wide = resample_horizontal(src.data(), c.in_w, c.in_h, c.out_w);
        ASSERT_EQ(wide, reference_horizontal(src, c.in_w, c.in_h, c.out_w)) << c.in_w << "->" << c.out_w;
        bytes tall = resample_vertical(wide.data(), c.in_h, c.out_w, c.out_h);
        ASSERT_EQ(tall, reference_vertical(wide, c.in_h, c.out_w, c.out_h)) << c.in_h << "->" << c.out_h;
    }
}

TEST(Resampler, EmptyAxesGiveEmptyResults) {
    const bytes pixel = {1, 2, 3};
    // A zero on any axis gives an empty result.
    EXPECT_TRUE(resample_horizontal(pixel.data(), 1, 1, 0).empty());
    EXPECT_TRUE(resample_horizontal(pixel.data(), 1, 0, 5).empty());
    EXPECT_TRUE(resample_vertical(pixel.data(), 0, 1, 5).empty());
    EXPECT_EQ(resample_coefficients(0, 3).window_size, 0);
}

}  // namespace
