/*
 * Answers the "ping" and "displays" requests and turns display reconfiguration callbacks into a
 * debounced "displays-changed" event. Each callback hops onto the main queue, bumps a generation
 * counter there and schedules a check 300 ms later. A check emits only if no newer callback has
 * bumped the counter since, so a burst of callbacks ends in a single event. The counter is touched
 * only from blocks on the main queue.
 */
#include "status_commands.h"

#include <cstdint>

#include "dispatch/dispatch.h"
#include "display_layout.h"
#include "reply_values.h"
#include "reply_writer.h"
#include "serve.h"

namespace {
// Read and written only inside main-queue blocks, so the callback's own thread never touches it.
uint64_t gChangeGeneration = 0;
constexpr int64_t kEventDelay = 300 * NSEC_PER_MSEC;
constexpr int kProtocolVersion = 1;
}  // namespace

void displaysReconfigured(CGDirectDisplayID, CGDisplayChangeSummaryFlags, void*) {
  dispatch_async(dispatch_get_main_queue(), [] {
    uint64_t generation = ++gChangeGeneration;
    // Example: callbacks at 0 and 100 ms give generations 1 and 2. At 300 ms the check for 1 sees
    // 2 and stays silent; at 400 ms the check for 2 emits.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, kEventDelay), dispatch_get_main_queue(), [generation] {
      if (gChangeGeneration == generation) emit(JSONValue{{"event", "displays-changed"}});
    });
  });
}

void handlePing(const JSONValue& id) {
  reply(id, JSONValue{{"version", kProtocolVersion}, {"api", VDVirtualDisplay::isAPIAvailable()}});
}

void handleDisplays(const JSONValue& id) {
  CGDirectDisplayID ids[kMaxDisplays];
  CGDisplayCount count = 0;
  // A failed query answers with an empty list rather than an error.
  if (CGGetActiveDisplayList(kMaxDisplays, ids, &count) != kCGErrorSuccess) count = 0;
  JSONValue list = JSONValue::array();
  for (CGDisplayCount i = 0; i < count; ++i) {
    CGDirectDisplayID display = ids[i];
    list.push_back(JSONValue{{"id", display},
                             {"bounds", boundsJSON(CGDisplayBounds(display))},
                             {"main", CGDisplayIsMain(display) != 0},
                             {"virtual", VDVirtualDisplay::isVirtualDisplay(display)},
                             {"ours", gOurs.count(display) > 0},
                             {"scale", scaleOf(display)}});
  }
  reply(id, list);
}
