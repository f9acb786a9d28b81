// Signal sources. As the platform's kernel queue does, the watcher sees a signal without any
// handler running in the program's threads: resuming a source blocks its signal in the calling
// thread, the stand-in's own threads have it blocked from their start, and the watcher, a thread
// of its own, takes it from the process's pending signals through a signalfd. It then queues the
// event handler of every resumed source of that signal on the source's queue.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <vector>

#include "dispatch/dispatch.h"
#include "simulation/worker_thread.h"

class DispatchSource {
public:
  DispatchSource(int signal, dispatch_queue_t queue) : signal_(signal), queue_(std::move(queue)) {}
  int signal() const { return signal_; }
  void setHandler(dispatch_block_t handler) {
    std::lock_guard lock(m_);
    handler_ = std::move(handler);
  }
  // True the first time only: a source is watched once however often it is resumed.
  bool resume() {
    std::lock_guard lock(m_);
    bool first = !everResumed_;
    resumed_ = everResumed_ = true;
    return first;
  }
  void cancel() {
    std::lock_guard lock(m_);
    cancelled_ = true;
  }
  void fire() {
    std::lock_guard lock(m_);
    if (!resumed_ || cancelled_ || !handler_) return;
    dispatch_async(queue_, handler_);
  }

private:
  std::mutex m_;
  int signal_;
  dispatch_queue_t queue_;
  dispatch_block_t handler_;
  bool resumed_ = false;
  bool everResumed_ = false;
  bool cancelled_ = false;
};

namespace {

// A thread created before the first source, and not by the stand-in, may still have the signal
// unblocked and so run the handler: it hands the signal to the watcher through this pipe. A 0 only
// wakes the watcher.
int gSignalPipe[2] = {-1, -1};

void onSignal(int signal) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(signal);
  (void)!write(gSignalPipe[1], &byte, 1);
  errno = saved;
}

class SignalWatcher {
public:
  static SignalWatcher& shared() {
    static SignalWatcher* watcher = new SignalWatcher();
    return *watcher;
  }
  void watch(const dispatch_source_t& source) {
    const int signal = source->signal();
    std::lock_guard lock(m_);
    sources_.push_back(source);
    // An ignored signal is dropped even while blocked: an action of our own keeps it pending.
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signal, &action, nullptr);
    // Without a signalfd the handler is the only way in: the signal stays unblocked.
    if (signalFd_ >= 0) {
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, signal);
      pthread_sigmask(SIG_BLOCK, &one, nullptr);
    }
    // The watcher changes its signalfd itself, then reads what is pending already.
    sigaddset(&watched_, signal);
    watchedChanged_ = true;
    onSignal(0);
  }

private:
  SignalWatcher() {
    sigemptyset(&watched_);
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    signalFd_ = signalfd(-1, &watched_, SFD_CLOEXEC | SFD_NONBLOCK);
    platform::startWorkerThread([this] { serve(); }).detach();
  }
  void serve() {
    pollfd fds[2] = {{gSignalPipe[0], POLLIN, 0}, {signalFd_, POLLIN, 0}};
    for (;;) {
      if (poll(fds, signalFd_ >= 0 ? 2 : 1, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      unsigned char byte = 0;
      while (read(gSignalPipe[0], &byte, 1) == 1) {
        if (byte != 0) fire(byte);
      }
      if (signalFd_ >= 0) {
        std::lock_guard lock(m_);
        if (watchedChanged_) signalfd(signalFd_, &watched_, 0);
        watchedChanged_ = false;
      }
      signalfd_siginfo info;
      while (signalFd_ >= 0 && read(signalFd_, &info, sizeof info) == sizeof info) {
        fire(static_cast<int>(info.ssi_signo));
      }
    }
  }
  void fire(int signal) {
    std::vector<dispatch_source_t> hit;
    {
      std::lock_guard lock(m_);
      for (auto& source : sources_)
        if (source->signal() == signal) hit.push_back(source);
    }
    for (auto& source : hit) source->fire();
  }
  std::mutex m_;
  std::vector<dispatch_source_t> sources_;
  sigset_t watched_;
  bool watchedChanged_ = false;
  int signalFd_ = -1;
};

}  // namespace

dispatch_source_t dispatch_source_create(dispatch_source_type_t, uintptr_t handle, uintptr_t,
                                         const dispatch_queue_t& queue) {
  if (handle == 0 || handle >= NSIG) return nullptr;
  return std::make_shared<DispatchSource>(static_cast<int>(handle), queue);
}

void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler) {
  source->setHandler(std::move(handler));
}

uintptr_t dispatch_source_get_handle(const dispatch_source_t& source) {
  return static_cast<uintptr_t>(source->signal());
}

void dispatch_resume(const dispatch_source_t& source) {
  if (source->resume()) SignalWatcher::shared().watch(source);
}

void dispatch_source_cancel(const dispatch_source_t& source) { source->cancel(); }
