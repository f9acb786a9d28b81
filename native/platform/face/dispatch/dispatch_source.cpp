// Signal sources: a handler writes the signal number into a pipe; one watcher thread reads it and
// queues the event handler of every resumed source of that signal on the source's queue.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "dispatch/dispatch.h"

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
    std::lock_guard lock(m_);
    sources_.push_back(source);
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(source->signal(), &action, nullptr);
  }

private:
  SignalWatcher() {
    if (pipe2(gSignalPipe, O_CLOEXEC) != 0) return;
    std::thread([this] { serve(); }).detach();
  }
  void serve() {
    for (;;) {
      unsigned char byte = 0;
      ssize_t n = read(gSignalPipe[0], &byte, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      std::vector<dispatch_source_t> hit;
      {
        std::lock_guard lock(m_);
        for (auto& source : sources_)
          if (source->signal() == byte) hit.push_back(source);
      }
      for (auto& source : hit) source->fire();
    }
  }
  std::mutex m_;
  std::vector<dispatch_source_t> sources_;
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
