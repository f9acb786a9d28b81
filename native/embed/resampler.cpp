/*
 * Resizes packed 8-bit RGB rasters one axis at a time with a bicubic filter. Its weights are
 * computed in double and then stored as 22-bit fixed-point integers. resample_coefficients builds
 * a table for one axis, holding an input range and a row of weights for each output sample, and
 * both passes read such a table. The horizontal pass copies up to eight rows into a column-major
 * tile, so one output column of the whole group is a single run of multiply-adds. The vertical
 * pass walks each output row in 64-byte blocks. Both passes start every accumulator at one half,
 * then shift and clamp it, which rounds to nearest.
 */
#include "resampler.h"

#include <cmath>
#include <cstring>

// The weights must come out bit-identical everywhere: the build passes -ffp-contract=off so that
// no a * b + c is fused beyond the fma calls written out below.

// The per-pixel loops are plain integer multiply-adds; on x86-64 they get a second build for AVX2,
// picked at load time, since the baseline there has no 32-bit vector multiply.
#if !defined(RESAMPLE_VECTOR_CLONES) && defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define RESAMPLE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef RESAMPLE_VECTOR_CLONES
#define RESAMPLE_VECTOR_CLONES
#endif

// 1.5x³ - 2.5x² + 1 below 1 and -0.5(x³ - 5x² + 8x - 4) below 2, in Horner form.
double resample_kernel(double x) {
    // Worked: x = 0.25 gives p = -2.125 and q = -0.53125, and 1 + q * 0.25 = 0.8671875.
    if (x < 1.0) {
        double p = std::fma(x, 1.5, -2.5);
        double q = x * p;
        return std::fma(q, x, 1.0);
    }
    // Worked: x = 1.25 gives r = 0.140625, so the result is -0.0703125, the small negative lobe.
    if (x < 2.0) {
        double p = x + (-5.0);
        double q = std::fma(p, x, 8.0);
        double r = std::fma(q, x, -4.0);
        return r * (-0.5);
    }
    return 0.0;
}

