// The capture side of the stand-in as korvane-screen relies on it: shareable content from the
// world, streams that pace, size and stamp their frames, the faults' frame statuses, and the JPEG
// session's own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

#include "ImageIO/image_io.h"
#include "ScreenCaptureKit/screen_capture_kit.h"
#include "VideoToolbox/video_toolbox.h"
#include "simulation/capture_faults.h"
#include "simulation/capture_stats.h"
#include "simulation/world.h"
#include "testing/poll_until.h"

namespace {

using nlohmann::json;

// The capture threads read these while exit runs the destructors of static objects: none may have one.
static_assert(std::is_trivially_destructible_v<decltype(SCStreamFrameInfoStatus)>);
static_assert(std::is_trivially_destructible_v<decltype(UTTypeJPEG)>);
static_assert(std::is_trivially_destructible_v<decltype(kCGImageDestinationLossyCompressionQuality)>);
static_assert(
    std::is_trivially_destructible_v<decltype(kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder)>);
static_assert(std::is_trivially_destructible_v<decltype(kVTCompressionPropertyKey_Quality)>);
static_assert(std::is_trivially_destructible_v<decltype(kVTCompressionPropertyKey_RealTime)>);

double hostSeconds() { return CMTimeGetSeconds(CMClockGetTime(CMClockGetHostTimeClock())); }

// Keeps what it saw, and the buffers only while told to hold them: a receiver that holds every
// buffer stops the stream's frames.
struct Collector : SCStreamOutput {
  struct Seen {
    int64_t status;
    size_t width, height;
    double pts;
  };
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Seen> samples;
  bool hold = false;
  std::vector<CMSampleBufferRef> held;
  void streamDidOutputSampleBuffer(const SCStreamRef&, const CMSampleBufferRef& s, SCStreamOutputType) override {
    std::lock_guard lock(mutex);
    samples.push_back({std::get<int64_t>(s->sampleAttachments->at(0).at(SCStreamFrameInfoStatus)),
                       CVPixelBufferGetWidth(s->imageBuffer), CVPixelBufferGetHeight(s->imageBuffer),
                       CMTimeGetSeconds(s->presentationTimeStamp)});
    if (hold) held.push_back(s);
    arrived.notify_all();
  }
  void release() {
    std::lock_guard lock(mutex);
    hold = false;
    held.clear();
  }
  // True once the samples satisfy the condition within the time.
  bool waitUntil(const std::function<bool(const std::vector<Seen>&)>& condition, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, timeout, [&] { return condition(samples); });
  }
  bool waitFor(size_t count, std::chrono::seconds timeout) {
    return waitUntil([count](const std::vector<Seen>& seen) { return seen.size() >= count; }, timeout);
  }
};

// Records the stream's end by itself.
struct StopWatcher : SCStreamDelegate {
  dispatch_semaphore_t stopped = dispatch_semaphore_create(0);
  void streamDidStopWithError(const SCStreamRef&, const NSErrorRef&) override { dispatch_semaphore_signal(stopped); }
};

void waitForAnswer(const std::function<void(SCStream::CompletionHandler)>& request) {
  dispatch_semaphore_t answered = dispatch_semaphore_create(0);
  request([&](NSErrorRef e) {
    EXPECT_FALSE(e);
    dispatch_semaphore_signal(answered);
  });
  ASSERT_EQ(dispatch_semaphore_wait(answered, dispatch_time(DISPATCH_TIME_NOW, 60 * NSEC_PER_SEC)), 0);
}

// A stream of the test display that hands its samples to a collector on a queue of its own.
struct TestStream {
  SCStreamConfigurationRef cfg = std::make_shared<SCStreamConfiguration>();
  SCStreamRef stream = std::make_shared<SCStream>();
  std::shared_ptr<Collector> output = std::make_shared<Collector>();
  dispatch_queue_t queue = dispatch_queue_create("test.frames", DISPATCH_QUEUE_SERIAL);

  void start() {
    waitForAnswer([&](SCStream::CompletionHandler done) { stream->startCaptureWithCompletionHandler(done); });
  }
  // Once answered, no frame comes any more, and every sample taken has been handed over.
  void stop() {
    waitForAnswer([&](SCStream::CompletionHandler done) { stream->stopCaptureWithCompletionHandler(done); });
    dispatch_sync(queue, [] {});
  }
};

