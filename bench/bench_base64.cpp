// bench-base64: throughput of the reply's vector packing and base64 on one core.
//   A reply of 1024 vectors of 768 floats (3 MiB), encoded over and over as a running service
//   does; and one 48 MiB reply, where first-touch page faults of fresh memory weigh in.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "arguments.h"
#include "vector_base64.h"

namespace {

std::vector<std::vector<float>> random_rows(size_t n, int dim) {
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<std::vector<float>> rows(n, std::vector<float>(static_cast<size_t>(dim)));
    for (auto& row : rows) {
        for (float& x : row) x = dist(rng);
    }
    return rows;
}

// Best GB/s (of float bytes) over rounds, encoding repeats times per round.
double measure(const std::vector<std::vector<float>>& rows, int dim, int rounds, int repeats) {
    const double bytes = static_cast<double>(rows.size()) * dim * sizeof(float) * repeats;
    double best = 1e30;
    size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < repeats; ++k) sink += encode_vectors_base64(rows, dim).size();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    if (sink == 0) std::abort();
    return bytes / best / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds =
        count_argument(argc, argv, "bench-base64 [ROUNDS]  (a whole number from 1; default 5)", 5);
    constexpr int kDim = 768;
    const auto typical = random_rows(1024, kDim);
    const auto large = random_rows(16384, kDim);
    std::printf("encode_vectors_base64, one core, best of %d:\n", rounds);
    std::printf("  3 MiB replies, repeated: %.2f GB/s\n", measure(typical, kDim, rounds, 100));
    std::printf("  one 48 MiB reply:        %.2f GB/s\n", measure(large, kDim, rounds, 1));
    return 0;
}
