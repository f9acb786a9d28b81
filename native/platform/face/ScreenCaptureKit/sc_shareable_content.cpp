/*
 * Answers shareable-content requests and builds content filters from a simulated world. Each
 * content request runs on one serial queue. It checks the screen-capture permission, then the
 * injected faults, and only then takes a snapshot of displays and windows. Filters keep a display
 * and the applications to leave out, and hand those applications' process IDs to the stream.
 */
#include <chrono>
#include <mutex>
#include <set>

#include "CoreGraphics/screen_permission.h"
#include "ScreenCaptureKit/screen_capture_kit.h"
#include "simulation/capture_faults.h"
#include "simulation/world.h"

namespace {

dispatch_queue_t contentQueue() {
  // Created once, on the first call, and never freed, so every request shares this one serial
  // queue.
  static dispatch_queue_t* queue =
      new dispatch_queue_t(dispatch_queue_create("com.korvane.platform.sck.content", DISPATCH_QUEUE_SERIAL));
  return *queue;
}

NSErrorRef toError(const NSError& error) { return std::make_shared<NSError>(error); }

SCShareableContentRef readContent(bool excludeDesktopWindows, bool onScreenWindowsOnly) {
  auto content = std::make_shared<SCShareableContent>();
  for (const platform::SimDisplay& d : platform::world().activeDisplays())
    content->displays_.push_back(std::make_shared<SCDisplay>(d.id, d.bounds));
  std::set<int32_t> seen;
  // Displays are read before this lock; the window list is walked under the world's mutex.
  std::lock_guard lock(platform::world().mutex());
  for (const platform::SimWindow& w : platform::world().windows) {
    if ((onScreenWindowsOnly && !w.onScreen) || (excludeDesktopWindows && w.desktopElement)) continue;
    content->windows_.push_back(std::make_shared<SCWindow>(w.number, w.pid));
    // One application per pid, in order of its first kept window: kept windows of pids 7, 7, 9
    // give two applications. An application whose windows are all filtered out is absent.
    if (seen.insert(w.pid).second)
      content->applications_.push_back(std::make_shared<SCRunningApplication>(w.pid, w.owner));
  }
  return content;
}

}  // namespace

NSErrorRef makeSCStreamError(long code, const std::string& description) {
  return std::make_shared<NSError>(NSError{SCStreamErrorDomain, code, description});
}

void SCShareableContent::getShareableContentExcludingDesktopWindows(bool excludeDesktopWindows,
                                                                    bool onScreenWindowsOnly,
                                                                    CompletionHandler completionHandler) {
  dispatch_async(contentQueue(), [=] {
    const CaptureSettings faults = captureSettings();
    // Permission is checked before the faults, so a declined permission wins over contentMissing
    // and contentError.
    if (!CGPreflightScreenCaptureAccess())
      return completionHandler(nullptr,
                               makeSCStreamError(SCStreamErrorUserDeclined,
                                                 "The user declined TCCs for application, window, display capture"));
    // Answers with neither content nor an error.
    if (faults.contentMissing) return completionHandler(nullptr, nullptr);
    if (faults.contentError) return completionHandler(nullptr, toError(*faults.contentError));
    completionHandler(readContent(excludeDesktopWindows, onScreenWindowsOnly), nullptr);
  });
}

void SCContentFilter::initWithDisplay(SCDisplayRef display, std::vector<SCRunningApplicationRef> excludingApplications,
                                      std::vector<SCWindowRef> exceptingWindows) {
  display_ = std::move(display);
  excluded_ = std::move(excludingApplications);
  excepted_ = std::move(exceptingWindows);
}

std::vector<int32_t> SCContentFilter::excludedProcessIDs() const {
  std::vector<int32_t> pids;
  // Null entries are skipped.
  for (const SCRunningApplicationRef& app : excluded_)
    if (app) pids.push_back(app->processID());
  return pids;
}
