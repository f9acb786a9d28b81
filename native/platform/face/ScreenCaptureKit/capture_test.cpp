// The capture side of the stand-in as korvane-screen relies on it: shareable content from the
// world, streams that pace, size and stamp their frames, the faults' frame statuses, and the JPEG
// session's own thread.
#include <gtest/gtest.h>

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
#include "simulation/world.h"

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
    EXPECT_EQ(dispatch_semaphore_wait(done, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC)), 0);
    return result;
  }
};

// Keeps what it saw, not the buffers: a receiver that holds every buffer stops the stream's frames.
struct Collector : SCStreamOutput {
  struct Seen {
    int64_t status;
    size_t width, height;
    double pts;
  };
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<Seen> samples;
  void streamDidOutputSampleBuffer(const SCStreamRef&, const CMSampleBufferRef& s, SCStreamOutputType) override {
    std::lock_guard lock(mutex);
    samples.push_back({std::get<int64_t>(s->sampleAttachments->at(0).at(SCStreamFrameInfoStatus)),
                       CVPixelBufferGetWidth(s->imageBuffer), CVPixelBufferGetHeight(s->imageBuffer),
                       CMTimeGetSeconds(s->presentationTimeStamp)});
    arrived.notify_all();
  }
  // True once count samples have come within the time.
  bool waitFor(size_t count, std::chrono::seconds timeout) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, timeout, [&] { return samples.size() >= count; });
  }
};

void waitForAnswer(const std::function<void(SCStream::CompletionHandler)>& request) {
  dispatch_semaphore_t answered = dispatch_semaphore_create(0);
  request([&](NSErrorRef e) {
    EXPECT_FALSE(e);
    dispatch_semaphore_signal(answered);
  });
  ASSERT_EQ(dispatch_semaphore_wait(answered, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC)), 0);
}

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
  SCShareableContentRef c = content();
  ASSERT_TRUE(c);
  auto filter = std::make_shared<SCContentFilter>();
  filter->initWithDisplay(c->displays()[0], {}, {});
  auto cfg = std::make_shared<SCStreamConfiguration>();
  cfg->setWidth(320);
  cfg->setHeight(200);
  cfg->setMinimumFrameInterval(CMTimeMake(1, 20));
  auto stream = std::make_shared<SCStream>();
  stream->initWithFilter(filter, cfg, nullptr);
  auto output = std::make_shared<Collector>();
  dispatch_queue_t queue = dispatch_queue_create("test.frames", DISPATCH_QUEUE_SERIAL);
  ASSERT_TRUE(stream->addStreamOutput(output, SCStreamOutputTypeScreen, queue, nullptr));
  dispatch_semaphore_t started = dispatch_semaphore_create(0);
  stream->startCaptureWithCompletionHandler([&](NSErrorRef e) {
    EXPECT_FALSE(e);
    dispatch_semaphore_signal(started);
  });
  ASSERT_EQ(dispatch_semaphore_wait(started, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC)), 0);
  auto began = std::chrono::steady_clock::now();
  // The time is the point: the stream runs a while and its pace over it is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  dispatch_semaphore_t stopped = dispatch_semaphore_create(0);
  stream->stopCaptureWithCompletionHandler([&](NSErrorRef) { dispatch_semaphore_signal(stopped); });
  ASSERT_EQ(dispatch_semaphore_wait(stopped, dispatch_time(DISPATCH_TIME_NOW, 5 * NSEC_PER_SEC)), 0);
  // A loaded machine stops the stream late: the pace is checked against the time it really ran.
  const double ran = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  dispatch_sync(queue, [] {});
  setCaptureSettings({});

  std::lock_guard lock(output->mutex);
  const auto& samples = output->samples;
  ASSERT_GE(samples.size(), 8u);
  EXPECT_LE(samples.size(), static_cast<size_t>(ran * 20) + 2);
  double previous = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const size_t n = i + 1;
    const int64_t expected = n % 3 == 0 ? SCFrameStatusIdle : n % 4 == 0 ? SCFrameStatusBlank : SCFrameStatusComplete;
    EXPECT_EQ(samples[i].status, expected) << n;
    EXPECT_EQ(samples[i].width, expected == SCFrameStatusIdle ? 0u : 320u) << n;
    EXPECT_EQ(samples[i].height, expected == SCFrameStatusIdle ? 0u : 200u) << n;
    if (i > 0) {
      EXPECT_GE(samples[i].pts - previous, 0.8 * 0.05) << n;
    }
    previous = samples[i].pts;
  }
  EXPECT_LE(previous, CMTimeGetSeconds(CMClockGetTime(CMClockGetHostTimeClock())));
}

// With a minute between frames, the frame after a retune to 30 a second must not wait for the old
// interval to run out.
TEST_F(CaptureStandIn, RetunedStreamFollowsTheNewRateAtOnce) {
  SCShareableContentRef c = content();
  ASSERT_TRUE(c);
  auto filter = std::make_shared<SCContentFilter>();
  filter->initWithDisplay(c->displays()[0], {}, {});
  auto cfg = std::make_shared<SCStreamConfiguration>();
  cfg->setWidth(160);
  cfg->setHeight(100);
  cfg->setMinimumFrameInterval(CMTimeMake(60, 1));
  auto stream = std::make_shared<SCStream>();
  stream->initWithFilter(filter, cfg, nullptr);
  auto output = std::make_shared<Collector>();
  dispatch_queue_t queue = dispatch_queue_create("test.frames", DISPATCH_QUEUE_SERIAL);
  ASSERT_TRUE(stream->addStreamOutput(output, SCStreamOutputTypeScreen, queue, nullptr));
  waitForAnswer([&](SCStream::CompletionHandler done) { stream->startCaptureWithCompletionHandler(done); });
  ASSERT_TRUE(output->waitFor(1, std::chrono::seconds(20)));  // the first frame comes at once
  cfg->setMinimumFrameInterval(CMTimeMake(1, 30));
  waitForAnswer([&](SCStream::CompletionHandler done) { stream->updateConfiguration(cfg, done); });
  EXPECT_TRUE(output->waitFor(4, std::chrono::seconds(20))) << "frames still a minute apart";
  waitForAnswer([&](SCStream::CompletionHandler done) { stream->stopCaptureWithCompletionHandler(done); });
  dispatch_sync(queue, [] {});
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
