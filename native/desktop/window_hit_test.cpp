/*
 * Answers "windowAt" after checking x, y and skip. It lists the on-screen, non-desktop windows
 * whose bounds contain the point, front to back, up to 24. It then asks for the topmost window
 * number at that point and steps down past windows whose owner's executable lies under the skip
 * directory. Window dictionaries are read through field, which gives defaults for missing keys.
 * ownedBy decides "ours" for both the hit list and the walk.
 */
#include "window_hit_test.h"

#include <cmath>
#include <limits>

#include "CoreGraphics/display_services.h"
#include "CoreGraphics/window_list.h"
#include "Foundation/process_info.h"
#include "command_arguments.h"
#include "reply_values.h"
#include "reply_writer.h"
#include "stand_in_only.h"
#include "utf8.h"

namespace {

// The one message for every argument failure.
const char kArgsMessage[] = "windowAt 要 x、y（数字）；skip 是目录";
// Caps the hit list.
constexpr size_t kMaxHits = 24;
// Caps the top walk.
constexpr int kMaxStepsDown = 32;
// Just below 2^63 (about 9.22e18), so that the cast to int64 cannot overflow.
constexpr double kInt64Bound = 9.2e18;

// A window dictionary's value, or `fallback` when the key is missing.
JSONValue field(const JSONValue& window, const char* key, JSONValue fallback) {
  // A window that is not an object always gives the fallback.
  const JSONValue* value = window.is_object() ? member(window, key) : nullptr;
  return value ? *value : fallback;
}

// A dictionary number read as an integer; 0 for anything else.
int64_t integerOf(const JSONValue& value) {
  if (!value.is_number()) return 0;
  double d = value.get<double>();
  // Truncates toward zero; for example, 3.9 gives 3. NaN, infinities and magnitudes of 9.2e18 or
  // more give 0.
  return std::isfinite(d) && std::fabs(d) < kInt64Bound ? static_cast<int64_t>(d) : 0;
}

int32_t pidOf(const JSONValue& value) { return static_cast<int32_t>(integerOf(value)); }

std::optional<std::string> skipDirectory(const JSONValue* skip) {
  // A missing, non-string or empty skip means no directory, so no window is ours.
  if (!skip || !skip->is_string() || skip->get_ref<const std::string&>().empty()) return std::nullopt;
  std::string dir = NSStringByResolvingSymlinksInPath(skip->get<std::string>());
  // The trailing slash makes the match a whole-path prefix: "/opt/t" becomes "/opt/t/", so
  // "/opt/tools/x" does not match.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir;
}

bool badArguments(const JSONValue* x, const JSONValue* y, const JSONValue* skip) {
  // The reader keeps booleans apart from numbers, so is_number() already refuses them.
  if (!x || !x->is_number() || !y || !y->is_number()) return true;
  if (!std::isfinite(x->get<double>()) || !std::isfinite(y->get<double>())) return true;
  // skip may be missing, null or a string; any other type is refused.
  return skip && !skip->is_null() && !skip->is_string();
}

JSONValue hitsAt(CGPoint point, const std::optional<std::string>& skipDir) {
  JSONValue hits = JSONValue::array();
  // Only on-screen windows are listed and desktop elements are left out; the list runs front to
  // back.
  auto windows = CGWindowListCopyWindowInfo(kCGWindowListOptionOnScreenOnly | kCGWindowListExcludeDesktopElements,
                                            kCGNullWindowID);
  if (!windows) return hits;
  for (const JSONValue& window : *windows) {
    CGRect bounds;
    // A window without readable bounds is never a hit, although the top walk may still report it.
    if (!CGRectMakeWithDictionaryRepresentation(field(window, kCGWindowBounds, nullptr), &bounds)) continue;
    if (!CGRectContainsPoint(bounds, point)) continue;
    int32_t pid = pidOf(field(window, kCGWindowOwnerPID, 0));
    // Dictionary values are copied as given. Only pid is narrowed, because ownedBy needs it as an
    // integer.
    hits.push_back({{"id", field(window, kCGWindowNumber, 0)},
                    {"pid", pid},
                    {"owner", field(window, kCGWindowOwnerName, "")},
                    {"layer", field(window, kCGWindowLayer, 0)},
                    {"alpha", field(window, kCGWindowAlpha, 1)},
                    {"bounds", boundsJSON(bounds)},
                    {"ours", ownedBy(pid, skipDir)}});
    if (hits.size() == kMaxHits) break;  // later windows are not looked at
  }
  return hits;
}

JSONValue ownerJSON(const WindowOwner& owner, bool ours) {
  return {{"pid", owner.pid}, {"owner", owner.owner}, {"layer", owner.layer}, {"ours", ours}};
}

}  // namespace

