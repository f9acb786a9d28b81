/*
 * Runs the description's timed display events against the world, one at a time on a private serial
 * dispatch queue. loadWorldEvents keeps the events in a shared Pending record and schedules those
 * waiting for "start". worldEventTrigger schedules those waiting for another trigger. Each
 * scheduled block takes the world's lock and applies its event only if no later load has changed
 * the generation. apply changes one display, may hand the main role to another display, closes the
 * gap an unplugged display leaves, and reports every change through World::notify.
 */
#include "simulation/world_events.h"

#include <algorithm>
#include <string>
#include <vector>

#include "CoreGraphics/display_services.h"
#include "simulation/arrangement_rules.h"
#include "simulation/world.h"
#include "simulation/world_file.h"

namespace platform {

namespace {

using nlohmann::json;

// Guarded by the world's lock, like the world itself.
struct Pending {
  // Each scheduled block captures the generation current when it was scheduled, so a block that
  // falls due after a reload compares unequal and returns without touching the new world.
  uint64_t generation = 0;  // bumped by every load: events of an older world do nothing
  json events = json::array();
  // Parallel to events, one flag per event, so an event whose trigger fires again is not scheduled
  // a second time.
  std::vector<bool> started;
};
Pending& pending() {
  static Pending* p = new Pending();  // the world queue may run it at exit
  return *p;
}

dispatch_queue_t eventQueue() {
  static dispatch_queue_t* q =
      new dispatch_queue_t(dispatch_queue_create("com.korvane.platform.events", DISPATCH_QUEUE_SERIAL));
  return *q;
}

// Applies one event; the caller holds the lock.
void apply(World& w, const json& event) {
  // The display may already be gone, for example unplugged by an earlier event; the event then
  // does nothing and notifies nothing.
  SimDisplay* d = w.find(event.value("display", 0u));
  if (!d) return;
  CGDirectDisplayID id = d->id;
  uint32_t flags = 0;
  if (event.contains("modes")) {  // a new list of modes, as a driver update might bring
    d->modes.clear();
    for (const json& m : event["modes"]) d->modes.push_back(parseMode(m));
    // An index into the old list could point past the end of the new one, so the current mode is
    // dropped unless this same event also names one.
    d->currentMode.reset();
  }
  if (event.contains("mode")) {
    size_t index = event["mode"].get<size_t>();
    // An index outside the list is ignored, so neither the mode nor the size changes and no
    // SetMode flag is reported.
    if (index < d->modes.size()) {
      d->currentMode = index;
      d->bounds.size = CGSizeMake(d->modes[index].width, d->modes[index].height);
      flags |= kCGDisplaySetModeFlag;
    }
  }
  if (event.contains("x") || event.contains("y")) {
    // A missing coordinate keeps its old value, so {"x": 100} moves the display only horizontally.
    d->bounds.origin = CGPointMake(event.value("x", d->bounds.origin.x), event.value("y", d->bounds.origin.y));
    flags |= kCGDisplayMovedFlag;
  }
  if (event.contains("mirrorOf")) {
    d->mirrorOf = event["mirrorOf"].get<CGDirectDisplayID>();
    d->inMirrorSet = d->mirrorOf != 0;
    if (SimDisplay* master = w.find(d->mirrorOf)) {
      master->inMirrorSet = true;
      // A mirror takes its master's origin. In the test, display 3 moved to y 400 reads y 0 once
      // it mirrors display 1.
      d->bounds.origin = master->bounds.origin;
    }
    flags |= d->mirrorOf ? kCGDisplayMirrorFlag : kCGDisplayUnMirrorFlag;
  }
  if (event.contains("active")) {
    d->active = event["active"].get<bool>();
    flags |= d->active ? kCGDisplayEnabledFlag : kCGDisplayDisabledFlag;
  }
  bool unplugged = event.contains("online") && !event["online"].get<bool>();
  if (unplugged) {
    // After this erase, d no longer points into the list, so the remaining steps use only the
    // saved id.
    std::erase_if(w.displays, [id](const SimDisplay& x) { return x.id == id; });
    flags |= kCGDisplayRemoveFlag;
  }
  std::vector<std::pair<CGDirectDisplayID, uint32_t>> changes{{id, flags | kCGDisplayDesktopShapeChangedFlag}};
  SimDisplay* main = w.find(w.mainDisplay);
  // If the main display was just unplugged or disabled, the first display in list order that is
  // online and active becomes main. Unplugging 1 of displays 1, 2 and 3 makes 2 main. If no
  // display qualifies, the main id becomes 0.
  if (!main || !main->active) {
    auto next = std::find_if(w.displays.begin(), w.displays.end(), [](auto& x) { return x.online && x.active; });
    w.mainDisplay = next == w.displays.end() ? 0 : next->id;
    if (w.mainDisplay) changes.emplace_back(w.mainDisplay, kCGDisplaySetMainFlag | kCGDisplayMovedFlag);
  }
  w.normalise();
  if (unplugged) {
    // This runs only after an unplug. In the test, unplugging display 2 (x 1000, width 600) moves
    // display 3 from x 1600 to x 1000, and that move is reported.
    for (CGDirectDisplayID moved : closeGaps(w)) changes.emplace_back(moved, kCGDisplayMovedFlag);
  }
  w.notify(changes);
}

void start(World& w, const char* trigger) {
  Pending& p = pending();
  for (size_t i = 0; i < p.events.size(); ++i) {
    const json& event = p.events[i];
    // Events without "after" wait for "start".
    if (p.started[i] || event.value("after", std::string("start")) != trigger) continue;
    p.started[i] = true;
    uint64_t generation = p.generation;
    int delayMs = std::max(event.value("delayMs", 0), 0);
    // The event is copied into the block because a later load replaces p.events while the block is
    // still waiting. A negative delayMs is clamped to 0.
    dispatch_after(dispatch_time(DISPATCH_TIME_NOW, delayMs * NSEC_PER_MSEC), eventQueue(), [&w, generation, event] {
      std::lock_guard lock(w.mutex());
      if (generation == pending().generation) apply(w, event);
    });
  }
}

}  // namespace

void loadWorldEvents(World& w, const json& description) {
  Pending& p = pending();
  // The generation is bumped before the events are replaced, so every block scheduled by the
  // previous load becomes inert.
  ++p.generation;
  p.events = description.value("events", json::array());
  p.started.assign(p.events.size(), false);
  start(w, "start");
}

void worldEventTrigger(World& w, const char* trigger) { start(w, trigger); }

void drainWorldEvents() {
  // On the serial queue, this empty block runs only after every block already enqueued. Blocks
  // whose dispatch_after time has not yet come are not waited for. Holding the world's lock here
  // would deadlock, because the queued blocks take that lock.
  dispatch_sync(eventQueue(), [] {});
}

}  // namespace platform
