/*
 * Starts a program with fork and execve, with pipes on its standard streams and a close-on-exec
 * pipe that holds the constructor until the exec. Output reads go through fill, which polls
 * against a deadline. readLine keeps bytes read past a line in outBuffer_, and readSome,
 * waitForOutput and readRest serve those first. Signal and sleep checks read the child's files
 * under /proc. wait stores the reaped status in status_, so later waits and the destructor do not
 * reap again.
 */
#include "testing/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "testing/poll_until.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadlineAfter(double seconds) {
  return Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// Reads what fd has within the deadline into buffer (at most max bytes); false at its end (closed
// and marked -1 in ended) or after the deadline.
bool fill(int fd, std::string& buffer, size_t max, Clock::time_point deadline, bool* ended = nullptr) {
  if (fd < 0) return false;
  pollfd p{fd, POLLIN, 0};
  int ready;
  while ((ready = poll(&p, 1, msLeft(deadline))) < 0 && errno == EINTR) {
  }
  // A time-out or a poll error returns false without marking the end. POLLHUP counts as ready, and
  // the read of 0 that follows marks it.
  if (ready <= 0) return false;
  char chunk[65536];
  ssize_t n;
  while ((n = read(fd, chunk, std::min(sizeof chunk, max))) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    if (ended) *ended = true;
    return false;
  }
  buffer.append(chunk, static_cast<size_t>(n));
  return true;
}

// Example: with PATH=/a present, setting PATH to /b removes that entry and appends PATH=/b.
void setVariable(std::vector<std::string>& environment, const std::string& name, const std::string& value) {
  const std::string prefix = name + "=";
  std::erase_if(environment, [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; });
  environment.push_back(prefix + value);
}

// Example: a child killed by SIGKILL (9) gives 137.
int statusCode(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& args, ChildOptions options) : keep_(options.keep) {
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  for (const auto& [name, value] : options.env) setVariable(environment, name, value);

  // With options.input set, in[0] is the caller's descriptor and no input pipe is made. O_CLOEXEC
  // closes, at exec, every end the child does not dup2 onto 0, 1 or 2, because dup2 clears the
  // flag on the copy.
  int in[2] = {options.input, -1}, out[2], err[2] = {-1, -1}, exec[2];
  if ((options.input < 0 && pipe2(in, O_CLOEXEC)) || pipe2(out, O_CLOEXEC) ||
      (options.pipeError && pipe2(err, O_CLOEXEC)) || pipe2(exec, O_CLOEXEC))
    throw std::system_error(errno, std::generic_category(), "pipe2");
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Writing to a child that has ended must fail with EPIPE, not end the test.
  ::signal(SIGPIPE, SIG_IGN);
  pid_ = fork();
  if (pid_ == 0) {  // only async-signal-safe calls until exec
    ::signal(SIGPIPE, SIG_DFL);
    for (int s : options.ignoredSignals) ::signal(s, SIG_IGN);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    // Without pipeError the child keeps the test's standard error.
    if (err[1] >= 0) dup2(err[1], STDERR_FILENO);
    // argv[0] is taken as the path, with no search of PATH. If execve fails, _exit(121) also
    // closes the exec pipe, so the parent goes on and later sees 121.
    execve(argv[0], argv.data(), envp.data());
    _exit(121);
  }
  // Saved at once, since the calls below may change errno.
  const int forkError = errno;
  // Back only once the child runs the program (the pipe closes at exec), as posix_spawn does:
  // until then it is still a copy of the test.
  close(exec[1]);
  char byte;
  // read returns 0 once no write end is left, when the child has exec'd or exited. After a failed
  // fork there is no child to wait for.
  while (pid_ > 0 && read(exec[0], &byte, 1) < 0 && errno == EINTR) {
  }
  close(exec[0]);
  // The child's ends are closed here, so the child's exit shows as the end of output and a child
  // that no longer reads makes writes fail with EPIPE.
  if (options.input < 0) close(in[0]);
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  in_ = options.input < 0 ? in[1] : -1;
  out_ = out[0];
  err_ = err[0];
  if (pid_ < 0) throw std::system_error(forkError, std::generic_category(), "fork");
}