std::optional<WindowOwner> windowOwner(int64_t number) {
  // 0, negative numbers and numbers beyond CGWindowID have no owner. This is how the walk ends
  // when no window is left below.
  if (number < 1 || number > std::numeric_limits<CGWindowID>::max()) return std::nullopt;
  // The list starts at that window, and the loop keeps only the entry whose number matches.
  auto windows = CGWindowListCopyWindowInfo(kCGWindowListOptionIncludingWindow, static_cast<CGWindowID>(number));
  if (!windows) return std::nullopt;
  for (const JSONValue& window : *windows) {
    if (integerOf(field(window, kCGWindowNumber, 0)) != number) continue;
    return WindowOwner{field(window, kCGWindowOwnerPID, 0), field(window, kCGWindowOwnerName, ""),
                       field(window, kCGWindowLayer, 0)};
  }
  return std::nullopt;
}

bool ownedBy(int32_t pid, const std::optional<std::string>& skipDir) {
  // pids below 1 are never ours.
  if (pid < 1 || !skipDir) return false;
  char path[PROC_PIDPATHINFO_MAXSIZE];
  int length = proc_pidpath(pid, path, sizeof path);
  if (length <= 0) return false;
  std::string executable(path, static_cast<size_t>(length));
  // An executable path that is not UTF-8 is never ours.
  if (!isValidUTF8(executable)) return false;
  return NSStringByResolvingSymlinksInPath(executable).starts_with(*skipDir);
}

void windowAt(const JSONValue& requestID, const JSONValue& request) {
  const JSONValue* x = member(request, "x");
  const JSONValue* y = member(request, "y");
  const JSONValue* skip = member(request, "skip");
  if (badArguments(x, y, skip)) {
    fail(requestID, "INVALID_ARGS", kArgsMessage);
    return;
  }
  CGPoint point{x->get<double>(), y->get<double>()};
  std::optional<std::string> skipDir = skipDirectory(skip);
  JSONValue hits = hitsAt(point, skipDir);

  // AppKit's screen coordinates grow upward from the bottom of the main display.
  CGPoint appKitPoint{point.x, CGDisplayBounds(CGMainDisplayID()).size.height - point.y};
  // Passing 0 as the window to search below asks for the topmost window at the point.
  int64_t n = NSWindow::windowNumberAtPoint(appKitPoint, 0);
  std::optional<WindowOwner> owner = windowOwner(n);
  // Steps down while the current window has an owner and that owner is ours. After 32 steps it
  // stops even on one of ours; for example, with 40 windows that are ours, the walk ends at window
  // 33. When no window is left below, windowOwner gives none and the loop ends.
  for (int steps = 0; owner && ownedBy(pidOf(owner->pid), skipDir);) {
    n = NSWindow::windowNumberAtPoint(appKitPoint, n);
    owner = windowOwner(n);
    if (++steps == kMaxStepsDown) break;
  }
  // A negative window number is reported as 0.
  JSONValue data = {{"top", n < 0 ? 0 : n}, {"hits", std::move(hits)}};
  // "ours" is tested again: it is true only when the walk stopped at the step cap.
  if (owner && n > 0) data["topOwner"] = ownerJSON(*owner, ownedBy(pidOf(owner->pid), skipDir));
  reply(requestID, data);
}
