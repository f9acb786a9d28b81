// Test helper: runs a program with pipes on its standard input, output and error, reads lines with
// a time-out, signals it and collects its exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

class TestChild {
public:
  struct Options {
    std::vector<std::pair<std::string, std::string>> env;  // added to the test's environment
    bool ignoreSIGHUP = false;
    bool ignoreSIGCHLD = false;
  };

  explicit TestChild(const std::vector<std::string>& args) : TestChild(args, Options{}) {}
  TestChild(const std::vector<std::string>& args, const Options& options) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (auto& [k, v] : options.env) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    ::signal(SIGPIPE, SIG_IGN);  // writing to a child that has ended must not end the test
    pid_ = fork();
    if (pid_ == 0) {  // only async-signal-safe calls until exec
      ::signal(SIGPIPE, SIG_DFL);
      if (options.ignoreSIGHUP) ::signal(SIGHUP, SIG_IGN);
      if (options.ignoreSIGCHLD) ::signal(SIGCHLD, SIG_IGN);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      execve(argv[0], argv.data(), envp.data());
      _exit(121);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  ~TestChild() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) close(fd);
  }

  pid_t pid() const { return pid_; }
  void write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void closeInput() {
    close(in_);
    in_ = -1;
  }
  void closeOutput() {
    close(out_);
    out_ = -1;
  }
  void sendSignal(int sig) { kill(pid_, sig); }

  // The next line of standard output without its "\n"; none at the end or after the time-out.
  std::optional<std::string> readLine(double seconds = 5) {
    auto deadline = deadlineAfter(seconds);
    for (;;) {
      auto nl = outBuf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = outBuf_.substr(0, nl);
        outBuf_.erase(0, nl + 1);
        return line;
      }
      if (!fill(out_, outBuf_, deadline)) return std::nullopt;
    }
  }
  // Everything left on standard output until it closes (or the time-out).
  std::string readRest(double seconds = 5) {
    auto deadline = deadlineAfter(seconds);
    while (fill(out_, outBuf_, deadline)) {
    }
    return std::exchange(outBuf_, {});
  }
  std::string readError(double seconds = 5) {
    auto deadline = deadlineAfter(seconds);
    std::string all;
    while (fill(err_, all, deadline)) {
    }
    return all;
  }
  // The raw wait status, or none after the time-out.
  std::optional<int> wait(double seconds = 10) {
    auto deadline = deadlineAfter(seconds);
    while (!status_) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) status_ = status;
      else if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      else usleep(5000);
    }
    return status_;
  }
  // Exit status, 128 + N for a signal, -1 after the time-out.
  int exitStatus(double seconds = 10) {
    auto s = wait(seconds);
    if (!s) return -1;
    return WIFEXITED(*s) ? WEXITSTATUS(*s) : 128 + WTERMSIG(*s);
  }

private:
  using Clock = std::chrono::steady_clock;
  static Clock::time_point deadlineAfter(double seconds) {
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  static bool fill(int fd, std::string& buf, std::chrono::steady_clock::time_point deadline) {
    if (fd < 0) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[4096];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return false;
    buf.append(chunk, static_cast<size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string outBuf_;
  std::optional<int> status_;
};
