/*
 * Handles a create request from start to finish. It checks the arguments, then refuses if the
 * private API is missing, if kMaxOurDisplays displays already exist, or if the arrangement is
 * still moving. Otherwise it makes a virtual display, records it in gOurs, gSerials and gAwake,
 * and waits for it to appear. It plans an origin against the snapshot taken before creation,
 * configures the origin (and the mode if needed) in one transaction, and verifies the placement
 * over repeated passes. Every failure after the display exists goes through abandon before the
 * error is answered.
 */
#include "create_command.h"

#include <chrono>
#include <memory>
#include <string>

#include "VDVirtualDisplay.h"
#include "command_arguments.h"
#include "keep_awake.h"
#include "our_displays.h"
#include "placement.h"
#include "reply_values.h"
#include "reply_writer.h"
#include "serve.h"
#include "utf8.h"
#include "wait_loop.h"

namespace {

// One message answers every argument failure, whichever argument was at fault.
const char kArgsMessage[] =
    "create 要 width（320–8192）、height（240–8192）；name 是不超过 100 字的字符串；"
    "hidpi、keepAwake 是 true / false";
// Used when name is absent, null or an empty string.
const char kDefaultName[] = "Korvane 工作屏";
const char kQuitMessage[] = "要退出了，没建完";
constexpr size_t kMaxNameLength = 100;  // UTF-16 code units, as the platform counts a name
// The new arrangement must come out right within this time, read at this interval.
constexpr auto kVerifyTime = std::chrono::seconds(3);
// Seconds passed to pump on each pass, so about 30 passes fit in kVerifyTime.
constexpr double kVerifyInterval = 0.1;

// Three clean passes in a row within 3 s; on failure the reason of the last failed pass.
bool verifyPlacement(const PlacementCheck& check, const char*& reason) {
  auto deadline = std::chrono::steady_clock::now() + kVerifyTime;
  VerificationTally tally;
  bool verified = false;
  // A quit ends the loop with verified still false, so createScreen answers the quit message
  // rather than a placement fault.
  while (!verified && std::chrono::steady_clock::now() < deadline && !gQuit) {
    pump(kVerifyInterval);
    DisplayLayout current;
    // A layout that cannot be read counts as a failed pass with its own reason instead of being
    // skipped; record returns true once the run of clean passes is complete.
    verified =
        tally.record(readLayout(current) ? placementFault(check, current, CGMainDisplayID()) : "读不到显示器列表");
  }
  // Copied out whether or not verification succeeded.
  reason = tally.reason;
  return verified;
}

}  // namespace

// The order matters. The display must be gone before restoreLayout reads the current layout,
// because restoreLayout gives up unless the current display count equals the snapshot minus the
// excluded id.
void abandon(uint32_t displayID, const DisplayLayout& before) {
  removeOurs(displayID);
  waitUntil([displayID] { return displayGone(displayID); });
  restoreLayout(before, {displayID});
}