class CaptureStandIn : public ::testing::Test {
protected:
  void SetUp() override {
    platform::world().reset(
        {{"displays", {{{"id", 3}, {"bounds", {{"x", 0}, {"y", 0}, {"width", 640}, {"height", 400}}}}}},
         {"windows",
          {{{"number", 5},
            {"pid", 77},
            {"owner", "App"},
            {"bounds", {{"x", 10}, {"y", 10}, {"width", 100}, {"height", 100}}}}}}});
  }
  void TearDown() override { platform::world().reset(json::object()); }

  SCShareableContentRef content(NSErrorRef* error = nullptr) {
    dispatch_semaphore_t done = dispatch_semaphore_create(0);
    SCShareableContentRef result;
    SCShareableContent::getShareableContentExcludingDesktopWindows(false, false,
                                                                   [&](SCShareableContentRef c, NSErrorRef e) {
                                                                     result = c;
                                                                     if (error) *error = e;
                                                                     dispatch_semaphore_signal(done);
                                                                   });
    EXPECT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 60 * NSEC_PER_SEC)), 0);
    return result;
  }

  // Sets s up for frames of the given size and interval; not started.
  void open(TestStream& s, size_t width, size_t height, CMTime interval,
            const std::shared_ptr<SCStreamDelegate>& delegate = nullptr) {
    SCShareableContentRef c = content();
    ASSERT_TRUE(c);
    auto filter = std::make_shared<SCContentFilter>();
    filter->initWithDisplay(c->displays()[0], {}, {});
    s.cfg->setWidth(width);
    s.cfg->setHeight(height);
    s.cfg->setMinimumFrameInterval(interval);
    s.stream->initWithFilter(filter, s.cfg, delegate);
    ASSERT_TRUE(s.stream->addStreamOutput(s.output, SCStreamOutputTypeScreen, s.queue, nullptr));
  }
};

TEST_F(CaptureStandIn, ContentComesFromTheWorldAndNeedsThePermission) {
  SCShareableContentRef c = content();
  ASSERT_TRUE(c);
  ASSERT_EQ(c->displays().size(), 1u);
  EXPECT_EQ(c->displays()[0]->displayID(), 3u);
  EXPECT_EQ(c->displays()[0]->width(), 640);
  ASSERT_EQ(c->applications().size(), 1u);
  EXPECT_EQ(c->applications()[0]->processID(), 77);

  platform::world().reset({{"permission", {{"granted", false}}}});
  NSErrorRef error;
  EXPECT_FALSE(content(&error));
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, SCStreamErrorDomain);
  EXPECT_EQ(error->code, SCStreamErrorUserDeclined);
}

TEST_F(CaptureStandIn, WorldFileSectionsChooseTheFaults) {
  platform::world().reset(
      {{"permission", {{"granted", false}, {"grantOnRequest", false}}},
       {"capture",
        {{"stopAfterFrames", 4}, {"updateNoAnswer", true}, {"startError", {{"code", -7}, {"description", "no"}}}}},
       {"encoder",
        {{"sessionCreateFails", true},
         {"submitFailsFrom", 3},
         {"dropEvery", 5},
         {"conversionFails", true},
         {"finalizeFails", true},
         {"delayMs", 40}}}});
  EXPECT_FALSE(permissionSettings().granted);
  EXPECT_FALSE(permissionSettings().grantOnRequest);
  const CaptureSettings capture = captureSettings();
  EXPECT_EQ(capture.stopAfterFrames, 4);
  EXPECT_TRUE(capture.updateNoAnswer);
  ASSERT_TRUE(capture.startError);
  EXPECT_EQ(capture.startError->domain, SCStreamErrorDomain);
  EXPECT_EQ(capture.startError->code, -7);
  EXPECT_EQ(capture.startError->localizedDescription, "no");
  const EncoderSettings encoder = encoderSettings();
  EXPECT_TRUE(encoder.sessionCreateFails);
  EXPECT_EQ(encoder.submitFailsFrom, 3);
  EXPECT_EQ(encoder.dropEvery, 5);
  EXPECT_TRUE(encoder.conversionFails);
  EXPECT_TRUE(encoder.finalizeFails);
  EXPECT_EQ(encoder.delayMs, 40);
  platform::world().reset(json::object());
  EXPECT_TRUE(permissionSettings().granted);
  EXPECT_FALSE(encoderSettings().sessionCreateFails);
  EXPECT_EQ(encoderSettings().delayMs, 0);
}