ChildProcess::~ChildProcess() {
  // Reaped here only if wait has not done so already.
  if (pid_ > 0 && !status_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  for (int fd : {in_, out_, err_})
    if (fd >= 0) close(fd);
}

// Retries on EINTR and after partial writes. EPIPE (SIGPIPE is ignored) or a closed in_ gives
// false.
bool ChildProcess::write(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(in_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ChildProcess::closeInput() {
  if (in_ >= 0) close(in_);
  in_ = -1;
}

void ChildProcess::closeOutput() {
  if (out_ >= 0) close(out_);
  out_ = -1;
  outEnded_ = true;
}

void ChildProcess::sendSignal(int signal) { kill(pid_, signal); }

bool ChildProcess::signalPending(int signal) const {
  // The thread's own pending set and the process's shared one, as hexadecimal masks.
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  // Signal N is bit N - 1 of the mask; SIGTERM (15) is 0x4000. The value is parsed after the
  // 7-character tag.
  const unsigned long long bit = 1ULL << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
    if (std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16) & bit) return true;
  }
  return false;
}

std::vector<pid_t> ChildProcess::threadsTaking(int signal) const {
  const unsigned long long bit = 1ULL << (signal - 1);
  std::vector<pid_t> taking;
  std::error_code error;
  // With the error_code form a missing task directory yields no entries instead of throwing.
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/task", error)) {
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigBlk:", 0) != 0) continue;
      // A thread whose blocked mask lacks the bit may take the signal; its id is the directory's
      // name.
      if (!(std::stoull(line.substr(line.find_first_not_of(" \t", 7)), nullptr, 16) & bit)) {
        taking.push_back(static_cast<pid_t>(std::stoi(task.path().filename().string())));
      }
    }
  }
  return taking;
}

bool ChildProcess::waitForInputTaken(double seconds) {
  const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
  // A thread asleep ("S" in its stat, after the name in parentheses) in a read of descriptor 0.
  auto readerAsleep = [&] {
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
      std::ifstream statFile(task.path() / "stat"), syscallFile(task.path() / "syscall");
      std::string stat, number, fd;
      std::getline(statFile, stat);
      syscallFile >> number >> fd;
      // The state follows the last ')', since the name may hold parentheses itself. The syscall
      // file gives the call number and then its arguments in hex, the descriptor first.
      const size_t nameEnd = stat.rfind(')');
      if (nameEnd != std::string::npos && stat.compare(nameEnd, 3, ") S") == 0 && number == std::to_string(SYS_read) &&
          fd == "0x0")
        return true;
    }
    return false;
  };
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  return pollUntil(
      [&] {
        int unread = 0;
        // FIONREAD on the write end gives the bytes still in the pipe; 0 with a reader asleep
        // means all was read.
        return in_ >= 0 && ioctl(in_, FIONREAD, &unread) == 0 && unread == 0 && readerAsleep();
      },
      limit);
}

bool ChildProcess::waitForTimedSleep(double seconds) {
  // The main thread's task id is the pid.
  const std::string task = "/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_);
  // Asleep in futex(address, operation, value, timeout, ...) with a timeout given.
  auto timedSleep = [&] {
    std::ifstream statFile(task + "/stat"), syscallFile(task + "/syscall");
    std::string stat, number, address, operation, value, timeout;
    std::getline(statFile, stat);
    syscallFile >> number >> address >> operation >> value >> timeout;
    const size_t nameEnd = stat.rfind(')');
    return nameEnd != std::string::npos && stat.compare(nameEnd, 3, ") S") == 0 &&
           number == std::to_string(SYS_futex) && !timeout.empty() && timeout != "0x0";
  };
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  return pollUntil(timedSleep, limit);
}

