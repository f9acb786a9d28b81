/*
 * Holds the simulated desktop under one mutex and changes it through timers on a serial world
 * queue. Virtual displays appear and vanish, and restless displays move, after their delays, and
 * each change is then announced to the registered reconfiguration callbacks. Every delayed block
 * captures the generation current when it was scheduled and does nothing if reset has bumped it
 * since, so a reset drops the old world's pending work. Callbacks sit under their own mutex and
 * are called from a copy, with neither lock held.
 */
#include "simulation/world.h"

#include <algorithm>
#include <cstdio>

#include "CoreGraphics/display_services.h"
#include "simulation/arrangement_rules.h"
#include "simulation/world_events.h"
#include "simulation/world_file.h"

namespace platform {

namespace {
// The CoreGraphics change flags, by shorter names.
constexpr uint32_t kBegin = kCGDisplayBeginConfigurationFlag, kMoved = kCGDisplayMovedFlag,
                   kSetMain = kCGDisplaySetMainFlag, kAdd = kCGDisplayAddFlag, kRemove = kCGDisplayRemoveFlag;
constexpr uint32_t kEnabled = kCGDisplayEnabledFlag, kDisabled = kCGDisplayDisabledFlag,
                   kShapeChanged = kCGDisplayDesktopShapeChangedFlag;

// A negative delay counts as 0; e.g. 150 gives 150000000 ns from now.
dispatch_time_t afterMs(int ms) { return dispatch_time(DISPATCH_TIME_NOW, int64_t(std::max(ms, 0)) * NSEC_PER_MSEC); }
}  // namespace

World& World::shared() {
  // Never deleted, so blocks on the world queue that captured this stay valid.
  static World* w = new World();  // lives as long as the process: the world queue may still run
  return *w;
}

World::World() : queue_(dispatch_queue_create("com.korvane.platform.world", DISPATCH_QUEUE_SERIAL)) {
  std::lock_guard lock(m_);
  try {
    loadWorldDescription(*this, readWorldFile());
  } catch (const nlohmann::json::exception& e) {
    // A description that throws while loading is reported on stderr and replaced by an empty
    // object, the default desktop.
    std::fprintf(stderr, "platform: bad world description (%s); using the default desktop\n", e.what());
    loadWorldDescription(*this, nlohmann::json::object());
  }
  scheduleRestless(generation_);
}

SimDisplay* World::find(CGDirectDisplayID id) {
  for (auto& d : displays)
    if (d.id == id) return &d;
  return nullptr;
}

void World::normalise() {
  SimDisplay* main = find(mainDisplay);
  // Nothing moves when there is no main display or it already sits at the origin.
  if (!main || (main->bounds.origin.x == 0 && main->bounds.origin.y == 0)) return;
  // E.g. a main display at (100, -50) shifts every display by (-100, 50), keeping their relative
  // placement.
  CGPoint shift{-main->bounds.origin.x, -main->bounds.origin.y};
  for (auto& d : displays) {
    d.bounds.origin.x += shift.x;
    d.bounds.origin.y += shift.y;
  }
}

void World::notify(std::vector<std::pair<CGDirectDisplayID, uint32_t>> changes) {
  uint64_t generation = generation_;
  dispatch_after(afterMs(delays.notifyMs), queue_, [this, generation, changes] {
    {
      std::lock_guard lock(m_);
      // A reset since scheduling drops the announcement.
      if (generation != generation_) return;
    }
    std::vector<std::pair<ReconfigurationCallback, void*>> targets;
    {
      std::lock_guard lock(callbacksM_);
      // Copied so the callbacks run with neither mutex held and can add or remove callbacks
      // themselves.
      targets = callbacks_;
    }
    // As on macOS: one round announcing the change, one round after it with what changed.
    for (auto& [id, flags] : changes)
      for (auto& [cb, user] : targets) cb(id, kBegin, user);
    for (auto& [id, flags] : changes)
      for (auto& [cb, user] : targets) cb(id, flags, user);
  });
}

void World::addCallback(ReconfigurationCallback cb, void* user) {
  std::lock_guard lock(callbacksM_);
  callbacks_.emplace_back(cb, user);
}

void World::removeCallback(ReconfigurationCallback cb, void* user) {
  std::lock_guard lock(callbacksM_);
  std::erase(callbacks_, std::make_pair(cb, user));
}

CGDirectDisplayID World::createVirtual(uint32_t vendor, uint32_t product, uint32_t serial, const std::string& name) {
  std::lock_guard lock(m_);
  if (displays.size() >= kMaxWorldDisplays) return 0;
  // The loop below skips 0 and any id in use. Ids start at kFirstVirtualDisplayID and rise with
  // each creation.
  SimDisplay d;
  // Never 0, which names no display, nor an id in use: a few displays cannot fill the id space.
  do d.id = nextDisplayID++;
  while (d.id == 0 || find(d.id));
  d.online = d.active = false;
  d.vendor = vendor;
  d.model = product;
  d.serial = serial;
  d.screenName = name;
  d.isVirtual = true;
  // "KVDS", the version-4 nibble and the id in the last four bytes: unique among virtual displays.
  std::array<uint8_t, 16> uuid{0x4B, 0x56, 0x44, 0x53};
  // The id is stored big-endian in bytes 12 to 15, e.g. 0x11 gives 00 00 00 11.
  for (int i = 0; i < 4; ++i) uuid[12 + i] = uint8_t(d.id >> (24 - 8 * i));
  uuid[6] = 0x40;
  d.uuid = uuid;
  displays.push_back(d);
  return d.id;
}

void World::applyVirtual(CGDirectDisplayID id, const SimMode& mode) {
  std::lock_guard lock(m_);
  SimDisplay* d = find(id);
  if (!d || d->online) return;
  // Only a display not yet online takes settings, and its single mode replaces any earlier one;
  // with neverAppear it never comes online.
  d->modes = {mode};
  if (faults.neverAppear) return;
  uint64_t generation = generation_;
  dispatch_after(afterMs(delays.appearMs), queue_, [this, generation, id] {
    std::lock_guard lock(m_);
    SimDisplay* d = find(id);
    if (generation != generation_ || !d || d->online) return;  // released before it appeared
    double right = 0;
    // E.g. online displays spanning x 0 to 1440 and 1440 to 3360 place the new one at x 3360 with
    // its top at 0; mirrors are skipped.
    for (auto& other : displays)
      if (other.online && other.active && other.mirrorOf == 0)
        right = std::max(right, other.bounds.origin.x + other.bounds.size.width);
    d->currentMode = 0;
    d->bounds = CGRectMake(right, 0, d->modes[0].width, d->modes[0].height);
    d->online = d->active = true;
    notify({{id, kAdd | kEnabled | kShapeChanged}});
    worldEventTrigger(*this, "appear");
  });
}

void World::releaseVirtual(CGDirectDisplayID id) {
  std::lock_guard lock(m_);
  SimDisplay* d = find(id);
  if (!d) return;
  if (!d->online) {
    // A display that never came online leaves at once, with no notification, since none announced
    // it.
    std::erase_if(displays, [id](const SimDisplay& x) { return x.id == id; });
    return;
  }
  if (faults.neverVanish) return;
  uint64_t generation = generation_;
  dispatch_after(afterMs(delays.vanishMs), queue_, [this, generation, id] {
    std::lock_guard lock(m_);
    if (generation != generation_ || !find(id)) return;
    std::erase_if(displays, [id](const SimDisplay& x) { return x.id == id; });
    std::vector<std::pair<CGDirectDisplayID, uint32_t>> changes{{id, kRemove | kDisabled | kShapeChanged}};
    // If it was main, the first remaining online active display becomes main and everything shifts
    // to put it at the origin; with none left, mainDisplay is 0.
    if (mainDisplay == id) {
      auto next = std::find_if(displays.begin(), displays.end(), [](auto& x) { return x.online && x.active; });
      mainDisplay = next == displays.end() ? 0 : next->id;
      if (mainDisplay) changes.emplace_back(mainDisplay, kSetMain | kMoved);
      normalise();
    }
    // Each display closeGaps reports as moved is announced with kMoved in the same batch.
    for (CGDirectDisplayID moved : closeGaps(*this)) changes.emplace_back(moved, kMoved);
    notify(changes);
  });
}

void World::reset(const nlohmann::json& desc, bool clearCallbacks) {
  // Checked before locking or changing anything, so a throw leaves the old world and its timers
  // running.
  checkWorldDescription(desc);  // one that cannot be used leaves the world as it is
  {
    std::lock_guard lock(m_);
    // The bump makes every pending timer of the old world return without acting.
    ++generation_;
    loadWorldDescription(*this, desc);
    for (auto& [id, hook] : resetHooks_) hook(*this);
    scheduleRestless(generation_);
  }
  if (clearCallbacks) {
    std::lock_guard lock(callbacksM_);
    callbacks_.clear();
  }
}

void World::drainQueues() {
  // The serial queue runs blocks in order, so this empty block returns only after every earlier
  // one has run.
  dispatch_sync(queue_, [] {});
  drainWorldEvents();
}

World::ResetHook World::onReset(std::function<void(World&)> hook) {
  std::lock_guard lock(m_);
  ResetHook id = nextResetHook_++;
  resetHooks_.emplace(id, std::move(hook));
  return id;
}

void World::removeResetHook(ResetHook hook) {
  std::lock_guard lock(m_);
  resetHooks_.erase(hook);
}

void World::displayListRead() {
  // With a period set, the timer moves the display instead; here only the per-reading mode moves
  // it.
  if (faults.restlessDisplay && faults.restlessPeriodMs == 0) moveRestless();
}

void World::moveRestless() {
  if (SimDisplay* d = find(faults.restlessDisplay)) {
    // Always onward: a display that swung back and forth could read the same twice.
    d->bounds.origin.y += 1;
    normalise();
    notify({{d->id, kMoved}});
  }
}

void World::scheduleRestless(uint64_t generation) {
  if (!faults.restlessDisplay || faults.restlessPeriodMs <= 0) return;
  dispatch_after(afterMs(faults.restlessPeriodMs), queue_, [this, generation] {
    std::lock_guard lock(m_);
    if (generation != generation_) return;
    moveRestless();
    // Reschedules itself each period until a reset changes the generation; e.g. a period of 500
    // moves the display down one point every half second.
    scheduleRestless(generation);
  });
}

std::vector<SimDisplay> World::activeDisplays() {
  std::lock_guard lock(m_);
  std::vector<SimDisplay> out;
  for (auto& d : displays)
    if (d.online && d.active) out.push_back(d);
  return out;
}

std::vector<SimWindow> World::onScreenWindows() {
  std::lock_guard lock(m_);
  std::vector<SimWindow> out;
  for (auto& w : windows)
    if (w.onScreen) out.push_back(w);
  return out;
}

CGPoint World::cursorPosition() {
  std::lock_guard lock(m_);
  return cursor;
}

nlohmann::json World::section(const std::string& name) {
  std::lock_guard lock(m_);
  auto it = description.find(name);
  // An absent section gives a null json value.
  return it == description.end() ? nlohmann::json() : *it;
}

}  // namespace platform
