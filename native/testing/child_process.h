// Runs a program as a child for tests: pipes on its standard input, output and error, an
// environment of its own, reads of its output as lines or raw bytes with a time limit, signals, and
// its exit status. A child still running at destruction is killed. Free of the platform: a child in
// a described world is started with inWorld (testing/test_world_file.h).
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct ChildOptions {
  // Set on top of the inherited environment, replacing a variable of the same name.
  std::vector<std::pair<std::string, std::string>> env;
  // Becomes the child's standard input instead of a pipe; the caller keeps its own descriptor.
  int input = -1;
  // Otherwise standard error goes where the test's own goes.
  bool pipeError = true;
  // Ignored in the child from the start, as a parent that ignores them would hand them on.
  std::vector<int> ignoredSignals;
  // Kept until the child is destroyed, such as a file the environment names.
  std::shared_ptr<const void> keep;
};

class ChildProcess {
public:
  // The time limit of a wait for what is expected to come: far beyond the normal case, so that a
  // loaded machine does not fail a test.
  static constexpr double kPatience = 30;

  explicit ChildProcess(const std::vector<std::string>& args, ChildOptions options = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // All of bytes; false when the child stopped reading first.
  bool write(const std::string& bytes);
  void closeInput();
  void closeOutput();
  void sendSignal(int signal);
  // Whether the kernel still holds signal for the child, not yet handled.
  bool signalPending(int signal) const;
  // The child's threads (by thread id) that do not block signal, so that the kernel may hand it
  // to one of them to handle.
  std::vector<pid_t> threadsTaking(int signal) const;
  // Waits until the child has read everything written to its standard input and one of its threads
  // sleeps in a read of it again: a reader that hands on every line it has before it reads more
  // has handed them all on. False when that is not so within the time limit.
  bool waitForInputTaken(double seconds = kPatience);
  // Waits until the child's main thread sleeps in a wait with a time limit, as a run loop run for a
  // while does, not in one that lasts until it is woken, as an idle one does. False when that is not
  // so within the time limit.
  bool waitForTimedSleep(double seconds = kPatience);
  int outputFd() const { return out_; }

  // The next line of standard output without its "\n"; none at the end or after the time limit.
  std::optional<std::string> readLine(double seconds = kPatience);
  // Appends at most max bytes of standard output as soon as there are some; false at the end of
  // output or after the time limit.
  bool readSome(std::string& into, size_t max, double seconds);
  // Whether standard output has bytes not read yet (or its end) within the time limit.
  bool waitForOutput(double seconds);
  bool outputEnded() const { return outEnded_; }
  // Everything left on standard output until it closes (or the time limit).
  std::string readRest(double seconds = kPatience);
  // Everything on standard error until it closes (or the time limit).
  std::string readError(double seconds = kPatience);

  // The raw wait status; none after the time limit.
  std::optional<int> wait(double seconds = kPatience);
  // The exit status, 128 + N for signal N, -1 after the time limit.
  int exitStatus(double seconds = kPatience);

  struct Outcome {
    std::string out, err;
    int status = -1;  // as exitStatus; the child is killed at the time limit
  };
  // Writes input and closes it, collects standard output and error until both close, and waits.
  Outcome runToEnd(const std::string& input, double seconds);

private:
  std::shared_ptr<const void> keep_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  bool outEnded_ = false;
  std::string outBuffer_;
  std::optional<int> status_;
};
