/*
 * Runs the korvane-screen binary as a child for the command-line tests. The child gets a world
 * description written into a fresh temporary directory and named by KORVANE_WORLD, with pipes on
 * its standard input and output. fill reads output into bytes_ and moves the complete packets to
 * ready_, and next, nextEvent and rest take packets from there. text reads raw bytes on its own
 * path. wait reaps the child once and caches the status for exitStatus and the destructor.
 */
#include "screen_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

// The deadline is clamped at 0 because poll treats a negative timeout as waiting forever.
int64_t msLeft(std::chrono::steady_clock::time_point until) {
  return std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count());
}

}  // namespace

ScreenProcess::ScreenProcess(const std::vector<std::string>& args, const nlohmann::json& world) {
  char templ[] = "/tmp/korvane-screen-test-XXXXXX";
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
  dir_ = templ;
  const std::string worldPath = dir_ + "/world.json";
  std::ofstream(worldPath) << world.dump();

  int inPipe[2], outPipe[2];
  // O_CLOEXEC keeps stray pipe ends out of the child; dup2 clears the flag on standard input and
  // output. Without it the child would hold the write end of its own input, and closeInput would
  // never bring end of input.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("KORVANE_WORLD=", 0) != 0) env.emplace_back(*e);
  env.push_back("KORVANE_WORLD=" + worldPath);
  std::vector<char*> envp, argv;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all{KORVANE_SCREEN_PATH};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int rc = posix_spawn(&pid_, KORVANE_SCREEN_PATH, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent drops the child's ends, so out_ reaches end of file once the child and its
  // descendants have closed standard output.
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
  if (rc != 0) throw std::runtime_error("posix_spawn");
}

ScreenProcess::~ScreenProcess() {
  closeInput();
  if (!status_) {
    kill(pid_, SIGKILL);
    // The child is killed only if it was not already reaped; the status is then cached.
    wait(5000);
  }
  closeOutput();
  std::remove((dir_ + "/world.json").c_str());
  rmdir(dir_.c_str());
}

void ScreenProcess::send(const std::string& text) {
  const ssize_t n = write(in_, text.data(), text.size());
  if (n != static_cast<ssize_t>(text.size())) throw std::runtime_error("write to the child");
}

void ScreenProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

// Setting eof_ stops later fills; the child's next write then finds no reader.
void ScreenProcess::closeOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  eof_ = true;
}

void ScreenProcess::pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void ScreenProcess::setOutputPipeSize(int bytes) {
  if (fcntl(out_, F_SETPIPE_SZ, bytes) < 0) throw std::runtime_error("F_SETPIPE_SZ");
}

void ScreenProcess::trickle(size_t chunk, int pauseMs) {
  // Each later fill sleeps pauseMs and reads at most chunk bytes, at least 1.
  chunk_ = std::max<size_t>(chunk, 1);
  chunkPauseMs_ = pauseMs;
}

bool ScreenProcess::waitForUnreadOutput(int timeoutMs) {
  // Buffered bytes or packets count as unread output; otherwise this only polls and reads nothing.
  if (!bytes_.empty() || !ready_.empty()) return true;
  pollfd p{out_, POLLIN, 0};
  return poll(&p, 1, timeoutMs) > 0;
}

bool ScreenProcess::fill(int timeoutMs) {
  if (eof_) return false;
  pollfd p{out_, POLLIN, 0};
  // A closed write end also wakes poll, and read then returns 0, which marks eof_.
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  if (chunkPauseMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(chunkPauseMs_));
  uint8_t chunk[1 << 16];
  const ssize_t n = read(out_, chunk, std::min(sizeof chunk, chunk_));
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  bytes_.insert(bytes_.end(), chunk, chunk + n);
  // What takePackets leaves in bytes_ stays for the next fill, and rest reports it as a partial
  // packet.
  for (Packet& packet : takePackets(bytes_)) ready_.push_back(std::move(packet));
  return true;
}

std::optional<Packet> ScreenProcess::next(int timeoutMs) {
  // One deadline covers every fill, so a run of small reads cannot stretch the timeout.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (ready_.empty())
    if (!fill(static_cast<int>(msLeft(until)))) return std::nullopt;
  Packet packet = std::move(ready_.front());
  ready_.erase(ready_.begin());
  return packet;
}

std::optional<Packet> ScreenProcess::nextEvent(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    std::optional<Packet> packet = next(static_cast<int>(msLeft(until)));
    if (!packet || packet->type == 'E') return packet;
    // Frames passed over are kept in skippedFrames for callers that want them.
    skippedFrames.push_back(std::move(*packet));
  }
}

std::vector<Packet> ScreenProcess::rest(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (fill(static_cast<int>(msLeft(until)))) {
  }
  // A timeout and a trailing partial packet both throw, so a returned vector means the output
  // ended on a packet boundary.
  if (!eof_) throw std::runtime_error("output did not end in time");
  if (!bytes_.empty()) throw std::runtime_error("output ends with a partial packet");
  std::vector<Packet> all = std::move(ready_);
  ready_.clear();
  return all;
}

std::string ScreenProcess::text(int timeoutMs) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string out;
  char chunk[4096];
  while (!eof_) {
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(msLeft(until))) <= 0) break;
    const ssize_t n = read(out_, chunk, sizeof chunk);
    if (n <= 0) break;
    out.append(chunk, static_cast<size_t>(n));
  }
  return out;
}

int ScreenProcess::wait(int timeoutMs) {
  if (status_) return *status_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  int status = 0;
  for (;;) {
    // WNOHANG with a 5 ms sleep allows a deadline; after it passes, SIGKILL and a blocking waitpid
    // still reap the child.
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) break;
    if (msLeft(until) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  status_ = status;
  return status;
}

int ScreenProcess::exitStatus(int timeoutMs) {
  const int status = wait(timeoutMs);
  // A child ended by a signal, including the kill on timeout, gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
