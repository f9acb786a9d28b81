/*
 * Drives a screen capture stream of one display. Requests queue onto a serial control queue, where
 * a start fetches shareable content, builds a filter that may exclude one process's apps and a
 * configuration, and blocks until the stream reports it is running. Frames arrive on a separate
 * serial queue, are narrowed to complete ones with an image, capped through the shared gPending
 * count and stamped with a wall-clock time in milliseconds before encoding. Failures while
 * starting, and a stream that stops with an error, end the process, with the denied exit chosen
 * when the screen capture permission is missing.
 */
#include "KCCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>

#include "CoreGraphics/screen_permission.h"
#include "packet_stream.h"

namespace {

// Longest wait, 3 s, for the answer to a stop or a reconfiguration before moving on.
constexpr int64_t kWaitNanos = 3 * NSEC_PER_SEC;
constexpr double kMillisecondsPerSecond = 1000;
// The aspect of a display whose frame has no size: 16:9.
constexpr double kFallbackAspect = 0.5625;
// Bounds of the output height; the upper one only keeps a degenerate aspect within range.
constexpr int64_t kMinHeight = 2;
constexpr int64_t kMaxHeight = 1000000000;
constexpr long kQueueDepth = 4;

// The error's description, or fallback when there is none.
std::string describe(const NSErrorRef& error, const std::string& fallback) {
  // A present error with an empty description still gets the fallback.
  return error && !error->localizedDescription.empty() ? error->localizedDescription : fallback;
}

void sendReady(const SCStreamConfiguration& cfg) {
  event({{"event", "ready"}, {"w", cfg.width()}, {"h", cfg.height()}});
}

double unixNowMs() {
  using namespace std::chrono;
  // Kept as a double so the millisecond stamp keeps its fraction.
  return duration<double>(system_clock::now().time_since_epoch()).count() * kMillisecondsPerSecond;
}

}  // namespace

KCCapture::KCCapture()
    : _enc(std::make_unique<KCEncoder>()),
      _q(dispatch_queue_create("com.korvane.screen.frames", DISPATCH_QUEUE_SERIAL)),
      _ctl(dispatch_queue_create("com.korvane.screen.control", DISPATCH_QUEUE_SERIAL)) {}

SCStreamConfigurationRef KCCapture::config() {
  auto cfg = std::make_shared<SCStreamConfiguration>();
  double w = 0, h = 0;
  int32_t dw = 0;
  if (_display) {
    w = _display->frame().size.width;
    h = _display->frame().size.height;
    dw = static_cast<int32_t>(_display->width());
  }
  // The requested width is raised to the minimum or capped at the maximum and made even; a display
  // reporting a narrower width then wins, also made even, so a request of 1280 on a display of
  // width 1023 gives 1022.
  const int32_t t = _width < kMinWidth ? kMinWidth : (std::min(_width, kMaxWidth) & ~1);
  const int32_t width = dw > 0 && dw < t ? (dw & ~1) : t;
  // A frame without width would make the aspect infinite: treat it like one without height.
  const double aspect = h > 0 && w > 0 ? h / w : kFallbackAspect;
  // Height follows the frame's aspect at the chosen width, rounded then made even: a 1023x576
  // frame at 1022 gives 575.4, then 575, then 574; a 1920x1 frame at 960 gives 0.5, then 1, then
  // 0, raised to kMinHeight, 2.
  const double scaled = std::round(aspect * width);
  const int64_t even = scaled < double(kMaxHeight) ? static_cast<int64_t>(scaled) & ~int64_t{1} : kMaxHeight;
  const int64_t height = even > kMinHeight ? even : kMinHeight;
  // The clamped rate becomes the minimum frame interval of 1/fps seconds, so a rate below kMinFps
  // asks for kMinFps.
  const int32_t fps = std::clamp(_fps, kMinFps, kMaxFps);
  cfg->setWidth(static_cast<size_t>(width));
  cfg->setHeight(static_cast<size_t>(height));
  cfg->setMinimumFrameInterval(CMTimeMake(1, fps));
  cfg->setPixelFormat(kCVPixelFormatType_32BGRA);
  cfg->setShowsCursor(true);
  cfg->setQueueDepth(kQueueDepth);
  cfg->setScalesToFit(true);
  return cfg;
}

