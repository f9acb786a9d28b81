// Reads the packet stream: whole packets off a byte buffer, and the JPEG of a frame decoded.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

struct Packet {
  char type = 0;
  nlohmann::json event;       // "E"
  std::string raw;            // "E": the JSON text as written
  int width = 0, height = 0;  // "F"
  double time = 0;
  std::vector<uint8_t> jpeg;
};

// Takes whole packets off the front of bytes; a malformed event is a test failure (thrown).
std::vector<Packet> takePackets(std::vector<uint8_t>& bytes);

// Pixel size of a JPEG, or none when it does not decode.
std::optional<std::pair<int, int>> jpegSize(const std::vector<uint8_t>& jpeg);
// BGRA pixels of a JPEG (empty when it does not decode).
std::vector<uint8_t> decodeJPEG(const std::vector<uint8_t>& jpeg, int& width, int& height);
