/*
 * Encodes float rows as standard padded base64. encode_vectors_base64 lays the rows out back to
 * back as host-order float bytes, each row padded or cut to dim floats, and hands them to
 * encode_base64. encode_base64 turns every 12-bit group into two characters through a 4096-entry
 * table built on first use. It takes six input bytes per step while at least eight remain, then
 * three bytes per step, then the last one or two bytes with '=' padding.
 */
#include "vector_base64.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace {

// The floats are copied raw, so a big-endian host would send big-endian bytes; the build fails
// there instead.
static_assert(std::endian::native == std::endian::little, "vectors go out in the host's order");

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Two output characters for every 12-bit value, first character in the low byte.
struct pair_table {
    std::array<uint16_t, 4096> pairs;
    pair_table() {
        for (int i = 0; i < 4096; ++i) {
            // i >> 6 selects the first character and goes in the low byte, so a little-endian copy
            // writes it first; i = 65 (high 1, low 1) gives "BB".
            pairs[i] = static_cast<uint16_t>(static_cast<unsigned char>(kAlphabet[i >> 6]) |
                                             static_cast<unsigned char>(kAlphabet[i & 63]) << 8);
        }
    }
};

const uint16_t* pairs() {
    // A function-local static is built once, on the first call, and C++ makes that initialisation
    // thread-safe.
    static const pair_table table;
    return table.pairs.data();
}

}  // namespace

std::string encode_base64(const unsigned char* data, size_t size) {
    // Four characters for every started three bytes: 4 bytes give (4 + 2) / 3 * 4 = 8.
    std::string out((size + 2) / 3 * 4, '\0');
    const uint16_t* table = pairs();
    char* o = out.data();
    size_t i = 0;
    // Six bytes give eight characters; the eight-byte load needs two bytes beyond them.
    for (; i + 8 <= size; i += 6) {
        uint64_t v;
        std::memcpy(&v, data + i, sizeof v);
        // After the swap data[i] is the top byte, and the four 12-bit fields from bit 52 down to
        // bit 16 cover exactly the six bytes; the two extra loaded bytes in bits 15..0 are
        // ignored. With 12 bytes only i = 0 passes the test, and bytes 6..11 go to the three-byte
        // loop.
        v = __builtin_bswap64(v);
        const uint64_t chars = uint64_t{table[(v >> 52) & 0xfff]} | uint64_t{table[(v >> 40) & 0xfff]} << 16 |
                               uint64_t{table[(v >> 28) & 0xfff]} << 32 |
                               uint64_t{table[(v >> 16) & 0xfff]} << 48;
        std::memcpy(o, &chars, sizeof chars);
        o += 8;
    }
    for (; i + 3 <= size; i += 3) {
        // v holds 24 bits: its top 12 bits give the first pair, its low 12 bits the second.
        const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
        const uint32_t chars = uint32_t{table[v >> 12]} | uint32_t{table[v & 0xfff]} << 16;
        std::memcpy(o, &chars, sizeof chars);
        o += 4;
    }
    const size_t rest = size - i;
    // One byte yields two characters, the second carrying four zero bits; two bytes yield three.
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
    // The byte count is computed in 64 bits.
    const uint64_t size = static_cast<uint64_t>(rows.size()) * width * sizeof(float);
    std::vector<unsigned char> bytes(size, 0);
    unsigned char* p = bytes.data();
    for (const std::vector<float>& row : rows) {
        // A short row leaves zeros rather than reading past its end.
        std::memcpy(p, row.data(), std::min(row.size(), width) * sizeof(float));
        // Every row advances a full dim floats, so a row longer than dim loses its extra floats
        // and the next row still starts at its own place.
        p += width * sizeof(float);
    }
    return encode_base64(bytes.data(), bytes.size());
}
