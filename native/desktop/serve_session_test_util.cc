/*
 * Runs the korvane-desktop binary in serve mode as a child process and talks to it over two pipes,
 * with the world description written to a fresh temporary directory and named through
 * KORVANE_WORLD. The constructor wires the child's stdin and stdout to pipes and its stderr to a
 * file in that directory, which errors() reads back. send writes request lines, line splits stdout
 * into lines, and reply skips event lines and parses the rest. wait reaps the child and caches its
 * status in status_; the destructor uses that to decide whether the child must still be killed,
 * then removes the directory.
 */
#include "desktop/serve_session_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

ServeSession::ServeSession(const nlohmann::json& world) {
  char templ[] = "/tmp/korvane-serve-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, so templ then holds the real directory path.
  if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
  dir_ = templ;
  // The temporary stream flushes and closes at the end of this statement, before the child is
  // spawned.
  std::ofstream(dir_ + "/world.json") << world.dump();
  int inPipe[2], outPipe[2];
  // With O_CLOEXEC the child keeps only the dup2 copies at 0 and 1, not the parent's ends.
  // Otherwise the child would hold the write end of its own stdin and never see end of input after
  // closeInput.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::string errPath = dir_ + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env;
  // Drops any inherited KORVANE_WORLD (14 is the length of "KORVANE_WORLD="), so the child sees
  // exactly the one added below.
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "KORVANE_WORLD=", 14) != 0) env.emplace_back(*e);
  }
  env.push_back("KORVANE_WORLD=" + dir_ + "/world.json");
  std::vector<char*> envp;
  // envp points into the strings owned by env, so env must outlive the posix_spawn call.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char serve[] = "serve";
  char* argv[] = {const_cast<char*>(KORVANE_DESKTOP), serve, nullptr};
  if (posix_spawn(&pid_, KORVANE_DESKTOP, &actions, nullptr, argv, envp.data()) != 0) {
    throw std::runtime_error("spawn korvane-desktop");
  }
  posix_spawn_file_actions_destroy(&actions);
  // The parent closes the child's ends so that reads on out_ reach end of file once the child
  // exits.
  close(inPipe[0]);
  close(outPipe[1]);
  in_ = inPipe[1];
  out_ = outPipe[0];
}

// in_ is closed first so a child that is still reading sees end of input. A child that was never
// reaped through wait (status_ < 0) is killed and reaped here.
ServeSession::~ServeSession() {
  if (in_ >= 0) close(in_);
  if (pid_ > 0 && status_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  std::string cmd = "rm -rf '" + dir_ + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

// Loops over partial writes and throws on a failed or zero-length write.
void ServeSession::send(const std::string& line) {
  std::string data = line + "\n";
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = write(in_, p, left);
    if (n <= 0) throw std::runtime_error("write to korvane-desktop");
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Complete lines already buffered are returned first, without their newline: with "a\nb" buffered
// it returns "a" and keeps "b". A poll that times out or fails loops back and recomputes the time
// left, ending at the deadline. At end of file it returns nullopt, and a trailing piece with no
// newline is never returned.
std::optional<std::string> ServeSession::line(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    size_t nl = buffered_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    ssize_t n = read(out_, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    buffered_.append(buf, static_cast<size_t>(n));
  }
}

// One deadline covers every skipped event line, so a steady stream of events cannot stretch the
// wait. It returns JSON null when no line comes, and parse throws on a line that is not JSON.
nlohmann::json ServeSession::reply(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto text = line(left);
    if (!text) return nullptr;
    auto value = nlohmann::json::parse(*text);
    if (!value.contains("event")) return value;
  }
}

void ServeSession::closeInput() {
  close(in_);
  // Set to -1 so the destructor does not close it again.
  in_ = -1;
}

void ServeSession::signal(int number) { kill(pid_, number); }

// Polls every 10 ms without blocking. A death by signal 9 yields 128 + 9 = 137. Once status_ is
// set, later calls return it at once.
int ServeSession::wait(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (status_ < 0) {
    int raw = 0;
    pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(10000);
  }
  return status_;
}

// Reads whatever the child has written to the stderr file up to the moment of the call.
std::string ServeSession::errors() const {
  std::ifstream in(dir_ + "/stderr");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// cmd and id overwrite any same-named keys already in args.
std::string request(const std::string& cmd, int id, nlohmann::json args) {
  args["cmd"] = cmd;
  args["id"] = id;
  return args.dump();
}
