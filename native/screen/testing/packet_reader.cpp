/*
 * Splits a byte stream into packets and decodes frame JPEGs with TurboJPEG. A packet is a 4-byte
 * big-endian length n, then n bytes: a type byte and n - 1 bytes of payload.
 */
#include "testing/packet_reader.h"

#include <turbojpeg.h>

#include <cstring>
#include <stdexcept>

// Only whole packets are erased from bytes, so a partial one waits for the next call with more
// bytes. Example: 00 00 00 03 'E' '{' '}' gives n = 3, a 2-byte payload, and moves at by 7.
std::vector<Packet> takePackets(std::vector<uint8_t>& bytes) {
  std::vector<Packet> packets;
  size_t at = 0;
  while (bytes.size() - at >= 5) {
    const uint32_t n =
        uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 | uint32_t(bytes[at + 2]) << 8 | bytes[at + 3];
    if (n == 0) throw std::runtime_error("packet of length 0");
    if (bytes.size() - at - 4 < n) break;
    Packet p;
    p.type = static_cast<char>(bytes[at + 4]);
    const uint8_t* payload = bytes.data() + at + 5;
    const size_t length = n - 1;
    if (p.type == 'E') {
      p.raw.assign(reinterpret_cast<const char*>(payload), length);
      p.event = nlohmann::json::parse(p.raw);
    } else if (p.type == 'F') {
      // The payload holds width and height as 2 big-endian bytes each, then 8 big-endian bytes
      // holding the bits of the time as a double, then the JPEG.
      if (length < 12) throw std::runtime_error("frame packet shorter than its header");
      p.width = payload[0] << 8 | payload[1];
      p.height = payload[2] << 8 | payload[3];
      uint64_t bits = 0;
      for (int i = 0; i < 8; ++i) bits = bits << 8 | payload[4 + i];
      std::memcpy(&p.time, &bits, sizeof bits);
      p.jpeg.assign(payload + 12, payload + length);
    } else {
      throw std::runtime_error("unknown packet type");
    }
    packets.push_back(std::move(p));
    at += 4 + n;
  }
  bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(at));
  return packets;
}

std::optional<std::pair<int, int>> jpegSize(const std::vector<uint8_t>& jpeg) {
  int w = 0, h = 0;
  if (decodeJPEG(jpeg, w, h).empty()) return std::nullopt;
  return std::make_pair(w, h);
}

std::vector<uint8_t> decodeJPEG(const std::vector<uint8_t>& jpeg, int& width, int& height) {
  std::vector<uint8_t> pixels;
  tjhandle handle = tjInitDecompress();
  int subsampling = 0, colorspace = 0;
  if (handle && !jpeg.empty() &&
      tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &width, &height, &subsampling, &colorspace) == 0) {
    // BGRA takes 4 bytes a pixel, and pitch 0 means width * 4. A failed decode clears the pixels
    // but leaves width and height as the header gave them.
    pixels.resize(size_t(width) * height * 4);
    if (tjDecompress2(handle, jpeg.data(), jpeg.size(), pixels.data(), width, 0, height, TJPF_BGRA, 0) != 0)
      pixels.clear();
  }
  if (handle) tjDestroy(handle);
  return pixels;
}
