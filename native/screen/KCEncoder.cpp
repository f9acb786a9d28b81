/*
 * Turns captured pixel buffers into JPEG frame packets. It first uses a VideoToolbox compression
 * session built for the frame size; once a session cannot be created or refuses a frame, it uses
 * ImageIO for the rest of the encoder's life. encode calls prepare to keep or rebuild the session,
 * then either submits the frame with a heap FrameRef that vtOutput frees in the session callback,
 * or encodes it at once with ImageIO. Both paths end in sendFrame, which leaves the writer to
 * lower gPending; every failure ends in dropFrame instead, so each frame lowers the count once.
 */
#include "KCEncoder.h"

#include <cstdint>
#include <new>
#include <vector>

#include "ImageIO/image_io.h"
#include "packet_stream.h"

namespace {

// Used both for the session's Quality property and for ImageIO's lossy compression quality, so the
// two paths produce the same JPEG tables.
constexpr double kQuality = 0.6;
constexpr CMTimeScale kMicroseconds = 1000000;
constexpr double kMicrosecondsPerMillisecond = 1000;

// For a frame that will never become a packet; a sent frame is lowered by the writer instead.
void dropFrame() { gPending.fetch_sub(1, std::memory_order_seq_cst); }

void sendFrame(int32_t width, int32_t height, double time, PacketBytes jpeg) {
  const FrameHeader header = frameHeader(width, height, time);
  packet(PacketType::Frame, std::make_shared<const std::vector<uint8_t>>(header.begin(), header.end()), std::move(jpeg),
         true);
}

}  // namespace

// Milliseconds times 1000 over a timescale of 1000000, truncated toward zero: 1700000000000.5 ms
// gives 1700000000000500.
CMTime presentationTime(double timeMs) {
  return CMTimeMake(static_cast<int64_t>(timeMs * kMicrosecondsPerMillisecond), kMicroseconds);
}

KCEncoder::~KCEncoder() { reset(); }

void KCEncoder::reset() {
  if (!_session) return;
  // Flushes every frame in flight, so vtOutput sends or drops each one and frees its FrameRef
  // before the session goes away.
  VTCompressionSessionCompleteFrames(_session, kCMTimeInvalid);
  VTCompressionSessionInvalidate(_session);
  _session.reset();
}

bool KCEncoder::prepare(int32_t w, int32_t h) {
  if (_session && w == _w && h == _h) return true;
  reset();
  _w = w;
  _h = h;
  // After the switch to ImageIO no session is tried again, even for a new size.
  if (_imageIO) return true;
  const CFDictionary encoderSpecification{{kVTVideoEncoderSpecification_EnableHardwareAcceleratedVideoEncoder, true}};
  VTCompressionSessionRef session;
  const OSStatus status = VTCompressionSessionCreate(nullptr, w, h, kCMVideoCodecType_JPEG, &encoderSpecification,
                                                     nullptr, nullptr, vtOutput, nullptr, &session);
  if (status != 0 || !session) {
    _session.reset();
    // The switch is permanent; the caller still gets true and encodes with ImageIO.
    _imageIO = true;
    return true;
  }
  _session = std::move(session);
  VTSessionSetProperty(_session, kVTCompressionPropertyKey_Quality, kQuality);
  VTSessionSetProperty(_session, kVTCompressionPropertyKey_RealTime, true);
  VTCompressionSessionPrepareToEncodeFrames(_session);
  return true;
}

void KCEncoder::encode(const CVPixelBufferRef& pixelBuffer, double time) {
  const auto width = static_cast<int32_t>(CVPixelBufferGetWidth(pixelBuffer));
  const auto height = static_cast<int32_t>(CVPixelBufferGetHeight(pixelBuffer));
  prepare(width, height);
  if (_session) {
    auto* ref = new (std::nothrow) FrameRef{time, width, height};
    if (!ref) {
      // Without its record the frame could not come back from the session: drop it here.
      dropFrame();
      return;
    }
    // On success vtOutput owns ref; on failure the session will not call back for it.
    const OSStatus status = VTCompressionSessionEncodeFrame(_session, pixelBuffer, presentationTime(time),
                                                            kCMTimeInvalid, nullptr, ref, nullptr);
    if (status == 0) return;
    delete ref;
    reset();
    // The same frame then goes through ImageIO below, so a refusal loses nothing.
    _imageIO = true;
  }
  encodeWithImageIO(pixelBuffer, time);
}

void KCEncoder::encodeWithImageIO(const CVPixelBufferRef& pixelBuffer, double time) {
  CGImageRef image;
  if (VTCreateCGImageFromCVPixelBuffer(pixelBuffer, nullptr, &image) != 0 || !image) {
    dropFrame();
    return;
  }
  CFMutableDataRef data = CFDataCreateMutable(nullptr, 0);
  CGImageDestinationRef destination = CGImageDestinationCreateWithData(data, UTTypeJPEG.identifier, 1, nullptr);
  if (!destination) {
    image.reset();
    dropFrame();
    return;
  }
  const CFDictionary properties{{kCGImageDestinationLossyCompressionQuality, kQuality}};
  CGImageDestinationAddImage(destination, image, &properties);
  const bool finalized = CGImageDestinationFinalize(destination);
  destination.reset();
  image.reset();
  if (!finalized) {
    dropFrame();
    return;
  }
  sendFrame(static_cast<int32_t>(CVPixelBufferGetWidth(pixelBuffer)),
            static_cast<int32_t>(CVPixelBufferGetHeight(pixelBuffer)), time, std::move(data));
}

void vtOutput(void*, void* sourceFrameRefCon, OSStatus status, VTEncodeInfoFlags, CMSampleBufferRef sampleBuffer) {
  // The record is copied and freed before any early return, so it is freed once whatever the
  // outcome.
  auto* ref = static_cast<FrameRef*>(sourceFrameRefCon);
  const FrameRef frame = *ref;
  delete ref;
  CMBlockBufferRef block = sampleBuffer ? CMSampleBufferGetDataBuffer(sampleBuffer) : nullptr;
  const size_t length = block ? CMBlockBufferGetDataLength(block) : 0;
  // A missing sample buffer or an empty block counts as a failed frame.
  if (status != 0 || length == 0) {
    dropFrame();
    return;
  }
  auto bytes = std::make_shared<std::vector<uint8_t>>(length);
  if (CMBlockBufferCopyDataBytes(block, 0, length, bytes->data()) != 0) {
    dropFrame();
    return;
  }
  sendFrame(frame.width, frame.height, frame.time, std::move(bytes));
}
