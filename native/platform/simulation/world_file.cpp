/*
 * Turns a JSON world description into the world's state. parseDescription reads and range-checks
 * every section into a Loaded value: displays, windows, cursor, preferences, private API, faults
 * and delays. It also checks the events and capture sections that are read later. The refuse
 * helpers throw json exceptions before anything is assigned. loadWorldDescription moves the Loaded
 * value into the World, normalises it and starts its events. checkWorldDescription runs the same
 * parse and discards the result, and readWorldFile uses it to turn any unusable file into the
 * empty object. Built-in JSON strings supply the displays and windows when those sections are
 * absent.
 */
#include "simulation/world_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include "simulation/capture_sections.h"
#include "simulation/description_values.h"
#include "simulation/world.h"
#include "simulation/world_events.h"

namespace platform {

using nlohmann::json;

namespace {

// A restless display named without a period moves this often.
constexpr int kRestlessPeriodMs = 50;
// These limits are int64_t so that the checked ranges can span the whole unsigned range, up to
// 4294967295, which the tests' messages show.
constexpr int64_t kMaxDisplayID = std::numeric_limits<CGDirectDisplayID>::max();
constexpr int64_t kMaxIndex = std::numeric_limits<uint32_t>::max();  // of a mode in a display's list
// The upper bound for "times". The lower bound of -1 is passed where times is read.
constexpr int64_t kMaxTimes = std::numeric_limits<int>::max();       // a configure fault; -1: every time

// One built-in HiDPI display, with the low-resolution duplicate of its native size.
const char* const kDefaultDisplays = R"([
  {"id": 1, "name": "Built-in Retina Display", "builtin": true, "vendor": 1552, "model": 41022, "serial": 0,
   "uuid": "37D8832A-2D66-02CA-B9F7-8F30A301B230", "main": true,
   "modes": [
     {"width": 1440, "height": 900, "pixelWidth": 2880, "pixelHeight": 1800, "refreshRate": 60},
     {"width": 1440, "height": 900, "pixelWidth": 1440, "pixelHeight": 900, "refreshRate": 60, "duplicate": true},
     {"width": 1280, "height": 800, "pixelWidth": 2560, "pixelHeight": 1600, "refreshRate": 60},
     {"width": 1680, "height": 1050, "pixelWidth": 3360, "pixelHeight": 2100, "refreshRate": 60},
     {"width": 1024, "height": 640, "pixelWidth": 2048, "pixelHeight": 1280, "refreshRate": 60}],
   "currentMode": 0}
])";

// The default windows: menu bar, Dock, two application windows and the desktop element. Their
// bounds fit the default display's 1440 by 900 size.
const char* const kDefaultWindows = R"([
  {"number": 2, "pid": 301, "owner": "Window Server", "name": "Menubar", "layer": 24,
   "bounds": {"x": 0, "y": 0, "width": 1440, "height": 24}},
  {"number": 3, "pid": 302, "owner": "Dock", "name": "Dock", "layer": 20,
   "bounds": {"x": 0, "y": 830, "width": 1440, "height": 70}},
  {"number": 41, "pid": 402, "owner": "Terminal", "name": "zsh", "layer": 0,
   "bounds": {"x": 100, "y": 100, "width": 800, "height": 500}},
  {"number": 40, "pid": 401, "owner": "Finder", "name": "Downloads", "layer": 0,
   "bounds": {"x": 300, "y": 200, "width": 700, "height": 450}},
  {"number": 1, "pid": 302, "owner": "Dock", "name": "Desktop", "layer": -2147483624, "desktop": true,
   "bounds": {"x": 0, "y": 0, "width": 1440, "height": 900}}
])";

// The UUID of a display whose description gives none: the id after a fixed version-4 prefix.
std::array<uint8_t, 16> uuidOfId(CGDirectDisplayID id) {
  // The bytes not listed are zero-initialised. The loop below writes the id into bytes 12 to 15,
  // most significant first, so id 2 gives bytes 12 to 15 = 0, 0, 0, 2.
  std::array<uint8_t, 16> bytes = {0x5D, 0x1A, 0x00, 0x00, 0, 0, 0x40, 0, 0x80};
  for (int i = 0; i < 4; ++i) bytes[12 + i] = uint8_t(id >> (24 - 8 * i));
  return bytes;
}

