#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "CoreGraphics/screen_permission.h"
#include "ScreenCaptureKit/screen_capture_kit.h"
#include "simulation/capture_faults.h"
#include "simulation/capture_renderer.h"
#include "simulation/capture_stats.h"
#include "simulation/worker_thread.h"
#include "simulation/world.h"

namespace {

constexpr auto kStartLatency = std::chrono::milliseconds(20);
// Codes of the stream error domain for a stream the system stopped and a refused configuration.
constexpr long kStoppedBySystem = -3805, kInvalidConfiguration = -3810;
constexpr double kFastestInterval = 1.0 / 60;

NSErrorRef toError(const NSError& error) { return std::make_shared<NSError>(error); }

// The host clock is the monotonic clock that steady_clock reads.
std::chrono::steady_clock::time_point onSteadyClock(CMTime hostTime) {
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(CMTimeGetSeconds(hostTime))));
}

double seconds(CMTime t) {
  const double s = CMTimeGetSeconds(t);
  return s > 0 ? std::max(s, kFastestInterval) : kFastestInterval;
}

}  // namespace

// Shared with the frame thread, so that a stream released on any queue leaves it nothing dangling.
struct SCStream::Engine {
  std::mutex mutex;
  std::condition_variable wake;
  SCContentFilterRef filter;
  SCStreamConfiguration config;
  std::weak_ptr<SCStreamDelegate> delegate;
  std::weak_ptr<SCStreamOutput> output;
  dispatch_queue_t outputQueue;
  dispatch_queue_t callbacks = dispatch_queue_create("com.korvane.platform.sck.stream", DISPATCH_QUEUE_SERIAL);
  std::weak_ptr<SCStream> stream;
  bool running = false;
  bool reconfigured = false;  // the frame thread has not yet seen the latest configuration
  // A stream that ends by itself does so only once its start has been answered, as a running stream.
  bool startAnswered = false;
  std::thread thread;
  std::vector<CVPixelBufferRef> pool;
  int frames = 0;

  // Caller holds the mutex. A thread that ended by itself holds no lock any more: join it first.
  void startThread(std::weak_ptr<SCStream> self) {
    if (thread.joinable()) thread.join();
    stream = std::move(self);
    running = true;
    reconfigured = false;
    startAnswered = false;
    frames = 0;
    thread = platform::startWorkerThread([this] { run(); });
  }

  void stopThread() {
    {
      std::lock_guard lock(mutex);
      running = false;
      wake.notify_all();
    }
    if (thread.joinable()) {
      if (thread.get_id() == std::this_thread::get_id()) thread.detach();
      else thread.join();
    }
  }

  // A free buffer of the configured size; none when the receiver still holds queueDepth of them.
  CVPixelBufferRef takeBuffer(size_t width, size_t height, size_t depth) {
    std::erase_if(pool, [&](const CVPixelBufferRef& b) { return b->width != width || b->height != height; });
    for (const CVPixelBufferRef& b : pool)
      if (b.use_count() == 1) {
        std::atomic_thread_fence(std::memory_order_acquire);
        return b;
      }
    if (pool.size() >= std::max<size_t>(depth, 1)) return nullptr;
    CVPixelBufferRef fresh;
    if (CVPixelBufferCreate(nullptr, width, height, kCVPixelFormatType_32BGRA, nullptr, &fresh) != kCVReturnSuccess)
      return nullptr;
    pool.push_back(fresh);
    return fresh;
  }

  bool buildScene(CaptureScene& scene, const SCStreamConfiguration& cfg) {
    const CGDirectDisplayID id = filter->display()->displayID();
    bool found = false;
    for (const platform::SimDisplay& d : platform::world().activeDisplays())
      if (d.id == id) scene.display = d.bounds, found = true;
    if (!found) return false;
    scene.displayID = id;
    scene.mainDisplay = scene.display.origin.x == 0 && scene.display.origin.y == 0;
    const std::vector<int32_t> excluded = filter->excludedProcessIDs();
    const std::vector<platform::SimWindow> windows = platform::world().onScreenWindows();
    for (auto it = windows.rbegin(); it != windows.rend(); ++it)
      if (std::find(excluded.begin(), excluded.end(), it->pid) == excluded.end())
        scene.windows.push_back(CaptureWindow{it->frame, it->number, it->pid});
    scene.showsCursor = cfg.showsCursor();
    scene.cursor = platform::world().cursorPosition();
    scene.seconds = CMTimeGetSeconds(CMClockGetTime(CMClockGetHostTimeClock()));
    return true;
  }

