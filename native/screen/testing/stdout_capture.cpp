/*
 * Points fd 1 at a pipe, and a thread reads the pipe, parses packets under mutex_, keeps them or
 * hands them to the observer, and wakes waiters through parsed_. The C stdout stream moves to a
 * copy of the earlier descriptor, so the test's own printing still goes there. packetsSoFar writes
 * a marker event into fd 1 and waits until the reader meets it. Restoring fd 1 in the destructor
 * ends the pipe and so the reader.
 */
#include "testing/stdout_capture.h"

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace {
// Starts the text of the marker event behind which packetsSoFar waits.
constexpr std::string_view kMarker = R"({"stdoutCaptureMarker":)";
}  // namespace

StdoutCapture::StdoutCapture(Observer observer) : observer_(std::move(observer)) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe");
  // Flushed first, so text buffered before the switch goes to the old destination.
  std::fflush(stdout);
  saved_ = dup(STDOUT_FILENO);
  dup2(fds[1], STDOUT_FILENO);
  // After this close fd 1 is the pipe's only write end, so restoring fd 1 later lets the reader
  // see the pipe's end.
  close(fds[1]);
  // The test's own messages keep going where standard output went before.
  original_ = stdout;
  // A descriptor of its own, so that fclose in the destructor leaves saved_ open for dup2.
  stdout = fdopen(dup(saved_), "w");
  readFd_ = fds[0];
  reader_ = std::thread([this] {
    uint8_t chunk[65536];
    for (;;) {
      const ssize_t n = read(readFd_, chunk, sizeof chunk);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      bytes_.insert(bytes_.end(), chunk, chunk + n);
      for (Packet& p : takePackets(bytes_)) {
        // A marker records how many packets were kept before it; with an observer nothing is kept,
        // so that count is 0.
        if (p.type == 'E' && p.raw.starts_with(kMarker)) markersRead_.push_back(packets_.size());
        else if (observer_) observer_(std::move(p));
        else packets_.push_back(std::move(p));
      }
      parsed_.notify_all();
    }
  });
}

StdoutCapture::~StdoutCapture() {
  std::fclose(stdout);
  stdout = original_;
  dup2(saved_, STDOUT_FILENO);  // the pipe's last writer goes: the reader sees its end
  close(saved_);
  // Joined only after fd 1 is restored, since the reader leaves its loop only at the pipe's end or
  // an error; readFd_ stays open until then.
  reader_.join();
  close(readFd_);
}

std::vector<Packet> StdoutCapture::waitForPackets(size_t count, int timeoutMs) {
  std::unique_lock lock(mutex_);
  parsed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return packets_.size() >= count; });
  return packets_;
}

std::vector<Packet> StdoutCapture::packetsSoFar(int timeoutMs) {
  size_t number;
  {
    std::lock_guard lock(mutex_);
    number = ++markersWritten_;
  }
  // Written without the lock: the reader may need it to make room in the pipe.
  const std::string marker = std::string(kMarker) + std::to_string(number) + "}";
  // Example: marker 1 is 25 bytes of text, so n is 26, the type byte included.
  const auto n = static_cast<uint32_t>(marker.size() + 1);
  const std::string bytes = std::string{char(n >> 24), char(n >> 16), char(n >> 8), char(n), 'E'} + marker;
  for (size_t at = 0; at < bytes.size();) {
    const ssize_t written = write(STDOUT_FILENO, bytes.data() + at, bytes.size() - at);
    if (written <= 0) throw std::runtime_error("marker not written");
    at += static_cast<size_t>(written);
  }
  std::unique_lock lock(mutex_);
  // Markers are parsed in the order they were written, so entry number - 1 belongs to this call.
  if (!parsed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return markersRead_.size() >= number; }))
    throw std::runtime_error("marker not read in time");
  return {packets_.begin(), packets_.begin() + static_cast<long>(markersRead_[number - 1])};
}

uint64_t StdoutCapture::readerCPUNanos() {
  clockid_t clock;
  timespec ts{};
  if (pthread_getcpuclockid(reader_.native_handle(), &clock) != 0 || clock_gettime(clock, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}
