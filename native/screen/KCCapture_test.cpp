/*
 * Tests the capture's output sizing and rate clamping, its frame admission and time stamping, and,
 * in death-test children because those paths end the process, which of two same-id displays a
 * start picks and which exit each failure takes with and without permission.
 */
#include "KCCapture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>

#include "packet_stream.h"
#include "simulation/capture_faults.h"
#include "simulation/world.h"
#include "testing/stdout_capture.h"

namespace {

class Capture : public ::testing::Test {
protected:
  // The output queue is created once for the suite, unless an earlier suite already made it.
  static void SetUpTestSuite() {
    if (!gOut) createOut();
  }
  // gPending is a process-wide count, so each test starts from zero.
  void SetUp() override { gPending = 0; }

  std::shared_ptr<KCCapture> capture = std::make_shared<KCCapture>();
};

TEST_F(Capture, ConfigSizesFollowTheDisplay) {
  // Worked rows: 1512x982 at 960 gives 623.49, rounded 623, even 622; 1080x1920 gives 1706.7, then
  // 1707, then 1706; 0x0 takes the 16:9 fallback, 540; 100 is raised to 160 and 5000 capped at
  // 1280.
  struct Case {
    double w, h;
    int32_t width;
    size_t outW, outH;
  } cases[] = {
      {1920, 1080, 960, 960, 540},  {1512, 982, 960, 960, 622},   {1440, 900, 1280, 1280, 800},
      {1080, 1920, 960, 960, 1706}, {1023, 576, 1280, 1022, 574}, {3000, 300, 1280, 1280, 128},
      {1920, 1080, 100, 160, 90},   {1920, 1080, 961, 960, 540},  {1920, 1080, 5000, 1280, 720},
      {0, 0, 960, 960, 540},        {1920, 1, 960, 960, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " width " << c.width);
    capture->setDisplay(std::make_shared<SCDisplay>(1, CGRectMake(0, 0, c.w, c.h)));
    capture->setWidth(c.width);
    const SCStreamConfigurationRef cfg = capture->config();
    EXPECT_EQ(cfg->width(), c.outW);
    EXPECT_EQ(cfg->height(), c.outH);
    EXPECT_EQ(cfg->pixelFormat(), kCVPixelFormatType_32BGRA);
    EXPECT_EQ(cfg->queueDepth(), 4);
    EXPECT_TRUE(cfg->showsCursor());
    EXPECT_TRUE(cfg->scalesToFit());
  }
}

TEST_F(Capture, ConfigIntervalClampsTheRate) {
  const std::pair<int32_t, double> cases[] = {{0, 1.0},       {-4, 1.0},      {1, 1.0},
                                              {15, 1.0 / 15}, {30, 1.0 / 30}, {100, 1.0 / 30}};
  // Rates 0 and -4 are clamped up to 1, one second between frames, and 100 down to 30.
  for (auto [fps, seconds] : cases) {
    capture->setFps(fps);
    EXPECT_DOUBLE_EQ(CMTimeGetSeconds(capture->config()->minimumFrameInterval()), seconds) << fps;
  }
}

// A sample buffer with a single attachment dictionary holding the given frame status, a 32x16 BGRA
// image when asked, and the given presentation time.
CMSampleBufferRef sample(int64_t status, bool withImage, CMTime pts) {
  auto s = std::make_shared<CMSampleBuffer>();
  s->sampleAttachments.emplace(1, CFDictionary{{SCStreamFrameInfoStatus, status}});
  if (withImage) {
    EXPECT_EQ(CVPixelBufferCreate(nullptr, 32, 16, kCVPixelFormatType_32BGRA, nullptr, &s->imageBuffer), 0);
  }
  s->presentationTimeStamp = pts;
  return s;
}

double wallMs() {
  using namespace std::chrono;
  // Wall-clock milliseconds, read as the capture reads them, for bounding the stamps.
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

TEST_F(Capture, SampleHandlerAdmitsOnlyCompleteFramesWithAnImage) {
  StdoutCapture out;
  const CMTime now = CMClockGetTime(CMClockGetHostTimeClock());
  // Each dropped buffer fails one admission check, from the buffer's validity through its
  // attachments and status to its image.
  auto invalid = sample(SCFrameStatusComplete, true, now);
  invalid->valid = false;
  auto noAttachments = sample(SCFrameStatusComplete, true, now);
  noAttachments->sampleAttachments.reset();
  auto emptyAttachments = sample(SCFrameStatusComplete, true, now);
  emptyAttachments->sampleAttachments->clear();
  auto noStatus = sample(SCFrameStatusComplete, true, now);
  noStatus->sampleAttachments->front().clear();
  const CMSampleBufferRef dropped[] = {invalid,
                                       noAttachments,
                                       emptyAttachments,
                                       noStatus,
                                       sample(SCFrameStatusIdle, false, now),
                                       sample(SCFrameStatusBlank, true, now),
                                       sample(SCFrameStatusComplete, false, now)};
  for (const CMSampleBufferRef& s : dropped) capture->streamDidOutputSampleBuffer(nullptr, s, SCStreamOutputTypeScreen);
  capture->streamDidOutputSampleBuffer(nullptr, sample(SCFrameStatusComplete, true, now), SCStreamOutputTypeAudio);
  // No dropped frame took a slot.
  EXPECT_EQ(gPending.load(), 0);
  gPending = 2;  // two in flight: even a good frame is dropped, and the count left alone
  capture->streamDidOutputSampleBuffer(nullptr, sample(SCFrameStatusComplete, true, now), SCStreamOutputTypeScreen);
  EXPECT_EQ(gPending.load(), 2);
  gPending = 0;
  // Resetting the encoder and draining the output queue flush anything queued before the check
  // that no packet came out.
  capture->encoder().reset();
  drainOut();
  EXPECT_TRUE(out.packetsSoFar().empty());
}

TEST_F(Capture, CaptureTimeComesFromTheHostClockOrTheWallClock) {
  StdoutCapture out;
  const double before = wallMs();
  const CMTime hostNow = CMClockGetTime(CMClockGetHostTimeClock());
  const CMTime earlier = CMTimeMake(hostNow.value - 500'000'000, hostNow.timescale);  // 500 ms ago
  // The first frame's presentation time is 500 ms behind the host clock; the second's is zero and
  // so takes the wall clock.
  capture->streamDidOutputSampleBuffer(nullptr, sample(SCFrameStatusComplete, true, earlier), SCStreamOutputTypeScreen);
  capture->streamDidOutputSampleBuffer(nullptr, sample(SCFrameStatusComplete, true, CMTimeMake(0, 1)),
                                       SCStreamOutputTypeScreen);
  capture->encoder().reset();
  drainOut();
  const double after = wallMs();
  const std::vector<Packet> packets = out.packetsSoFar();
  ASSERT_EQ(packets.size(), 2u);
  // hostNow was read between before and after on the wall clock. The handler measures the offset
  // between the clocks after that, reading the host clock first: a stop in between makes it late,
  // never early. Within a millisecond or two for the clocks' own drift.
  EXPECT_GE(packets[0].time, before - 500 - 2);
  EXPECT_LE(packets[0].time, after - 500 + 2);
  EXPECT_GE(packets[1].time, before);
  EXPECT_LE(packets[1].time, after);
  EXPECT_NE(packets[1].time, std::floor(packets[1].time));  // keeps its fraction (almost surely)
  // Both slots are back once the encoder has been reset.
  EXPECT_EQ(gPending.load(), 0);
}

// The world names each display once; the framework's list is built here to name one twice.
TEST_F(Capture, OfTwoDisplaysWithOneIdInTheContentTheLaterIsCaptured) {
  // The threadsafe style runs each death test in a freshly started child, as the process runs
  // dispatch threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The stream renders display 7 of the world until the child is done.
  platform::world().reset(
      nlohmann::json::parse(R"({"displays": [{"id": 7, "modes": [{"width": 1920, "height": 1080}]}]})"));
  auto content = std::make_shared<SCShareableContent>();
  // Both entries carry id 7; only the second, 1512x982, yields height 622 at width 960, as 623.49
  // rounds to 623 and is made even.
  content->displays_ = {std::make_shared<SCDisplay>(7, CGRectMake(0, 0, 1920, 1080)),
                        std::make_shared<SCDisplay>(7, CGRectMake(1920, 0, 1512, 982))};
  capture->setDisplayId(7);
  auto run = [&] {
    dup2(STDERR_FILENO, STDOUT_FILENO);  // the packets where the death test reads
    const dispatch_semaphore_t started = dispatch_semaphore_create(0);
    // Called directly as the framework's answer, so the stream is built and started for display 7.
    capture->onShareableContent(content, nullptr, started);
    dispatch_semaphore_wait(started, DISPATCH_TIME_FOREVER);
    dispatch_sync(gOut, [] {});  // "ready" written
    // _exit ends the child at once with code 0, skipping atexit handlers and static destructors.
    _exit(0);
  };
  EXPECT_EXIT(run(), testing::ExitedWithCode(0), testing::HasSubstr(R"({"event":"ready","h":622,"w":960})"));
  platform::world().reset(nlohmann::json::object());
}

// A failed content request, a failed start and a stream that ends by itself are "STREAM" (65) while
// screen recording is permitted, and "denied" (77) once the permission has been withdrawn.
TEST_F(Capture, FailuresWithoutThePermissionAreDenied) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A stream-domain error that is not taken as user-declined, as the permitted cases expect
  // STREAM.
  const NSErrorRef failure = std::make_shared<NSError>(NSError{SCStreamErrorDomain, -3802, "It broke"});
  // Built with an explicit length because the expected packet begins with zero bytes, which would
  // end a C string early.
  const std::string denied(
      "\0\0\0\x13"
      "E{\"event\":\"denied\"}",
      23);
  const std::pair<const char*, std::function<void(KCCapture&)>> cases[] = {
      {"content", [&](KCCapture& c) { c.onShareableContent(nullptr, failure, dispatch_semaphore_create(0)); }},
      {"start",
       [&](KCCapture& c) {
         c.onCaptureStarted(failure, std::make_shared<SCStreamConfiguration>(), dispatch_semaphore_create(0));
       }},
      {"stopped by itself", [&](KCCapture& c) { c.streamDidStopWithError(nullptr, failure); }},
  };
  for (const auto& [name, fail] : cases)
    for (const bool permitted : {true, false}) {
      SCOPED_TRACE(testing::Message() << name << (permitted ? ", permitted" : ", withdrawn"));
      // Each child sets the simulated permission before failing one way; the parent checks the
      // exit code and the packets the child copied to stderr.
      auto run = [&, permitted] {
        dup2(STDERR_FILENO, STDOUT_FILENO);  // the packets where the death test reads
        setPermissionSettings({permitted, false});
        fail(*capture);
      };
      if (permitted)
        EXPECT_EXIT(
            run(), testing::ExitedWithCode(65),
            testing::AllOf(testing::HasSubstr(R"("code":"STREAM")"), testing::HasSubstr(R"("message":"It broke")")));
      else EXPECT_EXIT(run(), testing::ExitedWithCode(77), testing::HasSubstr(denied));
    }
}

}  // namespace