std::optional<std::array<uint8_t, 16>> parseUUID(const json& value) {
  // An explicit null means the display has no UUID, unlike an absent key, which gives uuidOfId.
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) refuseType(value, "uuid must be a string or null");
  std::array<uint8_t, 16> bytes{};
  std::string hex;
  for (char c : value.get<std::string>())
    if (c != '-') hex += c;
  if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    refuseValue(value, "uuid needs 32 hex digits");
  // Two hex digits per byte, in order. For example, "0A" gives 10.
  for (size_t i = 0; i < 16; ++i) bytes[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

// A position of the world: within kMaxCoordinate of the origin.
double coordinate(const json& object, const char* key, double fallback) {
  return numberAt(object, key, fallback, -kMaxCoordinate, kMaxCoordinate);
}

SimDisplay parseDisplay(const json& j) {
  if (!j.is_object()) refuseType(j, "a display must be an object");
  SimDisplay d;
  // 0 names no display.
  d.id = static_cast<CGDirectDisplayID>(checkedInteger(j.at("id"), "id", 1, kMaxDisplayID));
  for (auto& m : arrayAt(j, "modes")) d.modes.push_back(parseMode(m));
  // With no "currentMode" key, the first mode is current, or none if the list is empty. An
  // explicit null also means none.
  json current = j.contains("currentMode") ? j["currentMode"] : json(d.modes.empty() ? json() : json(0));
  if (!current.is_null()) d.currentMode = checkedInteger(current, "currentMode", 0, kMaxIndex);
  // An index past the end of the mode list is dropped rather than refused, so the display then has
  // no current mode.
  if (d.currentMode && *d.currentMode >= d.modes.size()) d.currentMode.reset();
  json b = objectAt(j, "bounds");
  // Without "bounds" sizes, the current mode gives the size. For example, mode 800 by 600 gives
  // bounds 800 by 600.
  double w = d.currentMode ? d.modes[*d.currentMode].width : 0, h = d.currentMode ? d.modes[*d.currentMode].height : 0;
  // A size written in the file is that of a real display; one without a mode or a size has none.
  d.bounds = CGRectMake(coordinate(b, "x", 0), coordinate(b, "y", 0), numberAt(b, "width", w, 1, kMaxDisplaySide),
                        numberAt(b, "height", h, 1, kMaxDisplaySide));
  d.uuid = j.contains("uuid") ? parseUUID(j["uuid"]) : uuidOfId(d.id);
  d.vendor = integerAt(j, "vendor", 0x610u);
  // The default model differs per display: id 2 gives 0xA002.
  d.model = integerAt(j, "model", 0xA000u + d.id);
  d.serial = integerAt(j, "serial", 0u);
  d.builtin = j.value("builtin", false);
  d.rotation = j.value("rotation", 0.0);
  d.online = j.value("online", true);
  d.active = j.value("active", true);
  d.mirrorOf = integerAt(j, "mirrorOf", CGDirectDisplayID{0});
  // A mirror is in a mirror set unless the description says otherwise.
  d.inMirrorSet = j.value("inMirrorSet", d.mirrorOf != 0);
  d.isVirtual = j.value("virtual", false);
  // An absent name gets a default, for example "Display 3". An explicit null leaves screenName
  // unset.
  if (!j.contains("name")) d.screenName = d.builtin ? "Built-in Display" : "Display " + std::to_string(d.id);
  else if (!j["name"].is_null()) d.screenName = j["name"].get<std::string>();
  return d;
}

SimWindow parseWindow(const json& j) {
  if (!j.is_object()) refuseType(j, "a window must be an object");
  SimWindow w;
  // Window numbers may be any int64_t, negative included.
  w.number = checkedInteger(j.at("number"), "number", std::numeric_limits<int64_t>::min(),
                            std::numeric_limits<int64_t>::max());
  w.pid = integerAt(j, "pid", int32_t{0});
  w.owner = j.value("owner", "");
  w.layer = integerAt(j, "layer", int64_t{0});
  json b = objectAt(j, "bounds");
  const double unbounded = std::numeric_limits<double>::infinity();
  // The origin is unchecked apart from type: json::value throws a type_error for a non-number.
  // Sizes must be at least 0, with no upper bound.
  w.frame = CGRectMake(b.value("x", 0.0), b.value("y", 0.0), numberAt(b, "width", 0, 0, unbounded),
                       numberAt(b, "height", 0, 0, unbounded));
  w.onScreen = j.value("onScreen", true);
  w.desktopElement = j.value("desktop", false);
  w.listed = j.value("listed", true);
  // Builds the window-list dictionary with the CGWindowList key names. The bounds and layer here
  // are those just parsed.
  w.info = {{"kCGWindowNumber", w.number},
            {"kCGWindowOwnerPID", w.pid},
            {"kCGWindowLayer", w.layer},
            {"kCGWindowAlpha", numberAt(j, "alpha", 1, 0, 1)},
            {"kCGWindowIsOnscreen", w.onScreen},
            {"kCGWindowSharingState", 1},
            {"kCGWindowStoreType", 1},
            {"kCGWindowBounds",
             {{"X", w.frame.origin.x},
              {"Y", w.frame.origin.y},
              {"Width", w.frame.size.width},
              {"Height", w.frame.size.height}}}};
  if (j.contains("owner")) w.info["kCGWindowOwnerName"] = w.owner;
  if (j.contains("name")) w.info["kCGWindowName"] = j["name"];
  // Raw overrides: a key with null is removed, any other value replaces what was made above.
  const json overrides = objectAt(j, "info");
  for (auto& [key, value] : overrides.items()) {
    // A null override removes a generated key, for example "kCGWindowName": null.
    if (value.is_null()) w.info.erase(key);
    else w.info[key] = value;
  }
  return w;
}

Faults parseFaults(const json& j) {
  Faults f;
  f.onlineListFails = j.value("onlineList", false);
  f.activeListFails = j.value("activeList", false);
  f.windowListFails = j.value("windowList", false);
  if (j.contains("configure")) {
    const json c = objectAt(j, "configure");
    // A configure fault without a step fails at "complete". Its default error is
    // kCGErrorCannotComplete, and its default times of -1 means every time.
    const std::string step = c.value("step", "complete");
    if (step != "begin" && step != "mirror" && step != "mode" && step != "origin" && step != "complete")
      refuseValue(c, "configure step must be begin, mirror, mode, origin or complete");
    f.configure = ConfigFault{step, integerAt(c, "error", CGError{kCGErrorCannotComplete}),
                              integerAt(c, "times", -1, -1, kMaxTimes)};
  }
  f.descriptorFails = j.value("descriptor", false);
  f.windowServerDeclines = j.value("windowServerDeclines", false);
  f.modeFails = j.value("mode", false);
  f.settingsFails = j.value("settings", false);
  f.applyFails = j.value("applySettings", false);
  f.zeroDisplayID = j.value("zeroDisplayID", false);
  const json ex = objectAt(j, "exception");
  f.exceptionAt = ex.value("at", "");
  // An absent exception name keeps Faults' default name.
  f.exceptionName = ex.value("name", f.exceptionName);
  f.exceptionReason = ex.value("reason", "");
  f.neverAppear = j.value("neverAppear", false);
  f.neverVanish = j.value("neverVanish", false);
  const json nudge = objectAt(j, "nudge");
  f.nudgeX = coordinate(nudge, "x", 0);
  f.nudgeY = coordinate(nudge, "y", 0);
  const json restless = objectAt(j, "restless");
  // The fallback 0 turns restless moves off. An explicit 0 is outside the range and refused, as
  // the tests check.
  f.restlessDisplay = integerAt(restless, "display", CGDirectDisplayID{0}, 1, kMaxDisplayID);  // absent: off
  f.restlessPeriodMs = integerAt(restless, "periodMs", kRestlessPeriodMs, 0, kMaxDelayMs);
  f.powerAssertionFails = j.value("powerAssertion", false);
  return f;
}

// Events are applied long after the load, on the world's queue, where a wrongly typed value would
// end the program; every value is read here once, as apply() will read it, so such a file is
// refused while it is loaded.
void checkEvents(const json& description) {
  // A missing "events" key gives an empty list. A non-array is refused by arrayAt.
  for (const json& e : arrayAt(description, "events")) {
    if (!e.is_object()) refuseType(e, "an event must be an object");
    std::string after = e.value("after", std::string("start"));
    if (after != "start" && after != "appear" && after != "configure")
      refuseValue(e, "event after must be start, appear or configure");
    (void)integerAt(e, "delayMs", 0, 0, kMaxDelayMs);
    (void)integerAt(e, "display", CGDirectDisplayID{0}, 1, kMaxDisplayID);
    (void)coordinate(e, "x", 0);
    (void)coordinate(e, "y", 0);
    for (const json& m : arrayAt(e, "modes")) parseMode(m);
    (void)integerAt(e, "mode", uint32_t{0}, 0, kMaxIndex);
    (void)integerAt(e, "mirrorOf", CGDirectDisplayID{0});
    // get<bool> throws a type_error for any non-boolean, 0 included.
    if (e.contains("active")) (void)e["active"].get<bool>();
    if (e.contains("online")) (void)e["online"].get<bool>();
  }
}

// Everything a description sets in the world, read whole before any of it is used.
struct Loaded {
  // The fields mirror those of World that loadWorldDescription assigns. Building them here first
  // means a throw leaves the world as it was.
  std::vector<SimDisplay> displays;
  CGDirectDisplayID mainDisplay = 0;
  // The first id that newly created displays may take. It is raised past the described ids in
  // parseDescription.
  CGDirectDisplayID nextDisplayID = kFirstVirtualDisplayID;
  std::vector<SimWindow> windows;
  CGPoint cursor;
  std::map<std::string, json> preferences;
  PrivateAPI api;
  Faults faults;
  Delays delays;
};

// Null, like an empty object, describes nothing: the default desktop.
json described(const json& description) {
  // Callers can pass a parsed empty file or a default json value alike.
  if (description.is_null()) return json::object();
  if (!description.is_object()) refuseType(description, "a world description must be an object");
  return description;
}

Loaded parseDescription(const json& d) {
  Loaded w;
  // The count check is on the raw array, before parseDisplay runs on any entry.
  json displays = d.contains("displays") ? arrayAt(d, "displays") : json::parse(kDefaultDisplays);
  // Counted first, so that a file of thousands is refused before any of it is read.
  if (displays.size() > kMaxWorldDisplays)
    refuseValue(displays, "displays must list at most " + std::to_string(kMaxWorldDisplays) + ", not " +
                              std::to_string(displays.size()));
  std::set<CGDirectDisplayID> ids;
  for (auto& j : displays) {
    w.displays.push_back(parseDisplay(j));
    // One id names one display: the lookup by id would hide the second.
    if (!ids.insert(w.displays.back().id).second)
      refuseValue(j, "two displays have id " + std::to_string(w.displays.back().id));
    // If several displays say "main": true, the last one wins.
    if (j.value("main", false)) w.mainDisplay = w.displays.back().id;
  }
  if (!w.mainDisplay)
    for (auto& x : w.displays)
      if (x.online && x.active && !w.mainDisplay) w.mainDisplay = x.id;
  w.nextDisplayID = integerAt(d, "nextDisplayId", kFirstVirtualDisplayID, 1, kMaxDisplayID);
  // Past the described displays where there is room; new ids skip those in use either way.
  for (auto& x : w.displays)
    if (x.id < kMaxDisplayID) w.nextDisplayID = std::max(w.nextDisplayID, x.id + 1);
  for (auto& j : d.contains("windows") ? arrayAt(d, "windows") : json::parse(kDefaultWindows))
    w.windows.push_back(parseWindow(j));
  // A "cursor" object missing "x" or "y" gets 0 for that coordinate, not the default middle.
  json cursor = d.value("cursor", json{{"x", 720}, {"y", 450}});  // the middle of the default display
  w.cursor = CGPointMake(cursor.value("x", 0.0), cursor.value("y", 0.0));
  w.preferences["com.apple.dock orientation"] = "bottom";
  // A "dock" section without "orientation" stores null, not "bottom".
  if (d.contains("dock")) w.preferences["com.apple.dock orientation"] = d["dock"].value("orientation", json());
  // Domains of keys; a value may be any JSON, as a preference can hold any property list.
  const json preferences = objectAt(d, "preferences");
  for (auto& [domain, keys] : preferences.items()) {
    if (!keys.is_object()) refuseType(keys, "a preference domain must be an object");
    // Preferences are keyed as domain, a space, then key, the same form as "com.apple.dock
    // orientation" above.
    for (auto& [key, value] : keys.items()) w.preferences[domain + " " + key] = value;
  }
  json api = objectAt(d, "privateApi");
  for (auto& c : arrayAt(api, "missingClasses")) w.api.missingClasses.insert(c.get<std::string>());
  for (auto& s : arrayAt(api, "missingSelectors")) w.api.missingSelectors.insert(s.get<std::string>());
  w.api.optionalSelectors = api.value("optionalSelectors", true);
  w.api.isVirtualSymbol = api.value("isVirtualSymbol", true);
  w.faults = parseFaults(objectAt(d, "faults"));
  json delays = objectAt(d, "delays");
  const Delays defaults;
  // Every delay shares the range 0 to kMaxDelayMs. Absent keys keep Delays' defaults.
  auto delay = [&](const char* key, int fallback) { return integerAt(delays, key, fallback, 0, kMaxDelayMs); };
  w.delays = Delays{delay("appearMs", defaults.appearMs), delay("vanishMs", defaults.vanishMs),
                    delay("notifyMs", defaults.notifyMs)};
  // Read later, by the world's events and by the capture services: checked now.
  checkEvents(d);
  (void)readCaptureSections(d);
  return w;
}

}  // namespace

