// Throughput of the two-pass resize on one core, in input megapixels per second.
#include "resampler.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "arguments.h"

namespace {

// Input and output sizes in pixels; buffers hold three bytes per pixel.
struct resize_case {
    int32_t in_w, in_h, out_w, out_h;
};

// Returns the best single time in seconds for both passes together, including the allocation of
// the intermediate and output buffers.
double seconds_per_resize(const resize_case& c, const std::vector<uint8_t>& src) {
    using clock = std::chrono::steady_clock;
    double best = 1e9;
    const auto deadline = clock::now() + std::chrono::seconds(2);
    int runs = 0;
    // At least three runs; after that, more runs until two seconds have passed or 2000 runs are
    // done.
    while (runs < 3 || (clock::now() < deadline && runs < 2000)) {
        const auto t0 = clock::now();
        std::vector<uint8_t> mid = resample_horizontal(src.data(), c.in_w, c.in_h, c.out_w);
        std::vector<uint8_t> out = resample_vertical(mid.data(), c.in_h, c.out_w, c.out_h);
        const auto t1 = clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        ++runs;
    }
    return best;
}

}  // namespace

int main(int argc, char**) {
    no_arguments(argc, "bench-resampler  (no arguments)");
    // A large downscale, a moderate one, and a 1x1 source enlarged to 384x384, where output work
    // outweighs input.
    const resize_case cases[] = {{4032, 3024, 1824, 1344}, {1000, 800, 864, 672}, {1, 1, 384, 384}};
    // Fixed seed: every run fills the sources with the same bytes.
    std::mt19937 gen(42);
    for (const resize_case& c : cases) {
        std::vector<uint8_t> src(static_cast<size_t>(c.in_w) * c.in_h * 3);
        for (auto& b : src) b = static_cast<uint8_t>(gen());
        const double s = seconds_per_resize(c, src);
        const double in_mp = static_cast<double>(c.in_w) * c.in_h / 1e6;
        const double out_mp = static_cast<double>(c.out_w) * c.out_h / 1e6;
        std::printf("%dx%d -> %dx%d: %.3f ms, %.2f input MP/s (%.1f output MP/s)\n", c.in_w, c.in_h, c.out_w,
                    c.out_h, s * 1e3, in_mp / s, out_mp / s);
    }
    return 0;
}
