/*
 * Display-configuration transactions against the shared world. Begin creates an open
 * DisplayConfig, and each configure call checks its display, and for a mode step the mode, under
 * the world lock before appending a step. Complete applies the steps in order, may pick a new main
 * display, normalises the world and applies the nudge faults. It then notifies each display whose
 * state differs from a snapshot taken before and records the option. The world's configure fault
 * can fail begin, a named step or complete.
 */
#include "CoreGraphics/display_config.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "simulation/recorded_calls.h"
#include "simulation/world.h"
#include "simulation/world_events.h"

namespace platform {

// Steps keep call order; open turns false on cancel or any complete, after which every call on the
// config returns kCGErrorIllegalArgument.
struct DisplayConfig {
  enum class Kind { mirror, mode, origin };
  struct Step {
    Kind kind;
    CGDirectDisplayID display;
    // master is read only by mirror steps, mode only by mode steps, and x and y only by origin
    // steps.
    CGDirectDisplayID master = 0;
    CGDisplayModeRef mode;
    int32_t x = 0, y = 0;
  };
  std::vector<Step> steps;
  bool open = true;
};

namespace {

std::mutex gCompletedM;
// Options of every successful completion in order, guarded by gCompletedM.
std::vector<CGConfigureOption>* gCompleted = new std::vector<CGConfigureOption>();

// The display's mode of this size, pixel size and refresh rate.
std::optional<size_t> modeIndex(const SimDisplay& d, const CGDisplayMode& mode) {
  // All five fields must match; the first match wins.
  for (size_t i = 0; i < d.modes.size(); ++i) {
    const SimMode& m = d.modes[i];
    if (m.width == mode.width && m.height == mode.height && m.pixelWidth == mode.pixelWidth &&
        m.pixelHeight == mode.pixelHeight && m.refreshRate == mode.refreshRate)
      return i;
  }
  return std::nullopt;
}

// The injected error for this step, if the world has one left; the caller holds the lock.
CGError injected(World& w, const char* step) {
  auto& fault = w.faults.configure;
  // times 0 means used up, a positive count is decremented per failure, and a negative count is
  // never decremented, so that step fails every time.
  if (!fault || fault->step != step || fault->times == 0) return kCGErrorSuccess;
  if (fault->times > 0) --fault->times;
  return fault->error;
}

CGError addStep(const CGDisplayConfigRef& config, const char* name, DisplayConfig::Step step) {
  if (!config || !config->open) return kCGErrorIllegalArgument;
  std::lock_guard lock(world().mutex());
  SimDisplay* d = world().find(step.display);
  if (!d || !d->online) return kCGErrorIllegalArgument;
  if (step.kind == DisplayConfig::Kind::mode) {
    if (!step.mode || !modeIndex(*d, *step.mode)) return kCGErrorIllegalArgument;
  }
  // The fault is consulted only after the arguments pass, so a rejected step does not use up a
  // failure.
  if (CGError e = injected(world(), name)) return e;
  config->steps.push_back(std::move(step));
  return kCGErrorSuccess;
}

void applyMirror(World& w, SimDisplay& d, CGDirectDisplayID master) {
  CGDirectDisplayID old = d.mirrorOf;
  d.mirrorOf = master;
  // An old master keeps inMirrorSet only while some display still mirrors it or it mirrors one
  // itself.
  d.inMirrorSet = master != 0;
  if (SimDisplay* m = w.find(master)) {
    m->inMirrorSet = true;
    d.bounds.origin = m->bounds.origin;
  }
  if (SimDisplay* o = w.find(old)) {
    bool stillMirrored = false;
    for (auto& x : w.displays) stillMirrored = stillMirrored || x.mirrorOf == old;
    o->inMirrorSet = stillMirrored || o->mirrorOf != 0;
  }
}

void applyMode(SimDisplay& d, const CGDisplayMode& mode) {
  // A mode the display no longer lists is skipped without error.
  if (std::optional<size_t> i = modeIndex(d, mode)) {
    d.currentMode = *i;
    d.bounds.size = CGSizeMake(d.modes[*i].width, d.modes[*i].height);
  }
}

}  // namespace

std::vector<CGConfigureOption> completedConfigurations() {
  std::lock_guard lock(gCompletedM);
  return *gCompleted;
}

}  // namespace platform

using namespace platform;

CGError CGBeginDisplayConfiguration(CGDisplayConfigRef* config) {
  if (!config) return kCGErrorIllegalArgument;
  std::lock_guard lock(world().mutex());
  // A failed begin leaves *config untouched.
  if (CGError e = injected(world(), "begin")) return e;
  *config = std::make_shared<DisplayConfig>();
  return kCGErrorSuccess;
}