SimMode parseMode(const json& m) {
  if (!m.is_object()) refuseType(m, "a mode must be an object");
  // Pixel sides default to the point sides, so {"width": 800, "height": 600} is an 800 by 600 mode
  // with one pixel per point.
  auto side = [&](const char* key, uint32_t fallback) { return integerAt(m, key, fallback, 1, kMaxDisplaySide); };
  SimMode mode;
  mode.width = static_cast<uint32_t>(checkedInteger(m.at("width"), "width", 1, kMaxDisplaySide));
  mode.height = static_cast<uint32_t>(checkedInteger(m.at("height"), "height", 1, kMaxDisplaySide));
  mode.pixelWidth = side("pixelWidth", mode.width);
  mode.pixelHeight = side("pixelHeight", mode.height);
  // The fallback is SimMode's own default refresh rate.
  mode.refreshRate = numberAt(m, "refreshRate", mode.refreshRate, 0, kMaxRefreshRate);
  mode.duplicateLowResolution = m.value("duplicate", false);
  return mode;
}

// The same parse as loading, with the result discarded, so it throws for exactly what
// loadWorldDescription would refuse.
void checkWorldDescription(const json& description) { (void)parseDescription(described(description)); }

json readWorldFile() {
  const char* path = std::getenv(kWorldVariable);
  // Both an unset and an empty variable mean the default desktop.
  if (!path || !*path) return json::object();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, a parse error returns a discarded value rather than throwing, and it
  // fails the is_object test below. The last argument lets the file contain comments.
  json description = json::parse(text.str(), nullptr, false, true);
  // !in also catches a file that could not be opened. Its empty text has already failed to parse.
  if (!in || !description.is_object()) {
    std::fprintf(stderr, "platform: cannot use the world file %s; using the default desktop\n", path);
    return json::object();
  }
  try {
    // Only json::exception is caught, which is what the refuse helpers and nlohmann's own type
    // checks throw.
    checkWorldDescription(description);
  } catch (const json::exception& e) {
    std::fprintf(stderr, "platform: bad world description in %s (%s); using the default desktop\n", path, e.what());
    return json::object();
  }
  return description;
}

void loadWorldDescription(World& w, const json& desc) {
  const json d = described(desc);
  // Parsed completely before the first assignment, so a throw leaves every part of the world
  // unchanged.
  Loaded loaded = parseDescription(d);
  // Kept whole, unknown sections included, for modules that read their own sections after a reset.
  w.description = d;
  w.displays = std::move(loaded.displays);
  w.mainDisplay = loaded.mainDisplay;
  // Runs once displays and main are in place and before the events start, so events see a
  // normalised layout.
  w.normalise();
  w.nextDisplayID = loaded.nextDisplayID;
  w.windows = std::move(loaded.windows);
  w.cursor = loaded.cursor;
  w.preferences = std::move(loaded.preferences);
  w.api = std::move(loaded.api);
  w.faults = std::move(loaded.faults);
  w.delays = loaded.delays;
  // Called last, reading the stored description. This bumps the event generation, so blocks from
  // the previous world no longer apply.
  loadWorldEvents(w, w.description);
}

}  // namespace platform
