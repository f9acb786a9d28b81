#include "testing/stdout_capture.h"

#include <unistd.h>

#include <chrono>
#include <stdexcept>

StdoutCapture::StdoutCapture() {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  close(fds[1]);
  // The test's own messages keep going where standard output went before.
  original_ = stdout;
  stdout = fdopen(dup(saved_), "w");
  readFd_ = fds[0];
  reader_ = std::thread([this] {
    uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = read(readFd_, chunk, sizeof chunk);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      bytes_.insert(bytes_.end(), chunk, chunk + n);
      for (Packet& p : takePackets(bytes_)) packets_.push_back(std::move(p));
      parsed_.notify_all();
    }
  });
}

StdoutCapture::~StdoutCapture() {
  std::fclose(stdout);
  stdout = original_;
  dup2(saved_, STDOUT_FILENO);  // the pipe's last writer goes: the reader sees its end
  close(saved_);
  reader_.join();
  close(readFd_);
}

std::vector<Packet> StdoutCapture::waitForPackets(size_t count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  parsed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= count; });
  return packets_;
}
