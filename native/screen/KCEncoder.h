// KCEncoder: captured BGRA pixel buffers to JPEG "F" packets. The main road is a VideoToolbox JPEG
// session (one per frame size, output on its own thread in vtOutput); when a session cannot be made
// or refuses a frame, the ImageIO fallback takes over for good and encodes on the caller's thread.
// Every frame handed in was counted in gPending; it is lowered exactly once per frame, by the
// packet writer or where the frame is dropped. All methods run on the capture's frames queue.
#pragma once

#include <cstdint>

#include "CoreVideo/core_video.h"
#include "VideoToolbox/video_toolbox.h"

// What travels with a frame through the session and comes back in vtOutput.
struct FrameRef {
  double time;  // capture time, ms since the Unix epoch
  int32_t width;
  int32_t height;
};

// The presentation time handed to the session: the capture time in whole microseconds.
CMTime presentationTime(double timeMs);

void vtOutput(void* outputCallbackRefCon, void* sourceFrameRefCon, OSStatus status, VTEncodeInfoFlags infoFlags,
              CMSampleBufferRef sampleBuffer);

class KCEncoder {
public:
  KCEncoder() = default;
  KCEncoder(const KCEncoder&) = delete;
  KCEncoder& operator=(const KCEncoder&) = delete;
  ~KCEncoder();  // dealloc

  // Completes the frames in flight and drops the session.
  void reset();
  // Keeps the session when the size is unchanged, otherwise replaces it. Always true.
  bool prepare(int32_t w, int32_t h);
  // time: capture time in ms since the Unix epoch.
  void encode(const CVPixelBufferRef& pixelBuffer, double time);

  bool imageIO() const { return _imageIO; }
  const VTCompressionSessionRef& session() const { return _session; }

private:
  void encodeWithImageIO(const CVPixelBufferRef& pixelBuffer, double time);

  VTCompressionSessionRef _session;
  int32_t _w = 0;
  int32_t _h = 0;
  bool _imageIO = false;
};
