/*
 * Removes created displays and puts the rest of the arrangement back. A snapshot is read before
 * removal, the displays are removed through removeOurs, the code waits until each is gone, and
 * only then restores the snapshot minus the removed ids. destroyScreen does this for one id it
 * owns, and shutdownAndExit does it for all of them before exiting with status 0.
 */
#include "destroy_command.h"

#include <cstdlib>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "command_arguments.h"
#include "display_layout.h"
#include "our_displays.h"
#include "reply_writer.h"
#include "serve.h"
#include "wait_loop.h"

void destroyScreen(const JSONValue& requestID, const JSONValue& request) {
  int64_t value = 0;
  // Accepts 1 through 4294967295; 0, negatives and larger values are INVALID_ARGS.
  if (!integerArg(member(request, "displayId"), 1, std::numeric_limits<CGDirectDisplayID>::max(), &value)) {
    fail(requestID, "INVALID_ARGS", "destroy 要 displayId");
    return;
  }
  uint32_t displayID = static_cast<uint32_t>(value);
  if (gOurs.count(displayID) == 0) {
    fail(requestID, "NOT_FOUND", "显示器 " + std::to_string(displayID) + " 不是这里建的");
    return;
  }
  DisplayLayout saved;
  bool haveSaved = readLayout(saved);
  removeOurs(displayID);
  // On timeout the display is already dropped from our records, so a second destroy answers
  // NOT_FOUND, and no restore is attempted.
  if (!waitUntil([displayID] { return displayGone(displayID); })) {
    fail(requestID, "TIMEOUT", "虚拟屏 4 秒内没有撤掉");
    return;
  }
  if (haveSaved) restoreLayout(saved, {displayID});
  JSONValue data = JSONValue::object();
  data["displayId"] = displayID;
  reply(requestID, data);
}

void shutdownAndExit() {
  std::vector<uint32_t> ids;
  for (const auto& [id, display] : gOurs) ids.push_back(id);
  // With nothing to remove it exits before reading any display list.
  if (ids.empty()) std::exit(0);
  DisplayLayout saved;
  bool haveSaved = readLayout(saved);
  for (uint32_t id : ids) removeOurs(id);
  // The wait's result is ignored; restoreLayout itself gives up if the display count no longer
  // matches the snapshot.
  waitUntil([&ids] {
    for (uint32_t id : ids) {
      if (!displayGone(id)) return false;
    }
    return true;
  });
  if (haveSaved) restoreLayout(saved, std::set<uint32_t>(ids.begin(), ids.end()));
  std::exit(0);
}