namespace {

constexpr int kChannels = 3;  // packed RGB

// Rounds half away from zero, so weights of opposite sign round symmetrically: 0.5 gives 2097152
// and -0.5 gives -2097152.
int32_t to_fixed(double w) {
    double scaled = w * static_cast<double>(resample_one);
    return static_cast<int32_t>(w >= 0.0 ? scaled + 0.5 : scaled - 0.5);
}

// Saturates because the negative lobes can push a sum below 0 or above 255.
uint8_t clamp_sample(int32_t acc) {
    int32_t v = acc >> resample_bits;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

bool sizes_valid(int32_t a, int32_t b, int32_t c) { return a >= 1 && b >= 1 && c >= 1; }

}  // namespace

resample_table resample_coefficients(int32_t in_size, int32_t out_size) {
    resample_table table;
    // A size below 1 gives an empty table with window_size 0.
    if (in_size < 1 || out_size < 1) return table;
    const double scale = static_cast<double>(in_size) / static_cast<double>(out_size);
    // When shrinking, the kernel is stretched by the ratio so that it spans every input it covers.
    // When enlarging, it keeps its natural width.
    const double filter_scale = scale < 1.0 ? 1.0 : scale;
    const double support = filter_scale + filter_scale;
    // The kernel reaches 2 units, so support is 2 * filter_scale inputs on each side. For 4 -> 2,
    // support is 4 and the window is 9; for 2 -> 4, support is 2 and the window is 5.
    const int32_t window = 2 * static_cast<int32_t>(std::ceil(support)) + 1;
    table.window_size = window;
    table.bounds.resize(2 * static_cast<size_t>(out_size));
    table.weights.resize(static_cast<size_t>(window) * static_cast<size_t>(out_size));
    std::vector<double> w(static_cast<size_t>(window));

    for (int32_t i = 0; i < out_size; ++i) {
        const double centre = scale * (static_cast<double>(i) + 0.5);
        // The cast truncates toward zero, and both ends are clamped into [0, in_size]. For 4 -> 2
        // at i = 0, centre 1 gives first (int)(-2.5) = -2, clamped to 0, and last 5, clamped to 4,
        // so count is 4.
        int32_t first = static_cast<int32_t>((centre - support) + 0.5);
        if (first < 0) first = 0;
        int32_t last = static_cast<int32_t>((support + centre) + 0.5);
        if (last > in_size) last = in_size;
        const int32_t count = last - first;

        double sum = 0.0;
        for (int32_t j = 0; j < window; ++j) {
            if (j < count) {
                // Distance between the output centre and the centre of input first + j, in kernel
                // units. For 4 -> 2 at i = 0 the four distances give weights 0.8671875, 0.8671875,
                // 0.2265625 and -0.0703125.
                double t = (static_cast<double>(first + j) - centre + 0.5) / filter_scale;
                w[j] = resample_kernel(std::fabs(t));
            } else {
                w[j] = 0.0;
            }
            sum += w[j];
        }
        // Normalises the weights to add up to one before rounding; a zero sum is left undivided.
        // In the example the sum is 1.890625, so the first weight becomes about 0.4587, which is
        // 1923834 after to_fixed.
        if (sum != 0.0) {
            for (int32_t j = 0; j < count; ++j) w[j] = w[j] / sum;
        }
        int32_t* row = &table.weights[static_cast<size_t>(i) * window];
        for (int32_t j = 0; j < window; ++j) row[j] = to_fixed(w[j]);
        table.bounds[2 * static_cast<size_t>(i)] = first;
        table.bounds[2 * static_cast<size_t>(i) + 1] = count;
    }
    return table;
}

namespace {

// Rows are resampled horizontally in groups: a tile holds the group's input pixels column by
// column, so that one output pixel of every row of the group is a run of multiply-adds over
// contiguous lanes, the same weight applied to all of them.
constexpr int kGroupRows = 8;
constexpr int kLanes = kGroupRows * kChannels;

// Lays out the tile as 24 bytes per input column: pixel x of row 0, then pixel x of row 1, and so
// on, for 1 to 8 rows.
void fill_tile(const uint8_t* src, int32_t in_width, int rows, uint8_t* tile) {
    const size_t row_bytes = static_cast<size_t>(in_width) * kChannels;
    int32_t x = 0;
    // Only a full group uses the 4-byte copy. The copy stops one pixel before the end of the row,
    // because there the fourth byte would lie past the row.
    if (rows == kGroupRows) {
        // Each pixel but a row's last moves as one 4-byte copy: the spare byte lands in the next
        // lane, whose own copy follows and overwrites it.
        for (; x + 1 < in_width; ++x) {
            uint8_t* t = tile + static_cast<size_t>(x) * kLanes;
            const uint8_t* s = src + static_cast<size_t>(x) * kChannels;
            for (int r = 0; r < kGroupRows; ++r) std::memcpy(t + r * kChannels, s + r * row_bytes, 4);
        }
    }
    // Handles the last column of a full group, or every column of a shorter group, with exact
    // 3-byte copies. Lanes for rows the group lacks are zeroed; they are accumulated but never
    // stored.
    for (; x < in_width; ++x) {
        uint8_t* t = tile + static_cast<size_t>(x) * kLanes;
        const uint8_t* s = src + static_cast<size_t>(x) * kChannels;
        for (int r = 0; r < rows; ++r) std::memcpy(t + r * kChannels, s + r * row_bytes, kChannels);
        std::memset(t + rows * kChannels, 0, static_cast<size_t>(kGroupRows - rows) * kChannels);
    }
}

// Keeps 24 accumulators, one per lane, for each output column. Each tap adds the same weight times
// the tile bytes of input column first + k, so every row of the group advances together.
RESAMPLE_VECTOR_CLONES
void horizontal_group(const uint8_t* tile, const resample_table& table, int32_t out_width, int rows,
                      uint8_t* dst) {
    const size_t row_bytes = static_cast<size_t>(out_width) * kChannels;
    const int32_t window = table.window_size;
    for (int32_t x = 0; x < out_width; ++x) {
        const int32_t first = table.bounds[2 * static_cast<size_t>(x)];
        const int32_t count = table.bounds[2 * static_cast<size_t>(x) + 1];
        const int32_t* w = &table.weights[static_cast<size_t>(x) * window];
        const uint8_t* s = tile + static_cast<size_t>(first) * kLanes;
        int32_t acc[kLanes];
        for (int j = 0; j < kLanes; ++j) acc[j] = resample_half;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t wk = w[k];
            for (int j = 0; j < kLanes; ++j) acc[j] += wk * static_cast<int32_t>(s[j]);
            s += kLanes;
        }
        uint8_t* d = dst + static_cast<size_t>(x) * kChannels;
        // Stores only the group's real rows, each row_bytes apart in the output.
        for (int r = 0; r < rows; ++r) {
            d[0] = clamp_sample(acc[r * kChannels]);
            d[1] = clamp_sample(acc[r * kChannels + 1]);
            d[2] = clamp_sample(acc[r * kChannels + 2]);
            d += row_bytes;
        }
    }
}

// Output bytes are worked in blocks whose accumulators stay in registers across all taps.
constexpr int kBlockBytes = 64;

// For each output row, blends count consecutive source rows starting at row first. Full 64-byte
// blocks use a local array; the tail of fewer than 64 bytes uses acc, which the caller sizes to
// 64.
RESAMPLE_VECTOR_CLONES
void vertical_rows(const uint8_t* src, size_t row_bytes, const resample_table& table, int32_t out_height,
                   int32_t* acc, uint8_t* dst) {
    const int32_t window = table.window_size;
    // Example: width 37 gives row_bytes 111, one 64-byte block and a 47-byte tail.
    const size_t blocked = row_bytes - row_bytes % kBlockBytes;
    for (int32_t y = 0; y < out_height; ++y) {
        const int32_t first = table.bounds[2 * static_cast<size_t>(y)];
        const int32_t count = table.bounds[2 * static_cast<size_t>(y) + 1];
        const int32_t* w = &table.weights[static_cast<size_t>(y) * window];
        const uint8_t* rows = src + static_cast<size_t>(first) * row_bytes;
        uint8_t* out = dst + static_cast<size_t>(y) * row_bytes;
        for (size_t b0 = 0; b0 < blocked; b0 += kBlockBytes) {
            int32_t block[kBlockBytes];
            for (int j = 0; j < kBlockBytes; ++j) block[j] = resample_half;
            const uint8_t* s = rows + b0;
            for (int32_t k = 0; k < count; ++k) {
                const int32_t wk = w[k];
                for (int j = 0; j < kBlockBytes; ++j) block[j] += wk * static_cast<int32_t>(s[j]);
                s += row_bytes;
            }
            for (int j = 0; j < kBlockBytes; ++j) out[b0 + j] = clamp_sample(block[j]);
        }
        const size_t tail = row_bytes - blocked;
        if (tail == 0) continue;
        for (size_t j = 0; j < tail; ++j) acc[j] = resample_half;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t wk = w[k];
            const uint8_t* s = rows + static_cast<size_t>(k) * row_bytes + blocked;
            for (size_t j = 0; j < tail; ++j) acc[j] += wk * static_cast<int32_t>(s[j]);
        }
        for (size_t j = 0; j < tail; ++j) out[blocked + j] = clamp_sample(acc[j]);
    }
}

}  // namespace