CGError CGConfigureDisplayMirrorOfDisplay(const CGDisplayConfigRef& config, CGDirectDisplayID display,
                                          CGDirectDisplayID master) {
  return addStep(config, "mirror", {DisplayConfig::Kind::mirror, display, master, nullptr});
}

CGError CGConfigureDisplayWithDisplayMode(const CGDisplayConfigRef& config, CGDirectDisplayID display,
                                          const CGDisplayModeRef& mode, const nlohmann::json&) {
  return addStep(config, "mode", {DisplayConfig::Kind::mode, display, 0, mode});
}

CGError CGConfigureDisplayOrigin(const CGDisplayConfigRef& config, CGDirectDisplayID display, int32_t x, int32_t y) {
  return addStep(config, "origin", {DisplayConfig::Kind::origin, display, 0, nullptr, x, y});
}

CGError CGCancelDisplayConfiguration(const CGDisplayConfigRef& config) {
  if (!config || !config->open) return kCGErrorIllegalArgument;
  config->open = false;
  return kCGErrorSuccess;
}

CGError CGCompleteDisplayConfiguration(const CGDisplayConfigRef& config, CGConfigureOption option) {
  if (!config || !config->open) return kCGErrorIllegalArgument;
  std::lock_guard lock(world().mutex());
  World& w = world();
  // A failing complete still closes the config, so its steps are dropped, never applied.
  if (CGError e = injected(w, "complete")) {
    config->open = false;
    return e;
  }
  config->open = false;
  // This copy is what the change flags are measured against; displays added since are skipped
  // below.
  std::map<CGDirectDisplayID, SimDisplay> before;
  for (auto& d : w.displays) before[d.id] = d;
  CGDirectDisplayID oldMain = w.mainDisplay;
  std::vector<CGDirectDisplayID> moved;
  for (const auto& step : config->steps) {
    SimDisplay* d = w.find(step.display);
    if (!d) continue;  // gone since the step was added
    if (step.kind == DisplayConfig::Kind::mirror) applyMirror(w, *d, step.master);
    if (step.kind == DisplayConfig::Kind::mode) applyMode(*d, *step.mode);
    if (step.kind == DisplayConfig::Kind::origin) {
      d->bounds.origin = CGPointMake(step.x, step.y);
      moved.push_back(d->id);
    }
  }
  SimDisplay* main = w.find(w.mainDisplay);
  // A main display moved off (0, 0) hands over to the first online, active, unmirrored display at
  // (0, 0): moving main to (1920, 0) and another display to (0, 0) makes that one main. With no
  // such display the main stays.
  if (main && (main->bounds.origin.x != 0 || main->bounds.origin.y != 0))
    for (auto& d : w.displays)
      if (d.online && d.active && d.mirrorOf == 0 && d.bounds.origin.x == 0 && d.bounds.origin.y == 0) {
        w.mainDisplay = d.id;
        break;
      }
  w.normalise();
  // Nudges come after normalise, so normalising does not undo them; only virtual, non-main
  // displays given an origin in this transaction are nudged.
  for (CGDirectDisplayID id : moved) {
    SimDisplay* d = w.find(id);
    if (d && d->isVirtual && d->id != w.mainDisplay) {
      d->bounds.origin.x += w.faults.nudgeX;
      d->bounds.origin.y += w.faults.nudgeY;
    }
  }
  std::vector<std::pair<CGDirectDisplayID, uint32_t>> changes;
  for (auto& d : w.displays) {
    auto it = before.find(d.id);
    if (it == before.end()) continue;
    const SimDisplay& b = it->second;
    uint32_t flags = 0;
    if (b.bounds.origin.x != d.bounds.origin.x || b.bounds.origin.y != d.bounds.origin.y) flags |= kCGDisplayMovedFlag;
    if (b.currentMode != d.currentMode) flags |= kCGDisplaySetModeFlag;
    if ((d.id == oldMain) != (d.id == w.mainDisplay)) flags |= kCGDisplaySetMainFlag;
    // Switching from one master to another also sets the mirror flag.
    if (b.mirrorOf != d.mirrorOf) flags |= d.mirrorOf ? kCGDisplayMirrorFlag : kCGDisplayUnMirrorFlag;
    // Any change also sets the desktop-shape flag; unchanged displays get no entry.
    if (flags) changes.emplace_back(d.id, flags | kCGDisplayDesktopShapeChangedFlag);
  }
  if (!changes.empty()) w.notify(changes);
  // The configure event fires even when nothing changed.
  worldEventTrigger(w, "configure");
  // Taken while the world lock is still held, so the order is world first, then gCompletedM.
  std::lock_guard completedLock(gCompletedM);
  gCompleted->push_back(option);
  return kCGErrorSuccess;
}
