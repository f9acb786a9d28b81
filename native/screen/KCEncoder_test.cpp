/*
 * Exercises KCEncoder against simulated VideoToolbox and ImageIO calls, with EncoderSettings
 * switching on faults: session creation or submission failing, conversion or finalize failing, or
 * the session dropping outputs. Each test counts frames into gPending as the capture does and
 * submits them. It then settles by completing the session and draining gOut before reading packets
 * from captured standard output, since reading earlier could miss frames still in the session or
 * the queue. The checks cover presentation time units, quality on both paths, one session per
 * size, the lasting switch to ImageIO, and a single decrement for every lost frame.
 */
#include "KCEncoder.h"

#include <gtest/gtest.h>

#include "packet_stream.h"
#include "simulation/capture_faults.h"
#include "simulation/recorded_calls.h"
#include "testing/stdout_capture.h"

namespace {

// Every byte of the BGRA buffer, all four channels, is set to shade.
CVPixelBufferRef solid(size_t w, size_t h, uint8_t shade) {
  CVPixelBufferRef buffer;
  EXPECT_EQ(CVPixelBufferCreate(nullptr, w, h, kCVPixelFormatType_32BGRA, nullptr, &buffer), kCVReturnSuccess);
  std::fill(buffer->bytes.begin(), buffer->bytes.end(), shade);
  return buffer;
}

class Encoder : public ::testing::Test {
protected:
  // Created only when absent, so every test shares one output queue.
  static void SetUpTestSuite() {
    if (!gOut) createOut();
  }
  void SetUp() override {
    // No test inherits faults or a pending count from another.
    setEncoderSettings({});
    gPending = 0;
  }
  void TearDown() override { setEncoderSettings({}); }

  // As the capture does: count the frame in, then hand it over.
  void submit(KCEncoder& encoder, size_t w, size_t h, double time) {
    ++gPending;
    encoder.encode(solid(w, h, 128), time);
  }
  // Everything the encoder had is out once its session is completed and gOut drained.
  void settle(KCEncoder& encoder) {
    encoder.reset();
    drainOut();
  }
};

// The first entry of the JPEG's luminance quantisation table (table 0), or -1.
int firstLuminanceQuantiser(const std::vector<uint8_t>& jpeg) {
  // Segments start after the 2-byte start marker. Each is FF, a marker byte and a big-endian
  // length that counts its own two bytes, so the next starts at at + 2 + length. A DQT of length
  // 67 holds one 8-bit table: 2 length bytes, 1 precision/id byte and 64 entries.
  for (size_t at = 2; at + 4 <= jpeg.size() && jpeg[at] == 0xFF;) {
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xDB)  // a DQT segment: tables of a precision/id byte and 64 entries
      for (size_t t = at + 4; t + 1 < at + 2 + length && t + 1 < jpeg.size();) {
        // A nonzero high nibble means 16-bit entries, 128 bytes a table; the low nibble is the
        // table id.
        const bool wide = jpeg[t] >> 4;
        if ((jpeg[t] & 0x0F) == 0) return wide ? jpeg[t + 1] << 8 | jpeg[t + 2] : jpeg[t + 1];
        t += 1 + (wide ? 128 : 64);
      }
    if (jpeg[at + 1] == 0xDA) break;  // start of scan: no tables after it
    at += 2 + length;
  }
  return -1;
}

TEST_F(Encoder, SessionGetsTheCaptureTimeInMicroseconds) {
  // 1700000000000.5 ms times 1000 gives 1700000000000500 on a microsecond scale.
  const CMTime t = presentationTime(1700000000000.5);
  EXPECT_EQ(t.value, 1700000000000500);
  EXPECT_EQ(t.timescale, 1000000);
  StdoutCapture out;
  KCEncoder encoder;
  submit(encoder, 64, 48, 1700000000000.5);
  // What the simulated session last received, so the conversion is checked at the call as well.
  const CMTime handed = VTCompressionSessionLastPresentationTime(encoder.session());
  EXPECT_EQ(handed.value, 1700000000000500);
  EXPECT_EQ(handed.timescale, 1000000);
  settle(encoder);
  EXPECT_EQ(out.packetsSoFar().size(), 1u);
}

// libjpeg scales its standard luminance table, whose first entry is 16, to 13 at quality 60.
TEST_F(Encoder, BothPathsCompressAtQualitySixty) {
  for (const bool imageIO : {false, true}) {
    SCOPED_TRACE(imageIO ? "ImageIO" : "session");
    StdoutCapture out;
    EncoderSettings faults;
    // Failing session creation forces the ImageIO path in the second round.
    faults.sessionCreateFails = imageIO;
    setEncoderSettings(faults);
    KCEncoder encoder;
    submit(encoder, 64, 48, 1);
    EXPECT_EQ(encoder.imageIO(), imageIO);
    settle(encoder);
    const std::vector<Packet> packets = out.packetsSoFar();
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(firstLuminanceQuantiser(packets[0].jpeg), 13);
  }
}

