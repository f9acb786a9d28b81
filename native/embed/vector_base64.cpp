#include "vector_base64.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value: halves the lookups of the plain loop.
struct pair_table {
    std::array<char, 2 * 4096> chars;
    pair_table() {
        for (int i = 0; i < 4096; ++i) {
            chars[2 * i] = kAlphabet[i >> 6];
            chars[2 * i + 1] = kAlphabet[i & 63];
        }
    }
};

const pair_table& pairs() {
    static const pair_table table;
    return table;
}

}  // namespace

std::string encode_base64(const unsigned char* data, size_t size) {
    std::string out((size + 2) / 3 * 4, '\0');
    const char* table = pairs().chars.data();
    char* o = out.data();
    size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        std::memcpy(o, table + 2 * (v >> 12), 2);
        std::memcpy(o + 2, table + 2 * (v & 0xfff), 2);
        o += 4;
    }
    const size_t rest = size - i;
    if (rest == 1) {
        const uint32_t v = uint32_t{data[i]} << 16;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = '=';
        o[3] = '=';
    } else if (rest == 2) {
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8);
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = '=';
    }
    return out;
}

std::string encode_vectors_base64(const std::vector<std::vector<float>>& rows, int32_t dim) {
    if (rows.empty() || dim <= 0) return std::string();
    const size_t width = static_cast<size_t>(dim);
    const uint64_t size = static_cast<uint64_t>(rows.size()) * width * sizeof(float);
    std::vector<unsigned char> bytes(size, 0);
    unsigned char* p = bytes.data();
    for (const std::vector<float>& row : rows) {
        // A short row leaves zeros rather than reading past its end.
        std::memcpy(p, row.data(), std::min(row.size(), width) * sizeof(float));
        p += width * sizeof(float);
    }
    return encode_base64(bytes.data(), bytes.size());
}