// Replies exactly once per call, through fail or reply; each early return follows its own answer.
void createScreen(const JSONValue& requestID, const JSONValue& request) {
  int64_t width = 0, height = 0;
  const JSONValue* name = member(request, "name");
  const JSONValue* hidpiArg = member(request, "hidpi");
  const JSONValue* awakeArg = member(request, "keepAwake");
  // Name may be absent, null, or a string of at most kMaxNameLength UTF-16 units. For example, 99
  // ASCII letters plus one emoji is 101 units and is refused.
  if (!integerArg(member(request, "width"), VDVirtualDisplay::kMinWidth, VDVirtualDisplay::kMaxSide, &width) ||
      !integerArg(member(request, "height"), VDVirtualDisplay::kMinHeight, VDVirtualDisplay::kMaxSide, &height) ||
      (name && !name->is_null() &&
       !(name->is_string() && utf16Length(name->get_ref<const std::string&>()) <= kMaxNameLength)) ||
      !optionalBoolean(hidpiArg) || !optionalBoolean(awakeArg)) {
    fail(requestID, "INVALID_ARGS", kArgsMessage);
    return;
  }
  // Defaults to false for an absent or null value.
  bool hidpi = hidpiArg && hidpiArg->is_boolean() && hidpiArg->get<bool>();
  // Defaults to true when absent or not a boolean (null included); otherwise the given value.
  bool keepAwake = !(awakeArg && awakeArg->is_boolean()) || awakeArg->get<bool>();
  std::string displayName = name && name->is_string() && !name->get_ref<const std::string&>().empty()
                                ? name->get<std::string>()
                                : kDefaultName;

  if (!VDVirtualDisplay::isAPIAvailable()) {
    fail(requestID, "API_UNAVAILABLE", "这台 Mac 的系统建不了虚拟屏（没有 CGVirtualDisplay）");
    return;
  }
  // Checked before anything is made, so a refused request leaves no display behind.
  if (gOurs.size() >= kMaxOurDisplays) {
    fail(requestID, "CREATE_FAILED", "已经建了 4 块屏");
    return;
  }
  DisplayLayout before;
  // The snapshot in before is the reference for placement, for the restore on failure, and for
  // verification.
  if (!stableLayout(before)) {
    fail(requestID, "TOPOLOGY_CHANGED", "显示器排列还在变，等它稳定了再试");
    return;
  }
  // Passed into the placement check; each pass reads the current main display alongside it.
  CGDirectDisplayID mainBefore = CGMainDisplayID();
  // The lowest serial not in use, so a destroyed display's serial is given out again.
  uint32_t serial = firstFreeSerial();

  uint32_t displayID = 0;
  {
    // The scope limits the local handle to this block; afterwards the display is reached through
    // gOurs by id.
    auto display = VDVirtualDisplay::initWithSerialNumber(serial);
    NSErrorRef error;
    if (!display->createWithWidth(width, height, hidpi, displayName, &error)) {
      long code = error ? error->code : 0;
      // A bad resolution is the caller's fault and answers INVALID_ARGS with the class's own text;
      // other codes answer CREATE_FAILED.
      const char* kind = code == VDErrorAPIUnavailable  ? "API_UNAVAILABLE"
                         : code == VDErrorBadResolution ? "INVALID_ARGS"
                                                        : "CREATE_FAILED";
      fail(requestID, kind,
           error && !error->localizedDescription.empty() ? error->localizedDescription : "建不了虚拟屏");
      return;
    }
    displayID = display->displayID();
    // Registered before the appearance wait, so abandon and shutdown can find and remove it from
    // here on.
    gOurs[displayID] = display;
    gSerials[displayID] = serial;
    if (keepAwake) gAwake.insert(displayID);
  }
  // Brings the keep-awake state in line with gAwake right after the new id was added.
  updateAwake();

  // Every failure from here on takes the new display down again before it answers.
  auto abandonAndFail = [&](const char* code, const std::string& message) {
    abandon(displayID, before);
    fail(requestID, code, message);
  };
  // Polls until the display appears or a quit is seen; a false result means the wait timed out.
  bool shown = waitUntil([displayID] { return gQuit || displayAppeared(displayID); });
  if (!shown || gQuit) {
    abandon(displayID, before);  // a quit during it still turns the answer into the quit message
    if (gQuit) fail(requestID, "CREATE_FAILED", kQuitMessage);
    else fail(requestID, "TIMEOUT", "虚拟屏 4 秒内没有出现");
    return;
  }
  DisplayLayout settled;
  stableLayout(settled);  // only lets the arrangement settle; `before` stays the reference

  PlannedOrigin origin;
  // Planned against before, which lacks the new display, so the new display goes beside the
  // outermost existing one.
  if (!planOrigin(before, dockOnRight(), width, origin)) {
    abandonAndFail("TOPOLOGY_CHANGED", "找不到可以靠着放的显示器");
    return;
  }
  // Used as a left shift on the pixel size: an 800×600 HiDPI request wants a 1600×1200 pixel mode.
  int shift = hidpi ? 1 : 0;
  CGError err;
  // If the display already shows the wanted mode, only origins are configured; otherwise the
  // matching mode is set in the same transaction.
  if (hasMode(displayID, static_cast<uint64_t>(width), static_cast<uint64_t>(height), shift)) {
    err = configure(before, displayID, origin.x, origin.y, nullptr);
  } else {
    CGDisplayModeRef mode = copyMode(displayID, width, height, shift);
    if (!mode) {
      abandonAndFail("CREATE_FAILED", "系统没给虚拟屏要的分辨率");
      return;
    }
    err = configure(before, displayID, origin.x, origin.y, mode);
    // copyMode hands back a retained mode, released here once configure has used it.
    CGDisplayModeRelease(mode);
  }
  if (err != kCGErrorSuccess) {
    abandonAndFail("TOPOLOGY_CHANGED", "排不了显示器（CGError " + std::to_string(err) + "）");
    return;
  }

  // Bundles what each verification pass compares against; the lambda captures by value so it can
  // recheck the mode on every pass.
  PlacementCheck check{
      &before, mainBefore, displayID, origin, width, height, [=] { return hasMode(displayID, width, height, shift); }};
  const char* reason = nullptr;
  if (!verifyPlacement(check, reason)) {
    abandon(displayID, before);
    // Checked again because verifyPlacement also stops on a quit, and then the quit message wins
    // over the placement reason.
    if (gQuit) fail(requestID, "CREATE_FAILED", kQuitMessage);
    else fail(requestID, "TOPOLOGY_CHANGED", std::string("显示器排列不对，已撤掉虚拟屏：") + reason);
    return;
  }
  JSONValue data = JSONValue::object();
  data["displayId"] = displayID;
  // Bounds are read from the system after verification, not taken from the planned origin.
  data["bounds"] = boundsJSON(CGDisplayBounds(displayID));
  data["scale"] = scaleOf(displayID);
  reply(requestID, data);
}