  void deliver(CMSampleBufferRef sample) {
    dispatch_async(outputQueue, [out = output, weak = stream, sample = std::move(sample)] {
      auto o = out.lock();
      auto s = weak.lock();
      if (!o || !s) return;
      const CaptureStatsScope timing(CaptureStatsScope::SampleHandler);
      o->streamDidOutputSampleBuffer(s, sample, SCStreamOutputTypeScreen);
    });
  }

  void stoppedByItself(NSErrorRef error) {
    dispatch_async(callbacks, [d = delegate, weak = stream, error = std::move(error)] {
      auto delegate = d.lock();
      if (delegate) delegate->streamDidStopWithError(weak.lock(), error);
    });
  }

  static std::chrono::steady_clock::duration interval(const SCStreamConfiguration& cfg) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(seconds(cfg.minimumFrameInterval())));
  }

  // On time, keep the beat; late, start a new one from when the frame was taken rather than catch
  // up with a burst, a tenth early so that the lag of the next wake-up does not lower the rate.
  // Either way no frame is due sooner than 9/10 of the interval after the last one was taken.
  static std::chrono::steady_clock::time_point nextDue(std::chrono::steady_clock::time_point due,
                                                       std::chrono::steady_clock::time_point taken,
                                                       std::chrono::steady_clock::duration interval) {
    return std::max(due + interval, taken + interval * 9 / 10);
  }

  // One frame per interval at most, counted from the frames' own stamps.
  void run() {
    auto due = std::chrono::steady_clock::now();
    struct Taken {
      std::chrono::steady_clock::time_point due, at;
    };
    std::optional<Taken> last;  // the last frame
    for (;;) {
      SCStreamConfiguration cfg;
      CMTime stamp;
      {
        std::unique_lock lock(mutex);
        while (wake.wait_until(lock, due, [this] { return !running || reconfigured; })) {
          if (!running) return;
          // A new rate counts from the last frame, whether it brings the next one forward or puts
          // it back.
          reconfigured = false;
          if (last) due = nextDue(last->due, last->at, interval(config));
        }
        cfg = config;
        // Taken now, under the lock: a frame stamped after a retune has returned was paced by it.
        stamp = CMClockGetTime(CMClockGetHostTimeClock());
      }
      const auto taken = onSteadyClock(stamp);
      last = Taken{due, taken};
      due = nextDue(due, taken, interval(cfg));
      if (!frame(cfg, stamp)) return;
    }
  }

  // False when the stream has ended by itself. Only frames that are taken count: one lost because
  // the receiver holds every buffer leaves the count of idle, blank and stopping frames alone.
  bool frame(const SCStreamConfiguration& cfg, CMTime stamp) {
    const CaptureSettings faults = captureSettings();
    const int index = frames + 1;
    auto sample = std::make_shared<CMSampleBuffer>();
    sample->presentationTimeStamp = stamp;  // when the frame is taken, before it is drawn
    sample->sampleAttachments.emplace(1, CFDictionary{{SCStreamFrameInfoStatus, int64_t{SCFrameStatusComplete}}});
    if (faults.idleEvery > 0 && index % faults.idleEvery == 0) {
      (*sample->sampleAttachments)[0][SCStreamFrameInfoStatus] = int64_t{SCFrameStatusIdle};
    } else {
      const CaptureStatsScope timing(CaptureStatsScope::Render);
      CaptureScene scene;
      if (!buildScene(scene, cfg))
        return endByItself(makeSCStreamError(SCStreamErrorNoDisplayList, "The display is no longer available"));
      CVPixelBufferRef buffer = takeBuffer(cfg.width(), cfg.height(), static_cast<size_t>(cfg.queueDepth()));
      if (!buffer) return true;  // the receiver holds every buffer: this frame is lost
      renderCaptureScene(scene, *buffer);
      sample->imageBuffer = std::move(buffer);
      if (faults.incompleteEvery > 0 && index % faults.incompleteEvery == 0)
        (*sample->sampleAttachments)[0][SCStreamFrameInfoStatus] = int64_t{SCFrameStatusBlank};
    }
    frames = index;
    deliver(std::move(sample));
    if (faults.stopAfterFrames > 0 && index >= faults.stopAfterFrames && answered())
      return endByItself(faults.stopError
                             ? toError(*faults.stopError)
                             : makeSCStreamError(kStoppedBySystem, "The stream was stopped by the system"));
    return true;
  }

  bool answered() {
    std::lock_guard lock(mutex);
    return startAnswered;
  }

  bool endByItself(NSErrorRef error) {
    {
      std::lock_guard lock(mutex);
      if (!running) return false;  // a stop came first
      running = false;
    }
    stoppedByItself(std::move(error));
    return false;
  }
};

