// ScreenCaptureKit of the stand-in: shareable content from the simulated world, content filters,
// stream configurations and streams that deliver rendered BGRA frames to their output's queue at no
// more than the configured rate. Completion handlers and the delegate run on a serial queue of the
// stream's own (the content handler on one of the framework's). Outputs and delegates are held
// weakly, as ScreenCaptureKit does. Faults: simulation/capture_faults.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CoreGraphics/geometry.h"
#include "CoreMedia/core_media.h"
#include "Foundation/foundation.h"
#include "dispatch/dispatch.h"

inline constexpr const char* SCStreamErrorDomain = "com.apple.ScreenCaptureKit.SCStreamErrorDomain";
inline constexpr long SCStreamErrorUserDeclined = -3801;
inline constexpr long SCStreamErrorFailedToStart = -3802;
inline constexpr long SCStreamErrorAttemptToStopStreamState = -3808;
inline constexpr long SCStreamErrorNoDisplayList = -3815;

// Key of the frame status in a sample buffer's first attachment dictionary (an int64_t SCFrameStatus).
inline constexpr const char* SCStreamFrameInfoStatus = "SCStreamFrameInfoStatus";
enum SCFrameStatus : int64_t {
  SCFrameStatusComplete = 0,
  SCFrameStatusIdle = 1,
  SCFrameStatusBlank = 2,
  SCFrameStatusSuspended = 3,
  SCFrameStatusStarted = 4,
  SCFrameStatusStopped = 5,
};

enum class SCStreamOutputType { SCStreamOutputTypeScreen, SCStreamOutputTypeAudio };
using enum SCStreamOutputType;

class SCDisplay {
public:
  SCDisplay(CGDirectDisplayID id, CGRect frame) : id_(id), frame_(frame) {}
  CGDirectDisplayID displayID() const { return id_; }
  long width() const { return static_cast<long>(frame_.size.width); }  // points
  long height() const { return static_cast<long>(frame_.size.height); }
  CGRect frame() const { return frame_; }  // global points

private:
  CGDirectDisplayID id_;
  CGRect frame_;
};

class SCRunningApplication {
public:
  SCRunningApplication(int32_t pid, std::string name) : pid_(pid), name_(std::move(name)) {}
  int32_t processID() const { return pid_; }
  const std::string& applicationName() const { return name_; }

private:
  int32_t pid_;
  std::string name_;
};

class SCWindow {
public:
  SCWindow(int64_t number, int32_t pid) : number_(number), pid_(pid) {}
  int64_t windowID() const { return number_; }
  int32_t owningProcessID() const { return pid_; }

private:
  int64_t number_;
  int32_t pid_;
};

using SCDisplayRef = std::shared_ptr<SCDisplay>;
using SCRunningApplicationRef = std::shared_ptr<SCRunningApplication>;
using SCWindowRef = std::shared_ptr<SCWindow>;

class SCShareableContent;
using SCShareableContentRef = std::shared_ptr<SCShareableContent>;

class SCShareableContent {
public:
  using CompletionHandler = std::function<void(SCShareableContentRef, NSErrorRef)>;
  // Calls the handler once, on a queue of the framework, with the content or an error. Without the
  // screen-recording permission the error is SCStreamErrorUserDeclined.
  static void getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows, bool onScreenWindowsOnly,
                                                         CompletionHandler completionHandler);
  const std::vector<SCDisplayRef>& displays() const { return displays_; }
  const std::vector<SCRunningApplicationRef>& applications() const { return applications_; }
  const std::vector<SCWindowRef>& windows() const { return windows_; }

  std::vector<SCDisplayRef> displays_;
  std::vector<SCRunningApplicationRef> applications_;
  std::vector<SCWindowRef> windows_;
};

class SCContentFilter {
public:
  // A filter of the display without the windows of the applications (but with exceptingWindows).
  void initWithDisplay(SCDisplayRef display, std::vector<SCRunningApplicationRef> excludingApplications,
                       std::vector<SCWindowRef> exceptingWindows);
  const SCDisplayRef& display() const { return display_; }
  std::vector<int32_t> excludedProcessIDs() const;

private:
  SCDisplayRef display_;
  std::vector<SCRunningApplicationRef> excluded_;
  std::vector<SCWindowRef> excepted_;
};

class SCStreamConfiguration {
public:
  size_t width() const { return width_; }
  void setWidth(size_t v) { width_ = v; }
  size_t height() const { return height_; }
  void setHeight(size_t v) { height_ = v; }
  CMTime minimumFrameInterval() const { return interval_; }
  void setMinimumFrameInterval(CMTime v) { interval_ = v; }
  OSType pixelFormat() const { return pixelFormat_; }
  void setPixelFormat(OSType v) { pixelFormat_ = v; }
  bool showsCursor() const { return showsCursor_; }
  void setShowsCursor(bool v) { showsCursor_ = v; }
  long queueDepth() const { return queueDepth_; }
  void setQueueDepth(long v) { queueDepth_ = v; }
  bool scalesToFit() const { return scalesToFit_; }
  void setScalesToFit(bool v) { scalesToFit_ = v; }

private:
  // The platform's defaults.
  size_t width_ = 1920, height_ = 1080;
  CMTime interval_ = kCMTimeInvalid;  // as fast as frames change, at most 60 a second
  OSType pixelFormat_ = kCVPixelFormatType_32BGRA;
  bool showsCursor_ = true;
  long queueDepth_ = 3;
  bool scalesToFit_ = false;
};
using SCStreamConfigurationRef = std::shared_ptr<SCStreamConfiguration>;
using SCContentFilterRef = std::shared_ptr<SCContentFilter>;

class SCStream;
using SCStreamRef = std::shared_ptr<SCStream>;

// The output protocol: sample buffers on the queue given to addStreamOutput.
class SCStreamOutput {
public:
  virtual ~SCStreamOutput() = default;
  virtual void streamDidOutputSampleBuffer(const SCStreamRef& stream, const CMSampleBufferRef& sampleBuffer,
                                           SCStreamOutputType type) = 0;
};

// The delegate protocol: a stream that ended by itself.
class SCStreamDelegate {
public:
  virtual ~SCStreamDelegate() = default;
  virtual void streamDidStopWithError(const SCStreamRef& stream, const NSErrorRef& error) = 0;
};

class SCStream : public std::enable_shared_from_this<SCStream> {
public:
  using CompletionHandler = std::function<void(NSErrorRef)>;
  SCStream();
  ~SCStream();
  SCStream(const SCStream&) = delete;
  SCStream& operator=(const SCStream&) = delete;

  void initWithFilter(SCContentFilterRef filter, const SCStreamConfigurationRef& configuration,
                      const std::shared_ptr<SCStreamDelegate>& delegate);
  bool addStreamOutput(const std::shared_ptr<SCStreamOutput>& output, SCStreamOutputType type,
                       dispatch_queue_t sampleHandlerQueue, NSErrorRef* error);
  void startCaptureWithCompletionHandler(CompletionHandler completionHandler);
  void stopCaptureWithCompletionHandler(CompletionHandler completionHandler);
  void updateConfiguration(const SCStreamConfigurationRef& configuration, CompletionHandler completionHandler);

  struct Engine;

private:
  std::shared_ptr<Engine> engine_;
};

// Stand-in helpers shared by the stream and the content: an error of SCStreamErrorDomain.
NSErrorRef makeSCStreamError(long code, const std::string& description);
