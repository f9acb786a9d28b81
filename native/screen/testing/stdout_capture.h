// This process's standard output (fd 1) sent through a pipe and read as packets, for in-process
// tests of code that writes the packet stream.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/packet_reader.h"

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
  std::condition_variable parsed_;
  std::vector<uint8_t> bytes_;
  std::vector<Packet> packets_;
};
