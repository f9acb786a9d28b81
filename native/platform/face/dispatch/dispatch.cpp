#include "dispatch/dispatch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

#include "Foundation/foundation.h"
#include "Foundation/run_loop.h"
#include "simulation/manual_clock.h"
#include "simulation/worker_thread.h"

namespace platform {
dispatch_time_t monotonicNanos() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return static_cast<dispatch_time_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
}
}  // namespace platform

namespace {

using platform::monotonicNanos;

std::chrono::steady_clock::time_point toTimePoint(dispatch_time_t t) {
  return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(t));
}

// Runs inline on the caller after every earlier block: the caller waits for its turn.
void syncThroughAsync(DispatchQueue& queue, dispatch_block_t block) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  queue.async([&] {
    block();
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}

// One thread per serial queue; it ends when the last handle has gone and the queue has run dry.
// Letting go of a queue never waits for it (as with GCD), so the thread shares the state and is
// not joined.
class SerialQueue final : public DispatchQueue {
public:
  explicit SerialQueue(std::string label) : DispatchQueue(std::move(label)), s_(std::make_shared<State>()) {
    platform::startWorkerThread([s = s_] { serve(*s); }).detach();
  }
  ~SerialQueue() override {
    {
      std::lock_guard lock(s_->m);
      s_->closing = true;
      s_->cv.notify_all();
    }
  }
  void async(dispatch_block_t block) override {
    std::lock_guard lock(s_->m);
    s_->blocks.push_back(std::move(block));
    s_->cv.notify_all();
  }
  void sync(dispatch_block_t block) override { syncThroughAsync(*this, std::move(block)); }

private:
  struct State {
    std::mutex m;
    std::condition_variable cv;
    std::deque<dispatch_block_t> blocks;
    bool closing = false;
  };
  static void serve(State& s) {
    for (;;) {
      dispatch_block_t block;
      {
        std::unique_lock lock(s.m);
        s.cv.wait(lock, [&] { return s.closing || !s.blocks.empty(); });
        if (s.blocks.empty()) return;
        block = std::move(s.blocks.front());
        s.blocks.pop_front();
      }
      block();
    }
  }
  std::shared_ptr<State> s_;
};

// A concurrent queue over a pool that grows whenever no worker is idle, so a block that blocks (a
// reader on standard input, a wait on a semaphore) never starves the others. Workers are never
// joined: the global queues live as long as the process.
class GlobalQueue final : public DispatchQueue {
public:
  explicit GlobalQueue(std::string label) : DispatchQueue(std::move(label)) {}
  void async(dispatch_block_t block) override {
    std::lock_guard lock(m_);
    blocks_.push_back(std::move(block));
    if (blocks_.size() > static_cast<size_t>(idle_)) {
      ++idle_;
      platform::startWorkerThread([this] { serve(); }).detach();
    }
    cv_.notify_one();
  }
  void sync(dispatch_block_t block) override { block(); }

private:
  void serve() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return !blocks_.empty(); });
      dispatch_block_t block = std::move(blocks_.front());
      blocks_.pop_front();
      --idle_;
      lock.unlock();
      block();
      block = nullptr;
      lock.lock();
      ++idle_;
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<dispatch_block_t> blocks_;
  int idle_ = 0;
};

class MainQueue final : public DispatchQueue {
public:
  MainQueue() : DispatchQueue("com.apple.main-thread") {}
  void async(dispatch_block_t block) override { platform::RunLoop::main().performAndWake(std::move(block)); }
  void sync(dispatch_block_t block) override {
    if (NSThread::isMainThread()) block();  // GCD would deadlock; nothing here relies on that
    else syncThroughAsync(*this, std::move(block));
  }
};

// The reading of a test's ManualClock while one is installed, else 0: then dispatch_time and
// dispatch_after count on the real clock.
std::atomic<dispatch_time_t> gManualNow{0};

dispatch_time_t clockNow() {
  dispatch_time_t manual = gManualNow.load();
  return manual ? manual : monotonicNanos();
}

