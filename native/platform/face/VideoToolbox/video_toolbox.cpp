/*
 * Runs a JPEG compression session: each session owns a worker thread that drains a queue of
 * pending frames, encodes each one and reports it through the output callback on that thread, in
 * the order the frames were submitted. EncodeFrame queues frames under the session mutex.
 * CompleteFrames waits on `idle` until the queue is empty and no frame is in flight. Invalidate
 * sets `stopping`, so the worker hands every frame still queued back with kVTInvalidSessionErr and
 * then exits. Fault settings from encoderSettings can delay frames, drop them, or fail creation,
 * submission and conversion, with counts kept per process.
 */
#include "VideoToolbox/video_toolbox.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "simulation/capture_faults.h"
#include "simulation/capture_stats.h"
#include "simulation/jpeg_codec.h"
#include "simulation/recorded_calls.h"
#include "simulation/worker_thread.h"

namespace {

// Counted across sessions, so "the Nth frame" of a fault means the Nth of the process.
std::atomic<int> gSubmitted{0};
std::atomic<int> gEncoded{0};

struct PendingFrame {
  // Holding the pixel buffer here keeps it alive while the frame waits in the queue.
  CVImageBufferRef pixels;
  CMTime pts;
  void* refCon;
};

}  // namespace

class VTCompressionSession {
public:
  VTCompressionSession(int32_t w, int32_t h, VTCompressionOutputCallback cb, void* refCon)
      : width(w), height(h), callback(cb), callbackRefCon(refCon) {
    // The worker starts before any submit can happen and sleeps on `wake` until a frame arrives or
    // the session stops.
    thread = platform::startWorkerThread([this] { run(); });
  }
  ~VTCompressionSession() { invalidate(); }

  void submit(PendingFrame frame) {
    std::lock_guard lock(mutex);
    lastPresentationTime = frame.pts;
    frames.push_back(std::move(frame));
    wake.notify_all();
  }

  void completeAll() {
    std::unique_lock lock(mutex);
    if (std::this_thread::get_id() == thread.get_id()) return;  // from the callback: would wait on itself
    // Both conditions are needed: a frame the worker has popped but is still encoding leaves the
    // queue empty, and `busy` covers that window.
    idle.wait(lock, [this] { return frames.empty() && !busy; });
  }

  CMTime lastSubmitted() {
    std::lock_guard lock(mutex);
    return lastPresentationTime;
  }

  void invalidate() {
    {
      std::lock_guard lock(mutex);
      // Invalidation is idempotent, because the destructor runs it again after an explicit
      // VTCompressionSessionInvalidate.
      if (stopping) return;
      stopping = true;
      wake.notify_all();
    }
    // When the last reference is dropped inside the callback, the destructor runs on the worker
    // itself, and joining a thread from itself throws.
    if (std::this_thread::get_id() == thread.get_id()) thread.detach();
    else thread.join();
  }

  int32_t width, height;
  VTCompressionOutputCallback callback;
  void* callbackRefCon;
  std::atomic<double> quality{0.75};  // until kVTCompressionPropertyKey_Quality is set
  // Set only by VTCompressionSessionInvalidate; prepare and encode calls then return
  // kVTInvalidSessionErr.
  std::atomic<bool> invalid{false};

private:
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stopping || !frames.empty(); });
      // The queue is empty here only when stopping, so the worker exits only after every queued
      // frame has been handed back.
      if (frames.empty()) break;
      PendingFrame frame = std::move(frames.front());
      frames.pop_front();
      busy = true;
      // Read under the lock, so once stopping is set, every remaining frame is flushed instead of
      // encoded.
      const bool flush = stopping;
      // The callback runs unlocked, so submit and lastSubmitted do not wait on an encode.
      lock.unlock();
      if (flush) callback(callbackRefCon, frame.refCon, kVTInvalidSessionErr, 0, nullptr);
      else encode(frame);
      // The buffer is released before `busy` clears, so a CompleteFrames caller that wakes finds
      // the session holding none of the pixel buffers it has processed.
      frame.pixels.reset();
      lock.lock();
      busy = false;
      idle.notify_all();
    }
    idle.notify_all();
  }

  void encode(const PendingFrame& frame) {
    const EncoderSettings faults = encoderSettings();
    if (faults.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
    const int n = ++gEncoded;
    // For example, with dropEvery 3 the 3rd, 6th and 9th encodes in the process are reported with
    // status 0, the dropped flag and no sample.
    if (faults.dropEvery > 0 && n % faults.dropEvery == 0) {
      callback(callbackRefCon, frame.refCon, 0, kVTEncodeInfo_FrameDropped, nullptr);
      return;
    }
    auto block = std::make_shared<CMBlockBuffer>();
    const CVPixelBuffer& px = *frame.pixels;
    // Quality is read at encode time, so a new value also applies to frames queued before it was
    // set.
    if (!compressBGRAToJPEG(px.bytes.data(), px.width, px.height, px.bytesPerRow, quality.load(), block->bytes)) {
      callback(callbackRefCon, frame.refCon, kVTVideoEncoderMalfunctionErr, 0, nullptr);
      return;
    }
    auto sample = std::make_shared<CMSampleBuffer>();
    sample->presentationTimeStamp = frame.pts;
    sample->dataBuffer = std::move(block);
    const CaptureStatsScope timing(CaptureStatsScope::OutputCallback);
    callback(callbackRefCon, frame.refCon, 0, 0, std::move(sample));
  }

  std::mutex mutex;
  std::condition_variable wake, idle;
  std::deque<PendingFrame> frames;
  CMTime lastPresentationTime = kCMTimeInvalid;
  bool busy = false;
  bool stopping = false;
  std::thread thread;
};

