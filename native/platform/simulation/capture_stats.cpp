/*
 * Keeps per-kind CPU-time totals in process-wide atomics, which CaptureStatsScope destructors add
 * to from any thread and captureStats reads.
 */
#include "simulation/capture_stats.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<uint64_t> gRenderNanos{0}, gRenders{0}, gJPEGNanos{0}, gJPEGs{0}, gHandlerNanos{0}, gCallbackNanos{0};
}

uint64_t threadCPUNanos() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  constexpr uint64_t kNanosPerSecond = 1000000000u;
  // Seconds and nanoseconds combine into one count, e.g. 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * kNanosPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

CaptureStatsScope::~CaptureStatsScope() {
  const uint64_t spent = threadCPUNanos() - start_;
  switch (kind_) {
    case Render:
      gRenderNanos += spent, ++gRenders;
      break;
    case JPEG:
      gJPEGNanos += spent, ++gJPEGs;
      break;
    case SampleHandler:
      gHandlerNanos += spent;
      break;
    case OutputCallback:
      gCallbackNanos += spent;
      break;
  }
}

// Each total is loaded on its own, so a snapshot taken while scopes end may pair a time with a
// count from a moment apart.
CaptureStats captureStats() {
  return {gRenderNanos.load(), gRenders.load(),      gJPEGNanos.load(),
          gJPEGs.load(),       gHandlerNanos.load(), gCallbackNanos.load()};
}
