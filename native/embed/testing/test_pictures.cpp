/*
 * Writes small test inputs: seeded RGB noise, a binary PPM of it, and a fixed silent WAV whose
 * header is built byte by byte in little-endian order.
 */
#include "test_pictures.h"

#include <fstream>
#include <random>
#include <stdexcept>

std::vector<uint8_t> noise_raster(int w, int h, uint32_t seed) {
    std::mt19937 gen(seed);
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
    // Each byte keeps the low 8 bits of one draw, so the same seed and size give the same raster.
    for (uint8_t& b : rgb) b = static_cast<uint8_t>(gen());
    return rgb;
}

void write_ppm(const std::string& path, int w, int h, const std::vector<uint8_t>& rgb) {
    std::ofstream out(path, std::ios::binary);
    // Header: magic, width and height, then 255 as the largest sample, one byte per channel; rgb
    // must hold w * h * 3 bytes.
    out << "P6\n" << w << " " << h << "\n255\n";
    out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

namespace {

void put_le(std::ofstream& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.put(static_cast<char>((value >> (8 * i)) & 0xff));
}

}  // namespace

void write_wav(const std::string& path) {
    // 1600 samples at 16000 a second are a tenth of a second.
    constexpr uint32_t kRate = 16000, kSamples = 1600;
    std::ofstream out(path, std::ios::binary);
    out.write("RIFF", 4);
    // RIFF size counts everything after this field: 36 header bytes plus 1600 two-byte samples,
    // 3236.
    put_le(out, 36 + kSamples * 2, 4);
    out.write("WAVEfmt ", 8);
    put_le(out, 16, 4);  // format chunk size
    put_le(out, 1, 2);   // PCM
    put_le(out, 1, 2);   // mono
    put_le(out, kRate, 4);
    put_le(out, kRate * 2, 4);  // bytes per second
    put_le(out, 2, 2);          // bytes per frame
    put_le(out, 16, 2);         // bits per sample
    out.write("data", 4);
    put_le(out, kSamples * 2, 4);
    for (uint32_t i = 0; i < kSamples; ++i) put_le(out, 0, 2);
    if (!out) throw std::runtime_error("cannot write " + path);
}
