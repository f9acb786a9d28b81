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

Clock::time_point after(int ms) { return Clock::now() + std::chrono::milliseconds(ms); }

double secondsLeft(Clock::time_point until) {
  return std::max(0.0, std::chrono::duration<double>(until - Clock::now()).count());
}

std::vector<std::string> withProgram(const std::vector<std::string>& args) {
  std::vector<std::string> all{KORVANE_SCREEN_PATH};
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// Standard error goes where the test's own goes.
ChildOptions options(const nlohmann::json& world) {
  ChildOptions options = inWorld(world);
  options.pipeError = false;
  return options;
}

}  // namespace

ScreenProcess::ScreenProcess(const std::vector<std::string>& args, const nlohmann::json& world)
    : child_(withProgram(args), options(world)) {}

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

bool ScreenProcess::waitForUnreadOutput(int timeoutMs) {
  return !bytes_.empty() || !ready_.empty() || child_.waitForOutput(timeoutMs / 1000.0);
}

bool ScreenProcess::fill(double seconds) {
  if (child_.outputEnded()) return false;
  if (chunkPauseMs_ > 0) {
    if (!child_.waitForOutput(seconds)) return false;
    pause(chunkPauseMs_);  // a slow reader: the time between reads is the point
  }
  std::string chunk;
  if (!child_.readSome(chunk, chunk_, seconds)) return false;
  bytes_.insert(bytes_.end(), chunk.begin(), chunk.end());
  for (Packet& packet : takePackets(bytes_)) ready_.push_back(std::move(packet));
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
  std::vector<Packet> all = std::move(ready_);
  ready_.clear();
  return all;
}

std::string ScreenProcess::text(int timeoutMs) { return child_.readRest(timeoutMs / 1000.0); }

int ScreenProcess::wait(int timeoutMs) {
  if (std::optional<int> status = child_.wait(timeoutMs / 1000.0)) return *status;
  child_.sendSignal(SIGKILL);
  return child_.wait(60).value_or(-1);
}

int ScreenProcess::exitStatus(int timeoutMs) {
  const int status = wait(timeoutMs);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