// Works in groups of eight rows; with 29 rows the groups start at 0, 8, 16 and 24, and the last
// holds 5 rows. One tile is reused for every group.
std::vector<uint8_t> resample_horizontal(const uint8_t* src, int32_t in_width, int32_t rows,
                                         int32_t out_width) {
    if (!sizes_valid(in_width, rows, out_width)) return {};
    resample_table table = resample_coefficients(in_width, out_width);
    std::vector<uint8_t> out(static_cast<size_t>(out_width) * static_cast<size_t>(rows) * kChannels);
    std::vector<uint8_t> tile(static_cast<size_t>(in_width) * kLanes);
    const size_t in_row_bytes = static_cast<size_t>(in_width) * kChannels;
    const size_t out_row_bytes = static_cast<size_t>(out_width) * kChannels;
    for (int32_t y = 0; y < rows; y += kGroupRows) {
        const int group = rows - y < kGroupRows ? static_cast<int>(rows - y) : kGroupRows;
        fill_tile(src + static_cast<size_t>(y) * in_row_bytes, in_width, group, tile.data());
        horizontal_group(tile.data(), table, out_width, group,
                         out.data() + static_cast<size_t>(y) * out_row_bytes);
    }
    return out;
}

// The whole raster goes through one call; acc only has to hold a tail, which is always shorter
// than kBlockBytes.
std::vector<uint8_t> resample_vertical(const uint8_t* src, int32_t in_height, int32_t width,
                                       int32_t out_height) {
    if (!sizes_valid(in_height, width, out_height)) return {};
    resample_table table = resample_coefficients(in_height, out_height);
    const size_t row_bytes = static_cast<size_t>(width) * kChannels;
    std::vector<uint8_t> out(row_bytes * static_cast<size_t>(out_height));
    std::vector<int32_t> acc(kBlockBytes);
    vertical_rows(src, row_bytes, table, out_height, acc.data(), out.data());
    return out;
}
