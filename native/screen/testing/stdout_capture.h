// This process's standard output (fd 1) sent through a pipe and read as packets, for in-process
// tests of code that writes the packet stream, and for benchmarks of it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "testing/packet_reader.h"

class StdoutCapture {
public:
  // How long a wait waits by default: far beyond the normal case, for a loaded machine.
  static constexpr int kWaitMs = 60000;
  // Called on the reading thread with each packet as soon as it is whole; the packet is not kept.
  using Observer = std::function<void(Packet&& packet)>;

  // Without an observer, the packets are kept for waitForPackets and packetsSoFar.
  explicit StdoutCapture(Observer observer = {});
  ~StdoutCapture();  // restores fd 1
  // Waits up to timeoutMs for at least count packets; returns all parsed so far.
  std::vector<Packet> waitForPackets(size_t count, int timeoutMs);
  // Every packet written to fd 1 before the call: a marker written behind them is waited for (up to
  // timeoutMs; throws when it does not come) and left out. One caller at a time.
  std::vector<Packet> packetsSoFar(int timeoutMs = kWaitMs);
  // CPU time of the reading thread.
  uint64_t readerCPUNanos();

private:
  Observer observer_;
  int saved_ = -1;
  std::FILE* original_ = nullptr;
  int readFd_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable parsed_;
  std::vector<uint8_t> bytes_;
  std::vector<Packet> packets_;
  size_t markersWritten_ = 0;
  std::vector<size_t> markersRead_;  // for each marker, how many packets came before it
};