void KCCapture::start() {
  // Each request holds a strong reference, so the capture lives until the control queue has run
  // it.
  dispatch_async(_ctl, [self = shared_from_this()] { self->performStart(); });
}

void KCCapture::stop() {
  dispatch_async(_ctl, [self = shared_from_this()] { self->performStop(); });
}

void KCCapture::tuneFps(int32_t fps, int32_t width) {
  dispatch_async(_ctl, [self = shared_from_this(), fps, width] { self->performTune(fps, width); });
}

void KCCapture::performStart() {
  // A start while one is pending or the stream runs returns at once; performStart runs only on the
  // serial control queue, so the two flags need no lock.
  if (_running || _starting) return;
  _starting = true;
  dispatch_semaphore_t started = dispatch_semaphore_create(0);
  SCShareableContent::getShareableContentExcludingDesktopWindows(
      false, false, [self = shared_from_this(), started](SCShareableContentRef content, NSErrorRef error) {
        self->onShareableContent(content, error, started);
      });
  // Only a successful start signals: every failure on the way ends the process.
  dispatch_semaphore_wait(started, DISPATCH_TIME_FOREVER);
  // Reached only after onCaptureStarted has signaled, so stop and tune requests queued meanwhile
  // wait until the stream runs.
  _starting = false;
}

void KCCapture::onShareableContent(const SCShareableContentRef& content, const NSErrorRef& error,
                                   const dispatch_semaphore_t& started) {
  // Without permission at preflight every failure is denied; with it, a user-declined error is
  // still denied and anything else, including no content without an error, is a STREAM failure,
  // each branch ending the process.
  if (!content || error) {
    if (!CGPreflightScreenCaptureAccess()) exitDenied();
    if (!error) failAndExit("STREAM", "no shareable content", kExitStream);
    if (error->domain == SCStreamErrorDomain && error->code == SCStreamErrorUserDeclined) exitDenied();
    failAndExit("STREAM", describe(error, "no shareable content"), kExitStream);
  }
  SCDisplayRef match;
  // When several displays share the id, the loop keeps the last one.
  for (const SCDisplayRef& display : content->displays())
    if (display->displayID() == _displayId) match = display;
  if (!match) {
    failAndExit("NO_DISPLAY", "display " + std::to_string(_displayId) + " not found", kExitNoDisplay);
  }
  std::vector<SCRunningApplicationRef> excluded;
  // A pid below 1 excludes nothing; every app with the pid is excluded.
  if (_excludePid >= 1)
    for (const SCRunningApplicationRef& app : content->applications())
      if (app->processID() == _excludePid) excluded.push_back(app);
  // Set before config(), which reads the display's frame to size the output.
  _display = match;
  _filter = std::make_shared<SCContentFilter>();
  _filter->initWithDisplay(_display, std::move(excluded), {});
  SCStreamConfigurationRef cfg = config();
  _stream = std::make_shared<SCStream>();
  _stream->initWithFilter(_filter, cfg, shared_from_this());
  NSErrorRef addError;
  // Frames are delivered on the serial frames queue, not on the control queue, which stays blocked
  // until the start completes.
  if (!_stream->addStreamOutput(shared_from_this(), SCStreamOutputTypeScreen, _q, &addError))
    failAndExit("STREAM", describe(addError, ""), kExitStream);
  _stream->startCaptureWithCompletionHandler([self = shared_from_this(), cfg, started](NSErrorRef startError) {
    self->onCaptureStarted(startError, cfg, started);
  });
}

void KCCapture::onCaptureStarted(const NSErrorRef& error, const SCStreamConfigurationRef& cfg,
                                 const dispatch_semaphore_t& started) {
  // A failed start is denied without permission and a STREAM failure with it; either way the
  // process ends before _running is set.
  if (error) {
    if (CGPreflightScreenCaptureAccess()) failAndExit("STREAM", describe(error, ""), kExitStream);
    exitDenied();
  }
  // _running is set and ready sent before the signal lets performStart return.
  _running = true;
  sendReady(*cfg);
  dispatch_semaphore_signal(started);
}

