#include "simulation/world_file.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "simulation/world.h"
#include "simulation/world_events.h"

namespace platform {

using nlohmann::json;

namespace {

// nlohmann json's exception ids for a value of the wrong type and for any other bad value.
constexpr int kTypeErrorId = 302, kOtherErrorId = 501;
// A restless display named without a period moves this often.
constexpr int kRestlessPeriodMs = 50;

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

std::optional<std::array<uint8_t, 16>> parseUUID(const json& value, CGDirectDisplayID id) {
  if (value.is_null()) return std::nullopt;
  std::array<uint8_t, 16> bytes{};
  if (!value.is_string()) {  // absent: one made from the id, after a fixed version-4 prefix
    bytes = {0x5D, 0x1A, 0x00, 0x00, 0, 0, 0x40, 0, 0x80};
    for (int i = 0; i < 4; ++i) bytes[12 + i] = uint8_t(id >> (24 - 8 * i));
    return bytes;
  }
  std::string hex;
  for (char c : value.get<std::string>())
    if (c != '-') hex += c;
  if (hex.size() != 32 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    throw json::other_error::create(kOtherErrorId, "uuid needs 32 hex digits", &value);
  for (size_t i = 0; i < 16; ++i) bytes[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
  return bytes;
}

SimDisplay parseDisplay(const json& j) {
  SimDisplay d;
  d.id = j.at("id").get<uint32_t>();
  for (auto& m : j.value("modes", json::array())) d.modes.push_back(parseMode(m));
  json current = j.contains("currentMode") ? j["currentMode"] : json(d.modes.empty() ? json() : json(0));
  if (!current.is_null()) d.currentMode = current.get<size_t>();
  if (d.currentMode && *d.currentMode >= d.modes.size()) d.currentMode.reset();
  json b = j.value("bounds", json::object());
  double w = d.currentMode ? d.modes[*d.currentMode].width : 0, h = d.currentMode ? d.modes[*d.currentMode].height : 0;
  d.bounds = CGRectMake(b.value("x", 0.0), b.value("y", 0.0), b.value("width", w), b.value("height", h));
  d.uuid = parseUUID(j.contains("uuid") ? j["uuid"] : json(false), d.id);
  d.vendor = j.value("vendor", 0x610u);
  d.model = j.value("model", 0xA000u + d.id);
  d.serial = j.value("serial", 0u);
  d.builtin = j.value("builtin", false);
  d.rotation = j.value("rotation", 0.0);
  d.online = j.value("online", true);
  d.active = j.value("active", true);
  d.mirrorOf = j.value("mirrorOf", 0u);
  d.inMirrorSet = j.value("inMirrorSet", d.mirrorOf != 0);
  d.isVirtual = j.value("virtual", false);
  if (!j.contains("name")) d.screenName = d.builtin ? "Built-in Display" : "Display " + std::to_string(d.id);
  else if (!j["name"].is_null()) d.screenName = j["name"].get<std::string>();
  return d;
}

SimWindow parseWindow(const json& j) {
  SimWindow w;
  w.number = j.at("number").get<int64_t>();
  w.pid = j.value("pid", 0);
  w.owner = j.value("owner", "");
  w.layer = j.value("layer", int64_t(0));
  json b = j.value("bounds", json::object());
  w.frame = CGRectMake(b.value("x", 0.0), b.value("y", 0.0), b.value("width", 0.0), b.value("height", 0.0));
  w.onScreen = j.value("onScreen", true);
  w.desktopElement = j.value("desktop", false);
  w.listed = j.value("listed", true);
  w.info = {{"kCGWindowNumber", w.number},
            {"kCGWindowOwnerPID", w.pid},
            {"kCGWindowLayer", w.layer},
            {"kCGWindowAlpha", j.value("alpha", 1.0)},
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
  json overrides = j.value("info", json::object());
  for (auto& [key, value] : overrides.items()) {
    if (value.is_null()) w.info.erase(key);
    else w.info[key] = value;
  }
  return w;
}

void loadFaults(Faults& f, const json& j) {
  f = Faults{};
  f.onlineListFails = j.value("onlineList", false);
  f.activeListFails = j.value("activeList", false);
  f.windowListFails = j.value("windowList", false);
  if (j.contains("configure"))
    f.configure = ConfigFault{j["configure"].value("step", "complete"),
                              j["configure"].value("error", kCGErrorCannotComplete), j["configure"].value("times", -1)};
  f.descriptorFails = j.value("descriptor", false);
  f.windowServerDeclines = j.value("windowServerDeclines", false);
  f.modeFails = j.value("mode", false);
  f.settingsFails = j.value("settings", false);
  f.applyFails = j.value("applySettings", false);
  f.zeroDisplayID = j.value("zeroDisplayID", false);
  json ex = j.value("exception", json::object());
  f.exceptionAt = ex.value("at", "");
  f.exceptionName = ex.value("name", f.exceptionName);
  f.exceptionReason = ex.value("reason", "");
  f.neverAppear = j.value("neverAppear", false);
  f.neverVanish = j.value("neverVanish", false);
  f.nudgeX = j.value("nudge", json::object()).value("x", 0.0);
  f.nudgeY = j.value("nudge", json::object()).value("y", 0.0);
  f.restlessDisplay = j.value("restless", json::object()).value("display", 0u);
  f.restlessPeriodMs = j.value("restless", json::object()).value("periodMs", kRestlessPeriodMs);
  f.powerAssertionFails = j.value("powerAssertion", false);
}

// Events are applied long after the load, on the world's queue, where a wrongly typed value would
// end the program; every value is read here once, as apply() will read it, so such a file is
// refused while it is loaded.
void checkEvents(const json& description) {
  if (!description.contains("events")) return;
  const json& events = description["events"];
  if (!events.is_array()) throw json::type_error::create(kTypeErrorId, "events must be an array", &events);
  for (const json& e : events) {
    if (!e.is_object()) throw json::type_error::create(kTypeErrorId, "an event must be an object", &e);
    std::string after = e.value("after", std::string("start"));
    if (after != "start" && after != "appear" && after != "configure")
      throw json::other_error::create(kOtherErrorId, "event after must be start, appear or configure", &e);
    (void)e.value("delayMs", 0);
    (void)e.value("display", 0u);
    (void)e.value("x", 0.0);
    (void)e.value("y", 0.0);
    if (e.contains("modes")) {
      if (!e["modes"].is_array()) throw json::type_error::create(kTypeErrorId, "event modes must be an array", &e);
      for (const json& m : e["modes"]) parseMode(m);
    }
    if (e.contains("mode")) (void)e["mode"].get<size_t>();
    if (e.contains("mirrorOf")) (void)e["mirrorOf"].get<CGDirectDisplayID>();
    if (e.contains("active")) (void)e["active"].get<bool>();
    if (e.contains("online")) (void)e["online"].get<bool>();
  }
}

}  // namespace

SimMode parseMode(const json& m) {
  SimMode mode;
  mode.width = m.at("width").get<uint32_t>();
  mode.height = m.at("height").get<uint32_t>();
  mode.pixelWidth = m.value("pixelWidth", mode.width);
  mode.pixelHeight = m.value("pixelHeight", mode.height);
  mode.refreshRate = m.value("refreshRate", mode.refreshRate);
  mode.duplicateLowResolution = m.value("duplicate", false);
  return mode;
}

json readWorldFile() {
  const char* path = std::getenv(kWorldVariable);
  if (!path || !*path) return json::object();
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  json description = json::parse(text.str(), nullptr, false, true);
  if (!in || !description.is_object()) {
    std::fprintf(stderr, "platform: cannot use the world file %s; using the default desktop\n", path);
    return json::object();
  }
  return description;
}

void loadWorldDescription(World& w, const json& desc) {
  if (desc.is_object()) checkEvents(desc);
  w.description = desc.is_object() ? desc : json::object();
  const json& d = w.description;
  w.displays.clear();
  w.mainDisplay = 0;
  json displays = d.contains("displays") ? d["displays"] : json::parse(kDefaultDisplays);
  for (auto& j : displays) {
    w.displays.push_back(parseDisplay(j));
    if (j.value("main", false)) w.mainDisplay = w.displays.back().id;
  }
  if (!w.mainDisplay)
    for (auto& x : w.displays)
      if (x.online && x.active && !w.mainDisplay) w.mainDisplay = x.id;
  w.normalise();
  w.nextDisplayID = d.value("nextDisplayId", kFirstVirtualDisplayID);
  for (auto& x : w.displays) w.nextDisplayID = std::max(w.nextDisplayID, x.id + 1);
  w.windows.clear();
  for (auto& j : d.contains("windows") ? d["windows"] : json::parse(kDefaultWindows))
    w.windows.push_back(parseWindow(j));
  json cursor = d.value("cursor", json{{"x", 720}, {"y", 450}});  // the middle of the default display
  w.cursor = CGPointMake(cursor.value("x", 0.0), cursor.value("y", 0.0));
  w.preferences.clear();
  w.preferences["com.apple.dock orientation"] = "bottom";
  if (d.contains("dock")) w.preferences["com.apple.dock orientation"] = d["dock"].value("orientation", json());
  json preferences = d.value("preferences", json::object());
  for (auto& [domain, keys] : preferences.items())
    for (auto& [key, value] : keys.items()) w.preferences[domain + " " + key] = value;
  json api = d.value("privateApi", json::object());
  w.api = PrivateAPI{};
  for (auto& c : api.value("missingClasses", json::array())) w.api.missingClasses.insert(c.get<std::string>());
  for (auto& s : api.value("missingSelectors", json::array())) w.api.missingSelectors.insert(s.get<std::string>());
  w.api.optionalSelectors = api.value("optionalSelectors", true);
  w.api.isVirtualSymbol = api.value("isVirtualSymbol", true);
  loadFaults(w.faults, d.value("faults", json::object()));
  json delays = d.value("delays", json::object());
  const Delays defaults;
  w.delays = Delays{delays.value("appearMs", defaults.appearMs), delays.value("vanishMs", defaults.vanishMs),
                    delays.value("notifyMs", defaults.notifyMs)};
  loadWorldEvents(w, d);
}

}  // namespace platform