OSStatus VTCompressionSessionCreate(const void*, int32_t width, int32_t height, CMVideoCodecType codecType,
                                    const CFDictionary*, const void*, const void*,
                                    VTCompressionOutputCallback outputCallback, void* outputCallbackRefCon,
                                    VTCompressionSessionRef* compressionSessionOut) {
  if (!compressionSessionOut) return kVTParameterErr;
  *compressionSessionOut = nullptr;
  if (codecType != kCMVideoCodecType_JPEG) return kVTCouldNotFindVideoEncoderErr;
  if (width <= 0 || height <= 0 || width > int32_t(kJPEGMaxSide) || height > int32_t(kJPEGMaxSide) || !outputCallback)
    return kVTParameterErr;
  if (encoderSettings().sessionCreateFails) return kVTCouldNotFindVideoEncoderErr;
  *compressionSessionOut = std::make_shared<VTCompressionSession>(width, height, outputCallback, outputCallbackRefCon);
  return 0;
}

OSStatus VTSessionSetProperty(const VTCompressionSessionRef& session, std::string_view key, CFPropertyValue value) {
  if (!session) return kVTParameterErr;
  if (key == kVTCompressionPropertyKey_Quality) {
    const double* q = std::get_if<double>(&value);
    // Only a double in [0, 1] is accepted; a value of 1.5, or an int, fails.
    if (!q || *q < 0 || *q > 1) return kVTParameterErr;
    session->quality = *q;
    return 0;
  }
  // RealTime is type-checked but not stored; any other key fails.
  if (key == kVTCompressionPropertyKey_RealTime) return std::holds_alternative<bool>(value) ? 0 : kVTParameterErr;
  return kVTParameterErr;
}

OSStatus VTCompressionSessionPrepareToEncodeFrames(const VTCompressionSessionRef& session) {
  return session && !session->invalid ? 0 : kVTInvalidSessionErr;
}

OSStatus VTCompressionSessionEncodeFrame(const VTCompressionSessionRef& session, CVImageBufferRef imageBuffer,
                                         CMTime presentationTimeStamp, CMTime, const CFDictionary*,
                                         void* sourceFrameRefCon, VTEncodeInfoFlags* infoFlagsOut) {
  if (infoFlagsOut) *infoFlagsOut = 0;
  if (!session || session->invalid) return kVTInvalidSessionErr;
  if (!imageBuffer || imageBuffer->pixelFormat != kCVPixelFormatType_32BGRA) return kVTParameterErr;
  const int failFrom = encoderSettings().submitFailsFrom;
  // The counter advances on every valid call; with submitFailsFrom 5, the fifth valid submission
  // in the process and all later ones fail, and the callback never sees those frames.
  if (++gSubmitted >= failFrom && failFrom > 0) return kVTVideoEncoderMalfunctionErr;
  session->submit({std::move(imageBuffer), presentationTimeStamp, sourceFrameRefCon});
  return 0;
}

OSStatus VTCompressionSessionCompleteFrames(const VTCompressionSessionRef& session, CMTime) {
  if (!session) return kVTParameterErr;
  session->completeAll();
  return 0;
}

void VTCompressionSessionInvalidate(const VTCompressionSessionRef& session) {
  if (!session) return;
  // Marked first, so prepare and encode calls that come later are refused while the worker drains.
  session->invalid = true;
  session->invalidate();
}

CMTime VTCompressionSessionLastPresentationTime(const VTCompressionSessionRef& session) {
  // This is kCMTimeInvalid until the first frame is accepted.
  return session ? session->lastSubmitted() : kCMTimeInvalid;
}

OSStatus VTCreateCGImageFromCVPixelBuffer(const CVPixelBufferRef& pixelBuffer, const CFDictionary*,
                                          CGImageRef* imageOut) {
  if (!imageOut) return kVTParameterErr;
  *imageOut = nullptr;
  if (!pixelBuffer || pixelBuffer->pixelFormat != kCVPixelFormatType_32BGRA) return kVTParameterErr;
  if (encoderSettings().conversionFails) return kVTParameterErr;
  *imageOut = std::make_shared<CGImage>(CGImage{pixelBuffer});
  return 0;
}
