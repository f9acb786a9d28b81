// KCCapture: the ScreenCaptureKit stream of one display. start, stop and tuneFps:width: only queue
// their work on the serial control queue, which runs one request at a time (a start holds it until
// the capture runs). Sample buffers arrive on the serial frames queue, where at most two frames at a
// time are admitted (gPending) and handed to the encoder with their capture time in ms since the
// Unix epoch. Outcomes are packet-stream events: "ready", the non-fatal "CONFIG" error, and the
// fatal "STREAM", "NO_DISPLAY" and "denied" exits. State passes between queues only at dispatches
// and semaphore signals; the one lock guards the answer slot of a reconfiguration.
#pragma once

#include <cstdint>
#include <memory>

#include "KCEncoder.h"
#include "ScreenCaptureKit/screen_capture_kit.h"
#include "capture_limits.h"
#include "dispatch/dispatch.h"

class KCCapture : public SCStreamOutput, public SCStreamDelegate, public std::enable_shared_from_this<KCCapture> {
public:
  KCCapture();  // init
  KCCapture(const KCCapture&) = delete;
  KCCapture& operator=(const KCCapture&) = delete;

  // A new stream configuration for the current state (output size, frame interval).
  SCStreamConfigurationRef config();
  void start();
  void stop();
  // A value below 1 leaves that setting unchanged.
  void tuneFps(int32_t fps, int32_t width);

  void streamDidOutputSampleBuffer(const SCStreamRef& stream, const CMSampleBufferRef& sampleBuffer,
                                   SCStreamOutputType type) override;
  void streamDidStopWithError(const SCStreamRef& stream, const NSErrorRef& error) override;

  uint32_t displayId() const { return _displayId; }
  void setDisplayId(uint32_t value) { _displayId = value; }
  int32_t excludePid() const { return _excludePid; }
  void setExcludePid(int32_t value) { _excludePid = value; }
  int32_t fps() const { return _fps; }
  void setFps(int32_t value) { _fps = value; }
  int32_t width() const { return _width; }
  void setWidth(int32_t value) { _width = value; }

  // For tests: the display that config() reads, and the encoder.
  void setDisplay(SCDisplayRef display) { _display = std::move(display); }
  KCEncoder& encoder() { return *_enc; }

  // Completion handlers of the content and start requests (public so that tests can answer for
  // the framework).
  void onShareableContent(const SCShareableContentRef& content, const NSErrorRef& error,
                          const dispatch_semaphore_t& started);
  void onCaptureStarted(const NSErrorRef& error, const SCStreamConfigurationRef& cfg,
                        const dispatch_semaphore_t& started);

private:
  void performStart();
  void performStop();
  void performTune(int32_t fps, int32_t width);

  SCStreamRef _stream;
  SCDisplayRef _display;
  SCContentFilterRef _filter;
  std::unique_ptr<KCEncoder> _enc;
  dispatch_queue_t _q;
  dispatch_queue_t _ctl;
  bool _running = false;
  bool _starting = false;
  double _hostToUnix = 0;
  uint32_t _displayId = 0;
  int32_t _excludePid = 0;
  int32_t _fps = kDefaultFps;
  int32_t _width = kDefaultWidth;
};
