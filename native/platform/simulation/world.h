// The simulated desktop behind the stand-in: displays, windows, the cursor, preferences, the private
// virtual-display API, faults and delays. One process-wide World, loaded on first use from the
// description file named by KORVANE_WORLD (world_file.h), else the default desktop. Every
// field is guarded by mutex(); code on other threads (a capture renderer) reads under it or through
// the snapshot functions at the end. Changes that macOS would announce go out as display
// reconfiguration notifications from the world's own queue, i.e. from another thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "CoreGraphics/geometry.h"
#include "dispatch/dispatch.h"

namespace platform {

struct SimMode {
  uint32_t width = 0, height = 0;  // points
  uint32_t pixelWidth = 0, pixelHeight = 0;
  double refreshRate = 60.0;
  bool duplicateLowResolution = false;  // listed only with kCGDisplayShowDuplicateLowResolutionModes
};

struct SimDisplay {
  CGDirectDisplayID id = 0;
  CGRect bounds;  // global points
  std::optional<std::array<uint8_t, 16>> uuid;
  uint32_t vendor = 0, model = 0, serial = 0;
  bool builtin = false;
  double rotation = 0;
  bool online = true, active = true;
  CGDirectDisplayID mirrorOf = 0;
  bool inMirrorSet = false;
  std::vector<SimMode> modes;
  std::optional<size_t> currentMode;      // index into modes; none = no current mode
  std::optional<std::string> screenName;  // localized name of its NSScreen; none = no screen names it
  bool isVirtual = false;
};

struct SimWindow {
  int64_t number = 0;
  int32_t pid = 0;
  std::string owner;
  int64_t layer = 0;
  CGRect frame;  // where it covers the screen (hit testing, capture)
  bool onScreen = true;
  bool desktopElement = false;
  bool listed = true;   // false: hit-testable but absent from the window list
  nlohmann::json info;  // its window-list dictionary (kCGWindow* keys)
};

struct ConfigFault {
  std::string step;  // "begin", "mirror", "mode", "origin", "complete"
  int32_t error = kCGErrorCannotComplete;
  int times = -1;  // -1: every time
};

struct Faults {
  bool onlineListFails = false, activeListFails = false, windowListFails = false;
  std::optional<ConfigFault> configure;
  // Private virtual-display API.
  bool descriptorFails = false, windowServerDeclines = false, modeFails = false, settingsFails = false;
  bool applyFails = false, zeroDisplayID = false;
  std::string exceptionAt;  // a selector name, e.g. "applySettings:"
  std::string exceptionName = "NSInvalidArgumentException", exceptionReason;
  bool neverAppear = false, neverVanish = false;
  // After a transaction moves a virtual display, macOS nudges it by this much.
  double nudgeX = 0, nudgeY = 0;
  // A display that keeps moving down by one point every periodMs, or, with periodMs 0, at every
  // reading of a display list, so that no two readings agree however late a reader runs. The main
  // display stays at the origin, so a restless main display moves all the others instead.
  CGDirectDisplayID restlessDisplay = 0;  // 0 = off
  int restlessPeriodMs = 0;
  bool powerAssertionFails = false;
};

struct Delays {
  int appearMs = 150;  // virtual display: applied settings -> online and active
  int vanishMs = 100;  // virtual display: released -> gone
  int notifyMs = 0;    // change -> reconfiguration callbacks
};

struct PrivateAPI {
  std::set<std::string> missingClasses;    // e.g. "CGVirtualDisplayMode"
  std::set<std::string> missingSelectors;  // "Class selector", e.g. "CGVirtualDisplay applySettings:"
  bool optionalSelectors = true;           // setSerialNumber:, setTerminationHandler:, setRotation:
  bool isVirtualSymbol = true;             // CGDisplayIsVirtual can be found
};

// Ids below it are left to physical displays in the default desktop and simple descriptions.
inline constexpr CGDirectDisplayID kFirstVirtualDisplayID = 0x10;
// Displays at once, virtual ones included: past any desktop (macOS lists a few dozen); closeGaps is cubic in it.
inline constexpr size_t kMaxWorldDisplays = 64;

using ReconfigurationCallback = void (*)(CGDirectDisplayID, uint32_t, void*);

class World {
public:
  static World& shared();
  std::mutex& mutex() { return m_; }

  // Guarded by mutex().
  std::vector<SimDisplay> displays;  // in the order of the online list
  CGDirectDisplayID mainDisplay = 0;
  CGDirectDisplayID nextDisplayID = kFirstVirtualDisplayID;
  std::vector<SimWindow> windows;  // front to back
  CGPoint cursor;
  std::map<std::string, nlohmann::json> preferences;  // "domain key" -> value
  PrivateAPI api;
  Faults faults;
  Delays delays;
  nlohmann::json description = nlohmann::json::object();  // the loaded description, all sections

  SimDisplay* find(CGDirectDisplayID id);  // caller holds the lock
  // Keeps the main display at the origin by moving every display by the same amount.
  void normalise();  // caller holds the lock
  // Announces a change of these displays (after delays.notifyMs) on the world queue.
  void notify(std::vector<std::pair<CGDirectDisplayID, uint32_t>> changes);  // caller holds the lock
  // Someone has read a display list: a display restless at every reading moves on.
  void displayListRead();  // caller holds the lock

  void addCallback(ReconfigurationCallback cb, void* user);
  void removeCallback(ReconfigurationCallback cb, void* user);

  // Virtual displays (virtual_display_classes.cpp drives these). createVirtual gives 0 when the world
  // already holds kMaxWorldDisplays: the window server declines another.
  CGDirectDisplayID createVirtual(uint32_t vendor, uint32_t product, uint32_t serial, const std::string& name);
  void applyVirtual(CGDirectDisplayID id, const SimMode& mode);
  void releaseVirtual(CGDirectDisplayID id);

  // Tests: replace everything by a description (the world file's form; an empty object or null =
  // default desktop). Pending appearances and notifications of the old world are dropped;
  // callbacks stay registered unless clearCallbacks. A description that cannot be used
  // (checkWorldDescription) throws nlohmann::json::exception and changes nothing.
  void reset(const nlohmann::json& description, bool clearCallbacks = true);
  // Runs after every reset, under the lock, so other stand-in modules can read their sections.
  // A hook that refers to something shorter-lived than the process is removed before that ends.
  using ResetHook = uint64_t;
  ResetHook onReset(std::function<void(World&)> hook);
  void removeResetHook(ResetHook hook);

  // Tests: returns once every block already handed to the world's queues (its own and the events')
  // has run, so that a test that moved the dispatch clock sees what fell due. The caller does not
  // hold the lock.
  void drainQueues();

  // Tests and renderers: a copy of the state, taken under the lock.
  std::vector<SimDisplay> activeDisplays();
  std::vector<SimWindow> onScreenWindows();
  CGPoint cursorPosition();
  nlohmann::json section(const std::string& name);  // a top-level section of the description, or null

private:
  World();
  void scheduleRestless(uint64_t generation);
  void moveRestless();  // caller holds the lock
  std::mutex m_;
  std::mutex callbacksM_;
  std::vector<std::pair<ReconfigurationCallback, void*>> callbacks_;
  std::map<ResetHook, std::function<void(World&)>> resetHooks_;  // in the order they came
  ResetHook nextResetHook_ = 1;
  dispatch_queue_t queue_;
  uint64_t generation_ = 0;               // bumped by reset: stale timers do nothing
  std::set<CGDirectDisplayID> released_;  // virtual displays released before they appeared
};

inline World& world() { return World::shared(); }

}  // namespace platform