TEST_F(Encoder, OneSessionPerSizeAndOldFramesComeOutFirst) {
  StdoutCapture out;
  KCEncoder encoder;
  submit(encoder, 320, 200, 1);
  // Held weakly so that replacing the session shows up as expiry.
  const std::weak_ptr<VTCompressionSession> first = encoder.session();
  ASSERT_FALSE(first.expired());
  submit(encoder, 320, 200, 2);
  EXPECT_EQ(encoder.session(), first.lock());
  submit(encoder, 160, 90, 3);
  // The new size replaced the first session.
  EXPECT_TRUE(first.expired());
  EXPECT_NE(encoder.session(), nullptr);
  EXPECT_FALSE(encoder.imageIO());
  settle(encoder);
  const std::vector<Packet> packets = out.packetsSoFar();
  ASSERT_EQ(packets.size(), 3u);
  const int sizes[3][2] = {{320, 200}, {320, 200}, {160, 90}};
  // reset completes the old session before the new one takes frames, so packets come out in submit
  // order.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(packets[i].type, 'F');
    EXPECT_EQ(packets[i].time, i + 1);
    EXPECT_EQ(packets[i].width, sizes[i][0]);
    EXPECT_EQ(packets[i].height, sizes[i][1]);
    EXPECT_EQ(jpegSize(packets[i].jpeg), std::make_pair(sizes[i][0], sizes[i][1]));
  }
  EXPECT_EQ(gPending.load(), 0);
}

TEST_F(Encoder, FailedSubmitSwitchesToImageIOForGood) {
  StdoutCapture out;
  KCEncoder encoder;
  EncoderSettings faults;
  // The first submission fails: that frame is still encoded with ImageIO and sent.
  faults.submitFailsFrom = 1;
  setEncoderSettings(faults);
  submit(encoder, 320, 200, 1);
  EXPECT_TRUE(encoder.imageIO());
  EXPECT_EQ(encoder.session(), nullptr);
  setEncoderSettings({});  // the session would work again: the switch stays anyway
  submit(encoder, 200, 100, 2);
  EXPECT_TRUE(encoder.imageIO());
  EXPECT_EQ(encoder.session(), nullptr);
  settle(encoder);
  const std::vector<Packet> packets = out.packetsSoFar();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(jpegSize(packets[0].jpeg), std::make_pair(320, 200));
  EXPECT_EQ(jpegSize(packets[1].jpeg), std::make_pair(200, 100));
  EXPECT_EQ(gPending.load(), 0);
}

TEST_F(Encoder, SessionThatCannotBeMadeMeansImageIO) {
  StdoutCapture out;
  KCEncoder encoder;
  EncoderSettings faults;
  faults.sessionCreateFails = true;
  setEncoderSettings(faults);
  submit(encoder, 64, 64, 7);
  EXPECT_TRUE(encoder.imageIO());
  settle(encoder);
  const std::vector<Packet> packets = out.packetsSoFar();
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].width, 64);
  EXPECT_EQ(gPending.load(), 0);
}

// Every way of losing a frame lowers the count once and sends nothing.
TEST_F(Encoder, DroppedFramesLowerThePendingCountOnce) {
  struct Case {
    const char* name;
    EncoderSettings faults;
  };
  // Each case submits two frames and expects no packets and a count of zero. The last case checks
  // that a frame refused by the session and then failed by ImageIO is dropped only once.
  std::vector<Case> cases(4);
  cases[0] = {"encoder drops", {}};
  cases[0].faults.dropEvery = 1;
  cases[1] = {"conversion fails", {}};
  cases[1].faults.sessionCreateFails = cases[1].faults.conversionFails = true;
  cases[2] = {"finalize fails", {}};
  cases[2].faults.sessionCreateFails = cases[2].faults.finalizeFails = true;
  cases[3] = {"submit and fallback fail", {}};
  cases[3].faults.submitFailsFrom = 1;
  cases[3].faults.finalizeFails = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StdoutCapture out;
    setEncoderSettings(c.faults);
    {
      KCEncoder encoder;
      submit(encoder, 64, 48, 1);
      submit(encoder, 64, 48, 2);
      settle(encoder);
    }
    EXPECT_EQ(gPending.load(), 0);
    EXPECT_TRUE(out.packetsSoFar().empty());
  }
}

}  // namespace
