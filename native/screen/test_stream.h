// Test helpers for the packet stream: a parser of packets, and a capture of this process's
// standard output (fd 1) through a pipe, for in-process tests of code that writes packets.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

struct Packet {
  char type = 0;
  nlohmann::json event;  // "E"
  std::string raw;       // "E": the JSON text as written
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

class StdoutCapture {
 public:
  StdoutCapture();
  ~StdoutCapture();  // restores fd 1
  // Waits up to timeoutMs for at least count packets; returns all parsed so far.
  std::vector<Packet> waitForPackets(size_t count, int timeoutMs);

 private:
  int saved_ = -1;
  std::FILE* original_ = nullptr;
  int readFd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::vector<uint8_t> bytes_;
  std::vector<Packet> packets_;
};