SCStream::SCStream() : engine_(std::make_shared<Engine>()) {}

SCStream::~SCStream() { engine_->stopThread(); }

void SCStream::initWithFilter(SCContentFilterRef filter, const SCStreamConfigurationRef& configuration,
                              const std::shared_ptr<SCStreamDelegate>& delegate) {
  std::lock_guard lock(engine_->mutex);
  engine_->filter = std::move(filter);
  if (configuration) engine_->config = *configuration;
  engine_->delegate = delegate;
}

bool SCStream::addStreamOutput(const std::shared_ptr<SCStreamOutput>& output, SCStreamOutputType type,
                               dispatch_queue_t sampleHandlerQueue, NSErrorRef* error) {
  const CaptureSettings faults = captureSettings();
  if (faults.addOutputError || !output || type != SCStreamOutputTypeScreen) {
    if (error)
      *error = faults.addOutputError ? toError(*faults.addOutputError)
                                     : makeSCStreamError(SCStreamErrorFailedToStart, "Failed to add the stream output");
    return false;
  }
  std::lock_guard lock(engine_->mutex);
  engine_->output = output;
  engine_->outputQueue =
      sampleHandlerQueue ? std::move(sampleHandlerQueue) : dispatch_get_global_queue(QOS_CLASS_DEFAULT, 0);
  return true;
}

void SCStream::startCaptureWithCompletionHandler(CompletionHandler completionHandler) {
  std::shared_ptr<Engine> engine = engine_;
  const CaptureSettings faults = captureSettings();
  NSErrorRef error;
  {
    std::lock_guard lock(engine->mutex);
    if (faults.startError) error = toError(*faults.startError);
    else if (!CGPreflightScreenCaptureAccess())
      error = makeSCStreamError(SCStreamErrorUserDeclined,
                                "The user declined TCCs for application, window, display capture");
    else if (!engine->filter || !engine->filter->display() || engine->running)
      error = makeSCStreamError(SCStreamErrorFailedToStart, "Failed to start the stream");
    else if (engine->outputQueue) engine->startThread(weak_from_this());
  }
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW, std::chrono::nanoseconds(kStartLatency).count()), engine->callbacks,
                 [engine, handler = std::move(completionHandler), error] {
                   if (!error) {
                     std::lock_guard lock(engine->mutex);
                     engine->startAnswered = true;
                   }
                   if (handler) handler(error);
                 });
}

void SCStream::stopCaptureWithCompletionHandler(CompletionHandler completionHandler) {
  bool wasRunning;
  {
    std::lock_guard lock(engine_->mutex);
    wasRunning = engine_->running;
  }
  engine_->stopThread();
  NSErrorRef error =
      wasRunning ? nullptr : makeSCStreamError(SCStreamErrorAttemptToStopStreamState, "The stream is not running");
  dispatch_async(engine_->callbacks, [handler = std::move(completionHandler), error] {
    if (handler) handler(error);
  });
}

void SCStream::updateConfiguration(const SCStreamConfigurationRef& configuration, CompletionHandler completionHandler) {
  const CaptureSettings faults = captureSettings();
  if (faults.updateNoAnswer) return;
  NSErrorRef error;
  if (faults.updateError) error = toError(*faults.updateError);
  else if (!configuration) error = makeSCStreamError(kInvalidConfiguration, "Invalid configuration");
  else {
    std::lock_guard lock(engine_->mutex);
    engine_->config = *configuration;
    engine_->reconfigured = true;
    engine_->wake.notify_all();
  }
  dispatch_async(engine_->callbacks, [handler = std::move(completionHandler), error] {
    if (handler) handler(error);
  });
}