void KCCapture::performStop() {
  if (!_running) return;
  dispatch_semaphore_t stopped = dispatch_semaphore_create(0);
  _stream->stopCaptureWithCompletionHandler([stopped](NSErrorRef) { dispatch_semaphore_signal(stopped); });
  // Waits at most kWaitNanos; the stream is dropped and marked stopped whether or not the answer
  // came, and the handler holds only the semaphore.
  dispatch_semaphore_wait(stopped, dispatch_time(DISPATCH_TIME_NOW, kWaitNanos));
  _stream.reset();
  _running = false;
}

void KCCapture::performTune(int32_t fps, int32_t width) {
  // Settings are stored even while stopped, so the next start's config() uses them.
  if (fps >= 1) _fps = fps;
  if (width >= 1) _width = width;
  if (!_running) return;
  SCStreamConfigurationRef cfg = config();
  dispatch_semaphore_t updated = dispatch_semaphore_create(0);
  // Outlives this call: an answer after the time-out still has somewhere to go. A lock guards it,
  // as the platform's C++ library has no atomic shared_ptr.
  struct Outcome {
    std::mutex mutex;
    bool done = false;
    NSErrorRef error;
  };
  auto outcome = std::make_shared<Outcome>();
  _stream->updateConfiguration(cfg, [outcome, updated](NSErrorRef error) {
    {
      std::lock_guard lock(outcome->mutex);
      outcome->error = std::move(error);
      outcome->done = true;
    }
    dispatch_semaphore_signal(updated);
  });
  // Success needs an answer within the wait, marked done, and without error; otherwise the CONFIG
  // event carries the error's text or the time-out message.
  const bool answered = dispatch_semaphore_wait(updated, dispatch_time(DISPATCH_TIME_NOW, kWaitNanos)) == 0;
  bool done;
  NSErrorRef error;
  {
    std::lock_guard lock(outcome->mutex);
    done = outcome->done;
    error = outcome->error;
  }
  if (answered && done && !error) {
    sendReady(*cfg);
    return;
  }
  event({{"event", "error"}, {"code", "CONFIG"}, {"message", describe(error, "updateConfiguration timed out")}});
}

void KCCapture::streamDidOutputSampleBuffer(const SCStreamRef&, const CMSampleBufferRef& sampleBuffer,
                                            SCStreamOutputType type) {
  // Each check below drops the frame silently: other output types, invalid buffers, missing
  // attachments or status, any status but complete, and no image.
  if (type != SCStreamOutputTypeScreen) return;
  if (!CMSampleBufferIsValid(sampleBuffer)) return;
  const CMAttachmentArray* attachments = CMSampleBufferGetSampleAttachmentsArray(sampleBuffer, false);
  if (!attachments || attachments->empty()) return;
  const CFDictionary& info = attachments->front();
  auto status = info.find(SCStreamFrameInfoStatus);
  if (status == info.end()) return;
  const int64_t* value = std::get_if<int64_t>(&status->second);
  if (!value || *value != SCFrameStatusComplete) return;
  CVImageBufferRef image = CMSampleBufferGetImageBuffer(sampleBuffer);
  if (!image) return;
  // At the limit the frame is dropped without changing the count; otherwise a slot is taken here
  // before encoding.
  if (gPending.load(std::memory_order_seq_cst) >= kMaxFramesInFlight) return;
  gPending.fetch_add(1, std::memory_order_seq_cst);
  const double p = CMTimeGetSeconds(CMSampleBufferGetPresentationTimeStamp(sampleBuffer));
  const double host = CMTimeGetSeconds(CMClockGetTime(CMClockGetHostTimeClock()));
  const double now = unixNowMs();
  // The host-to-Unix offset is measured anew on each frame: a presentation time 0.5 s before the
  // host clock's reading maps to about 500 ms before now.
  _hostToUnix = now - host * kMillisecondsPerSecond;
  // A zero, negative or non-finite presentation time falls back to the wall clock's now.
  const double time = p > 0 && std::isfinite(p) ? p * kMillisecondsPerSecond + _hostToUnix : now;
  _enc->encode(image, time);
}

void KCCapture::streamDidStopWithError(const SCStreamRef&, const NSErrorRef& error) {
  // Any stop reported through this delegate call ends the process.
  if (CGPreflightScreenCaptureAccess()) failAndExit("STREAM", describe(error, ""), kExitStream);
  exitDenied();
}
