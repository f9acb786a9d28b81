// Grand Central Dispatch as the programs use it: serial queues with labels, the global queues, the
// main queue, async/sync/after, semaphores with time-outs, once-only initialisation, signal sources
// and dispatch_main. Queues and sources are shared handles (release = reset); blocks are
// std::function. The main queue is served by whatever runs the main thread: dispatch_main() or the
// main run loop (Foundation/run_loop.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

using dispatch_block_t = std::function<void()>;

class DispatchQueue;
using dispatch_queue_t = std::shared_ptr<DispatchQueue>;

enum class dispatch_queue_attr_t { serial, concurrent };
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = dispatch_queue_attr_t::serial;
inline constexpr dispatch_queue_attr_t DISPATCH_QUEUE_CONCURRENT = dispatch_queue_attr_t::concurrent;

// Quality-of-service classes, with the values of the macOS constants.
inline constexpr intptr_t QOS_CLASS_USER_INTERACTIVE = 0x21;
inline constexpr intptr_t QOS_CLASS_USER_INITIATED = 0x19;
inline constexpr intptr_t QOS_CLASS_DEFAULT = 0x15;
inline constexpr intptr_t QOS_CLASS_UTILITY = 0x11;
inline constexpr intptr_t QOS_CLASS_BACKGROUND = 0x09;

// Nanoseconds on the monotonic clock; NOW and FOREVER are the usual sentinels.
using dispatch_time_t = uint64_t;
inline constexpr dispatch_time_t DISPATCH_TIME_NOW = 0;
inline constexpr dispatch_time_t DISPATCH_TIME_FOREVER = ~0ull;
inline constexpr int64_t NSEC_PER_SEC = 1000000000ll;
inline constexpr int64_t NSEC_PER_MSEC = 1000000ll;
inline constexpr int64_t NSEC_PER_USEC = 1000ll;

class DispatchQueue {
public:
  virtual ~DispatchQueue() = default;
  virtual void async(dispatch_block_t block) = 0;
  // Returns once the block has run: on a serial queue's thread after every block given before it
  // (never, when called on that thread), on the main thread for the main queue (at once when called
  // from it), and at once on the calling thread for a concurrent queue.
  virtual void sync(dispatch_block_t block) = 0;
  const std::string& label() const { return label_; }

protected:
  explicit DispatchQueue(std::string label) : label_(std::move(label)) {}

private:
  std::string label_;
};

dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);
const char* dispatch_queue_get_label(const dispatch_queue_t& queue);
dispatch_queue_t dispatch_get_main_queue();
// One concurrent queue per QoS class; flags must be 0.
dispatch_queue_t dispatch_get_global_queue(intptr_t identifier, uintptr_t flags);

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
// Serial queue: runs the block on the queue's thread after every block given before it and returns
// once it has run; called from that queue itself, it never returns. Main queue: from another
// thread, waits until the main thread serves it; from the main thread, runs the block at once.
// Concurrent queue: runs the block at once on the calling thread.
void dispatch_sync(const dispatch_queue_t& queue, dispatch_block_t block);

dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta_ns);
void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block);

class DispatchSemaphore;
using dispatch_semaphore_t = std::shared_ptr<DispatchSemaphore>;
dispatch_semaphore_t dispatch_semaphore_create(long value);
// 0 when the semaphore was taken, non-zero when the time-out passed first.
long dispatch_semaphore_wait(const dispatch_semaphore_t& semaphore, dispatch_time_t timeout);
// Non-zero when a waiter was woken.
long dispatch_semaphore_signal(const dispatch_semaphore_t& semaphore);

using dispatch_once_t = std::once_flag;
void dispatch_once(dispatch_once_t* predicate, const dispatch_block_t& block);

// Signal sources, for signals sent to the process. Resuming a source installs a process-wide
// handler for its signal (with SA_RESTART), which replaces an ignored disposition (on macOS the
// kernel queue sees ignored signals too; here an ignored signal would be dropped), and blocks the
// signal in the calling thread; the stand-in's own threads have it blocked from their start. A
// watcher thread takes it from the process's pending signals, so no handler has to run in a busy
// thread. A signal sent to one thread that has it blocked (raise, pthread_kill) stays pending there
// unseen. The event handler runs on the source's queue.
class DispatchSource;
using dispatch_source_t = std::shared_ptr<DispatchSource>;
enum class dispatch_source_type_t { signal };
inline constexpr dispatch_source_type_t DISPATCH_SOURCE_TYPE_SIGNAL = dispatch_source_type_t::signal;
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, uintptr_t mask,
                                         const dispatch_queue_t& queue);
void dispatch_source_set_event_handler(const dispatch_source_t& source, dispatch_block_t handler);
uintptr_t dispatch_source_get_handle(const dispatch_source_t& source);
void dispatch_resume(const dispatch_source_t& source);
void dispatch_source_cancel(const dispatch_source_t& source);

// Serves the main queue on the calling (main) thread forever.
[[noreturn]] void dispatch_main();

namespace platform {
// Monotonic now in the dispatch_time_t scale.
dispatch_time_t monotonicNanos();
}  // namespace platform