TEST_F(CaptureStandIn, StreamPacesSizesAndStampsItsFrames) {
  CaptureSettings faults;
  faults.idleEvery = 3;
  faults.incompleteEvery = 4;
  setCaptureSettings(faults);
  TestStream s;
  ASSERT_NO_FATAL_FAILURE(open(s, 320, 200, CMTimeMake(1, 20)));
  // Frames flow before the start is answered: the run counts from the request to the stop's answer.
  const double began = hostSeconds();
  ASSERT_NO_FATAL_FAILURE(s.start());
  ASSERT_TRUE(s.output->waitFor(12, std::chrono::seconds(60)));
  ASSERT_NO_FATAL_FAILURE(s.stop());
  const double ended = hostSeconds();
  setCaptureSettings({});

  std::lock_guard lock(s.output->mutex);
  const auto& samples = s.output->samples;
  EXPECT_LE(samples.size(), static_cast<size_t>((ended - began) * 20) + 2);
  EXPECT_GE(samples.front().pts, began);
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t n = i + 1;
    const int64_t expected = n % 3 == 0 ? SCFrameStatusIdle : n % 4 == 0 ? SCFrameStatusBlank : SCFrameStatusComplete;
    EXPECT_EQ(samples[i].status, expected) << n;
    EXPECT_EQ(samples[i].width, expected == SCFrameStatusIdle ? 0u : 320u) << n;
    EXPECT_EQ(samples[i].height, expected == SCFrameStatusIdle ? 0u : 200u) << n;
    if (i > 0) {
      EXPECT_GE(samples[i].pts - samples[i - 1].pts, 0.8 * 0.05) << n;
    }
  }
  EXPECT_LE(samples.back().pts, ended);
}

// With an hour between frames, the frame after a retune to 30 a second must not wait for the old
// interval to run out.
TEST_F(CaptureStandIn, RetunedStreamFollowsTheNewRateAtOnce) {
  TestStream s;
  ASSERT_NO_FATAL_FAILURE(open(s, 160, 100, CMTimeMake(3600, 1)));
  ASSERT_NO_FATAL_FAILURE(s.start());
  ASSERT_TRUE(s.output->waitFor(1, std::chrono::seconds(60)));  // the first frame comes at once
  s.cfg->setMinimumFrameInterval(CMTimeMake(1, 30));
  waitForAnswer([&](SCStream::CompletionHandler done) { s.stream->updateConfiguration(s.cfg, done); });
  EXPECT_TRUE(s.output->waitFor(4, std::chrono::seconds(60))) << "frames still an hour apart";
  s.stop();
}

// And after a retune to a lower rate, the next frame waits for the new interval from the last one.
TEST_F(CaptureStandIn, RetuneToALowerRateHoldsTheNextFrameBack) {
  TestStream s;
  ASSERT_NO_FATAL_FAILURE(open(s, 160, 100, CMTimeMake(1, 30)));
  ASSERT_NO_FATAL_FAILURE(s.start());
  ASSERT_TRUE(s.output->waitFor(3, std::chrono::seconds(60)));
  s.cfg->setMinimumFrameInterval(CMTimeMake(1, 2));
  double retuned = 0;  // every frame stamped after this was paced by the new rate
  waitForAnswer([&](SCStream::CompletionHandler done) {
    s.stream->updateConfiguration(s.cfg, done);
    retuned = hostSeconds();
  });
  auto afterRetune = [&](const std::vector<Collector::Seen>& seen) {
    return std::count_if(seen.begin(), seen.end(), [&](const Collector::Seen& x) { return x.pts > retuned; });
  };
  ASSERT_TRUE(s.output->waitUntil([&](const auto& seen) { return afterRetune(seen) >= 2; }, std::chrono::seconds(60)));
  s.stop();
  std::lock_guard lock(s.output->mutex);
  const auto& samples = s.output->samples;
  for (size_t i = 1; i < samples.size(); ++i)
    if (samples[i].pts > retuned) {
      EXPECT_GE(samples[i].pts - samples[i - 1].pts, 0.8 * 0.5) << i;
    }
}

