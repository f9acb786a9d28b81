// CPU time the capture stand-in spends on what the real platform does elsewhere (rendering the
// simulated frame, JPEG compression), so that benchmarks can tell it from the program's own work.
#pragma once

#include <cstdint>

struct CaptureStats {
  uint64_t renderNanos = 0, renders = 0;
  uint64_t jpegNanos = 0, jpegs = 0;
  // Time spent in the client's code that the stand-in calls: the stream output's sample handler and
  // the compression session's output callback.
  uint64_t sampleHandlerNanos = 0, outputCallbackNanos = 0;
};

CaptureStats captureStats();
// CPU time of the calling thread.
uint64_t threadCPUNanos();

// Adds the calling thread's CPU time from construction to destruction to one of the totals.
class CaptureStatsScope {
public:
  enum Kind { Render, JPEG, SampleHandler, OutputCallback };
  explicit CaptureStatsScope(Kind kind) : kind_(kind), start_(threadCPUNanos()) {}
  ~CaptureStatsScope();
  CaptureStatsScope(const CaptureStatsScope&) = delete;
  CaptureStatsScope& operator=(const CaptureStatsScope&) = delete;

private:
  Kind kind_;
  uint64_t start_;
};
