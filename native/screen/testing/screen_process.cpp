/*
 * Runs the program at KORVANE_SCREEN_PATH as a ChildProcess and reads its standard output as
 * packets. Every read goes through fill, which appends to bytes_ and moves whole packets into
 * ready_, so bytes_ always starts at a packet's first byte. next, nextEvent and rest hand out
 * ready_. trickle makes fill a slow reader, and readIntoAFrame with finishTheFrame choose where
 * reading stops around a frame packet, so a test controls how full the child's pipe is.
 */
#include "testing/screen_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "testing/test_world_file.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kPrefixSize = 5;  // the length and the type byte

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

double secondsLeft(Clock::time_point until) {
  return std::max(0.0, std::chrono::duration<double>(until - Clock::now()).count());
}

std::vector<std::string> withProgram(const std::vector<std::string>& args) {
  std::vector<std::string> all{KORVANE_SCREEN_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Starts from the options inWorld gives for world and overrides only whether standard error is
// piped.
ChildOptions options(const nlohmann::json& world, bool pipeError) {
  ChildOptions options = inWorld(world);
  options.pipeError = pipeError;
  return options;
}

}  // namespace

ScreenProcess::ScreenProcess(const std::vector<std::string>& args, const nlohmann::json& world, bool pipeError)
    : child_(withProgram(args), options(world, pipeError)) {}

void ScreenProcess::send(const std::string& text) {
  if (!child_.write(text)) throw std::runtime_error("write to the child");
}

// The time is the point: a reader that is away lets the child's output back up.
void ScreenProcess::pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ScreenProcess::setOutputPipeSize(int bytes) {
  if (fcntl(child_.outputFd(), F_SETPIPE_SZ, bytes) < 0) throw std::runtime_error("F_SETPIPE_SZ");
}

void ScreenProcess::trickle(size_t chunk, int pauseMs) {
  chunk_ = std::max<size_t>(chunk, 1);
  chunkPauseMs_ = pauseMs;
}

// Bytes already held in bytes_ or ready_ count as unread, and then there is no wait.
bool ScreenProcess::waitForUnreadOutput(int timeoutMs) {
  return !bytes_.empty() || !ready_.empty() || child_.waitForOutput(timeoutMs / 1000.0);
}

bool ScreenProcess::fill(double seconds, size_t max, bool atOnce) {
  if (child_.outputEnded()) return false;
  // A trickled read waits for output and then sleeps before reading, so the child's writes back up
  // between reads. takePackets throws on a malformed packet.
  if (chunkPauseMs_ > 0 && !atOnce) {
    if (!child_.waitForOutput(seconds)) return false;
    pause(chunkPauseMs_);  // a slow reader: the time between reads is the point
  }
  std::string chunk;
  if (!child_.readSome(chunk, max > 0 ? max : chunk_, seconds)) return false;
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
  for (Packet& packet : takePackets(bytes_)) ready_.push_back(std::move(packet));
  return true;
}

// Example: a length of 1000 with 300 bytes held gives 4 + 1000 - 300 = 704. It is 0 while the 4
// length bytes are not all in.
size_t ScreenProcess::unreadOfThePacket() const {
  if (bytes_.size() < 4) return 0;
  const size_t length = size_t(bytes_[0]) << 24 | size_t(bytes_[1]) << 16 | size_t(bytes_[2]) << 8 | bytes_[3];
  return 4 + length - bytes_.size();
}

bool ScreenProcess::readIntoAFrame(int timeoutMs) {
  // A frame that comes whole in one read has already gone to ready_, so the loop goes on to the
  // start of a later frame.
  const auto until = after(timeoutMs);
  // Whole packets have gone to ready_: what is left is the start of the next one.
  while (bytes_.size() < kPrefixSize || bytes_[kPrefixSize - 1] != 'F')
    if (!fill(secondsLeft(until))) return false;
  return true;
}

// Example with chunk 4096, atOnce 100 and 10000 bytes to come: trickled reads of 4096, 4096 and
// 1708 leave 100, which the second loop takes without a pause. Once the packet is whole it moves
// to ready_ and bytes_ empties.
bool ScreenProcess::finishTheFrame(size_t atOnce, int timeoutMs) {
  const auto until = after(timeoutMs);
  if (!readIntoAFrame(timeoutMs)) return false;
  while (unreadOfThePacket() > atOnce)
    if (!fill(secondsLeft(until), std::min(chunk_, unreadOfThePacket() - atOnce))) return false;
  // No further than the packet's end: the next one is left to the trickle.
  while (!bytes_.empty())
    if (!fill(secondsLeft(until), unreadOfThePacket(), true)) return false;
  return true;
}

std::optional<Packet> ScreenProcess::next(int timeoutMs) {
  const auto until = after(timeoutMs);
  while (ready_.empty())
    if (!fill(secondsLeft(until))) return std::nullopt;
  Packet packet = std::move(ready_.front());
  ready_.erase(ready_.begin());
  return packet;
}

std::optional<Packet> ScreenProcess::nextEvent(int timeoutMs) {
  const auto until = after(timeoutMs);
  for (;;) {
    std::optional<Packet> packet = next(static_cast<int>(secondsLeft(until) * 1000));
    if (!packet || packet->type == 'E') return packet;
    skippedFrames.push_back(std::move(*packet));
  }
}

std::vector<Packet> ScreenProcess::rest(int timeoutMs) {
  const auto until = after(timeoutMs);
  while (fill(secondsLeft(until))) {
  }
  if (!child_.outputEnded()) throw std::runtime_error("output did not end in time");
  if (!bytes_.empty()) throw std::runtime_error("output ends with a partial packet");
  // ready_ is cleared after the move so that it is surely empty for later reads.
  std::vector<Packet> all = std::move(ready_);
  ready_.clear();
  return all;
}

std::string ScreenProcess::text(int timeoutMs) { return child_.readRest(timeoutMs / 1000.0); }

int ScreenProcess::wait(int timeoutMs) {
  if (std::optional<int> status = child_.wait(timeoutMs / 1000.0)) return *status;
  // After the time limit the child is killed and waited for up to 60 more seconds; -1 when even
  // that gives no status.
  child_.sendSignal(SIGKILL);
  return child_.wait(60).value_or(-1);
}

// Unlike ChildProcess::exitStatus, this gives -1 for a child ended by a signal, including the kill
// in wait.
int ScreenProcess::exitStatus(int timeoutMs) {
  const int status = wait(timeoutMs);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