std::optional<std::string> ChildProcess::readLine(double seconds) {
  const auto deadline = deadlineAfter(seconds);
  for (;;) {
    const size_t nl = outBuffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = outBuffer_.substr(0, nl);
      outBuffer_.erase(0, nl + 1);
      return line;
    }
    // A last line without "\n" at the end of output stays in outBuffer_ and gives none.
    if (!fill(out_, outBuffer_, SIZE_MAX, deadline, &outEnded_)) return std::nullopt;
  }
}

bool ChildProcess::readSome(std::string& into, size_t max, double seconds) {
  // Bytes readLine read ahead are returned first, with no wait, even when fewer than max.
  if (!outBuffer_.empty()) {
    const size_t n = std::min(max, outBuffer_.size());
    into.append(outBuffer_, 0, n);
    outBuffer_.erase(0, n);
    return true;
  }
  return fill(out_, into, max, deadlineAfter(seconds), &outEnded_);
}

bool ChildProcess::waitForOutput(double seconds) {
  if (!outBuffer_.empty()) return true;
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  return poll(&p, 1, msLeft(deadlineAfter(seconds))) > 0;
}

std::string ChildProcess::readRest(double seconds) {
  const auto deadline = deadlineAfter(seconds);
  while (fill(out_, outBuffer_, SIZE_MAX, deadline, &outEnded_)) {
  }
  return std::exchange(outBuffer_, {});
}

std::string ChildProcess::readError(double seconds) {
  const auto deadline = deadlineAfter(seconds);
  std::string all;
  // Without pipeError err_ is -1, so this returns an empty string at once.
  while (fill(err_, all, SIZE_MAX, deadline)) {
  }
  return all;
}

std::optional<int> ChildProcess::wait(double seconds) {
  if (status_) return status_;
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::duration<double>(seconds));
  pollUntil(
      [this] {
        int status = 0;
        // status_ is set once; later waits return it without calling waitpid.
        if (waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
      },
      limit);
  return status_;
}

int ChildProcess::exitStatus(double seconds) {
  const std::optional<int> raw = wait(seconds);
  return raw ? statusCode(*raw) : -1;
}

ChildProcess::Outcome ChildProcess::runToEnd(const std::string& input, double seconds) {
  const auto deadline = deadlineAfter(seconds);
  // The input is written on its own thread, so a child that fills its output pipe before it reads
  // all its input cannot stall both sides.
  std::thread writer([this, &input] {
    write(input);
    closeInput();
  });
  Outcome outcome;
  outcome.out = std::exchange(outBuffer_, {});
  bool outEnded = out_ < 0, errEnded = err_ < 0;
  while (!(outEnded && errEnded) && Clock::now() < deadline) {
    // poll ignores a descriptor of -1, so a stream that has ended is no longer watched.
    pollfd fds[2] = {{outEnded ? -1 : out_, POLLIN, 0}, {errEnded ? -1 : err_, POLLIN, 0}};
    if (poll(fds, 2, msLeft(deadline)) <= 0) continue;
    if (fds[0].revents) fill(out_, outcome.out, SIZE_MAX, deadline, &outEnded);
    if (fds[1].revents) fill(err_, outcome.err, SIZE_MAX, deadline, &errEnded);
  }
  if (!(outEnded && errEnded)) kill(pid_, SIGKILL);  // over its time: the writer's pipe breaks too
  writer.join();
  outEnded_ = outEnded;
  // At least 1 ms, so a spent deadline still gives the child one short check.
  outcome.status = exitStatus(std::max(1, msLeft(deadline)) / 1000.0);
  // A child still not reaped is killed again and waited for with the default patience.
  if (outcome.status == -1) {
    kill(pid_, SIGKILL);
    outcome.status = exitStatus();
  }
  return outcome;
}