// A frame lost while the receiver holds every buffer is no frame: the blank ones and the stop after
// N frames count only the frames that came.
TEST_F(CaptureStandIn, LostFramesDoNotCount) {
  CaptureSettings faults;
  faults.incompleteEvery = 2;
  faults.stopAfterFrames = 4;
  setCaptureSettings(faults);
  TestStream s;
  auto watcher = std::make_shared<StopWatcher>();
  s.cfg->setQueueDepth(1);
  s.output->hold = true;
  ASSERT_NO_FATAL_FAILURE(open(s, 160, 100, CMTimeMake(1, 50), watcher));
  ASSERT_NO_FATAL_FAILURE(s.start());
  ASSERT_TRUE(s.output->waitFor(1, std::chrono::seconds(60)));
  // The first frame's buffer is held: a frame attempted from now on finds no buffer. The statistics
  // count it as a render all the same.
  const uint64_t renders = captureStats().renders;
  ASSERT_TRUE(pollUntil([&] { return captureStats().renders >= renders + 1; }, std::chrono::seconds(60)));
  s.output->release();
  EXPECT_EQ(dispatch_semaphore_wait(watcher->stopped, dispatch_time(DISPATCH_TIME_NOW, 60 * NSEC_PER_SEC)), 0);
  dispatch_sync(s.queue, [] {});
  setCaptureSettings({});
  std::lock_guard lock(s.output->mutex);
  std::vector<int64_t> statuses;
  for (const Collector::Seen& seen : s.output->samples) statuses.push_back(seen.status);
  EXPECT_EQ(statuses, (std::vector<int64_t>{SCFrameStatusComplete, SCFrameStatusBlank, SCFrameStatusComplete,
                                            SCFrameStatusBlank}));
}

std::mutex gCallbackMutex;
std::vector<std::pair<std::thread::id, int>> gCallbacks;

void record(void*, void* frame, OSStatus status, VTEncodeInfoFlags, CMSampleBufferRef sample) {
  std::lock_guard lock(gCallbackMutex);
  gCallbacks.emplace_back(std::this_thread::get_id(), status == 0 && sample ? *static_cast<int*>(frame) : -1);
}

TEST(VideoToolboxStandIn, SessionCallsBackOnItsOwnThreadInOrder) {
  VTCompressionSessionRef session;
  ASSERT_EQ(VTCompressionSessionCreate(nullptr, 64, 32, kCMVideoCodecType_JPEG, nullptr, nullptr, nullptr, record,
                                       nullptr, &session),
            0);
  CVPixelBufferRef pixels;
  ASSERT_EQ(CVPixelBufferCreate(nullptr, 64, 32, kCVPixelFormatType_32BGRA, nullptr, &pixels), 0);
  int ids[5] = {0, 1, 2, 3, 4};
  for (int& id : ids)
    ASSERT_EQ(VTCompressionSessionEncodeFrame(session, pixels, CMTimeMake(id, 1000000), kCMTimeInvalid, nullptr, &id,
                                              nullptr),
              0);
  VTCompressionSessionCompleteFrames(session, kCMTimeInvalid);
  {
    std::lock_guard lock(gCallbackMutex);
    ASSERT_EQ(gCallbacks.size(), 5u);
    for (int i = 0; i < 5; ++i) {
      EXPECT_EQ(gCallbacks[i].second, i);
      EXPECT_NE(gCallbacks[i].first, std::this_thread::get_id());
    }
  }
  VTCompressionSessionInvalidate(session);
  EXPECT_NE(
      VTCompressionSessionEncodeFrame(session, pixels, CMTimeMake(9, 1000000), kCMTimeInvalid, nullptr, ids, nullptr),
      0);
}

}  // namespace