// One thread keeps every dispatch_after and hands each block to its queue when it falls due. Blocks
// given while a manual clock is installed wait apart, for its advance: the thread never runs them
// on the real clock.
class Timers {
public:
  static Timers& shared() {
    static Timers* timers = new Timers();
    return *timers;
  }
  void add(dispatch_time_t when, dispatch_queue_t queue, dispatch_block_t block) {
    std::lock_guard lock(m_);
    if (gManualNow.load()) {
      manual_.emplace(when, Entry{std::move(queue), std::move(block)});
      return;
    }
    pending_.emplace(when, Entry{std::move(queue), std::move(block)});
    cv_.notify_all();
  }
  void installManual() {
    std::lock_guard lock(m_);
    if (gManualNow.load()) throw std::logic_error("a manual clock is installed already");
    gManualNow = std::max<dispatch_time_t>(monotonicNanos(), 1);
  }
  void advanceManual(dispatch_time_t by) {
    std::vector<Entry> due;
    {
      std::lock_guard lock(m_);
      const dispatch_time_t now = gManualNow.load() + by;
      gManualNow = now;
      for (auto it = manual_.begin(); it != manual_.end() && it->first <= now; it = manual_.erase(it))
        due.push_back(std::move(it->second));
    }
    for (Entry& entry : due) entry.queue->async(std::move(entry.block));
  }
  // What is left waits out the rest of its delay on the real clock.
  void removeManual() {
    std::lock_guard lock(m_);
    const dispatch_time_t manualNow = gManualNow.load(), realNow = monotonicNanos();
    for (auto& [when, entry] : manual_)
      pending_.emplace(realNow + (when > manualNow ? when - manualNow : 0), std::move(entry));
    manual_.clear();
    gManualNow = 0;
    cv_.notify_all();
  }

private:
  struct Entry {
    dispatch_queue_t queue;
    dispatch_block_t block;
  };
  Timers() {
    platform::startWorkerThread([this] { serve(); }).detach();
  }
  void serve() {
    std::unique_lock lock(m_);
    for (;;) {
      if (pending_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto first = pending_.begin();
      if (first->first > monotonicNanos()) {
        cv_.wait_until(lock, toTimePoint(first->first));
        continue;
      }
      Entry entry = std::move(first->second);
      pending_.erase(first);
      lock.unlock();
      entry.queue->async(std::move(entry.block));
      entry = Entry{};
      lock.lock();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::multimap<dispatch_time_t, Entry> pending_;  // on the real clock
  std::multimap<dispatch_time_t, Entry> manual_;   // on the manual clock
};

}  // namespace

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr) {
  std::string name = label ? label : "";
  if (attr == DISPATCH_QUEUE_CONCURRENT) return std::make_shared<GlobalQueue>(name);
  return std::make_shared<SerialQueue>(name);
}

const char* dispatch_queue_get_label(const dispatch_queue_t& queue) { return queue->label().c_str(); }

dispatch_queue_t dispatch_get_main_queue() {
  static dispatch_queue_t* queue = new dispatch_queue_t(std::make_shared<MainQueue>());
  return *queue;
}

dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t) {
  static std::mutex m;
  static auto* queues = new std::map<intptr_t, dispatch_queue_t>();
  std::lock_guard lock(m);
  dispatch_queue_t& queue = (*queues)[identifier];
  if (!queue) queue = std::make_shared<GlobalQueue>("com.apple.root.qos." + std::to_string(identifier));
  return queue;
}

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block) { queue->async(std::move(block)); }
void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block) { queue->sync(std::move(block)); }

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta_ns) {
  if (when == DISPATCH_TIME_FOREVER) return when;
  dispatch_time_t base = when == DISPATCH_TIME_NOW ? clockNow() : when;
  if (delta_ns < 0) {
    auto back = static_cast<dispatch_time_t>(-delta_ns);
    return back >= base ? 1 : base - back;
  }
  auto ahead = static_cast<dispatch_time_t>(delta_ns);
  return ahead >= DISPATCH_TIME_FOREVER - base ? DISPATCH_TIME_FOREVER : base + ahead;
}

void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block) {
  if (when == DISPATCH_TIME_FOREVER) return;
  Timers::shared().add(when == DISPATCH_TIME_NOW ? clockNow() : when, queue, std::move(block));
}

class DispatchSemaphore {
public:
  explicit DispatchSemaphore(long value) : value_(value) {}
  long wait(dispatch_time_t timeout) {
    std::unique_lock lock(m_);
    ++waiters_;
    bool got = true;
    if (timeout == DISPATCH_TIME_FOREVER) cv_.wait(lock, [&] { return value_ > 0; });
    else
      got = cv_.wait_until(lock, toTimePoint(timeout == DISPATCH_TIME_NOW ? monotonicNanos() : timeout),
                           [&] { return value_ > 0; });
    --waiters_;
    if (!got) return 1;
    --value_;
    return 0;
  }
  long signal() {
    std::lock_guard lock(m_);
    ++value_;
    cv_.notify_one();
    return waiters_ > 0 ? 1 : 0;
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  long value_;
  int waiters_ = 0;
};

dispatch_semaphore_t dispatch_semaphore_create(long value) {
  if (value < 0) return nullptr;
  return std::make_shared<DispatchSemaphore>(value);
}
long dispatch_semaphore_wait(const dispatch_semaphore_t& s, dispatch_time_t timeout) { return s->wait(timeout); }
long dispatch_semaphore_signal(const dispatch_semaphore_t& s) { return s->signal(); }

void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block) { std::call_once(*predicate, block); }

[[noreturn]] void dispatch_main() {
  for (;;) platform::RunLoop::main().run(DISPATCH_TIME_FOREVER, false, false);
}

namespace platform {
ManualClock::ManualClock() { Timers::shared().installManual(); }
ManualClock::~ManualClock() { Timers::shared().removeManual(); }
dispatch_time_t ManualClock::now() const { return gManualNow.load(); }
void ManualClock::advance(std::chrono::nanoseconds by) {
  Timers::shared().advanceManual(static_cast<dispatch_time_t>(std::max<int64_t>(by.count(), 0)));
}
}  // namespace platform
