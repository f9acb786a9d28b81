/*
 * Models the private virtual-display classes as objects in which every message first goes through
 * send. send checks the selector against a fixed table filtered by the world's api settings and
 * may raise an injected exception. The descriptor, settings and mode objects only store values.
 * CGVirtualDisplay turns them into world state: initWithDescriptor reserves a display in the
 * world, applySettings hands it the first mode, and the destructor releases it. lookUpClass and
 * dlsymDefault gate class and symbol lookup on the same world settings, and globals keep the last
 * descriptor passed in and a count of live display objects.
 */
#include "CoreGraphics/virtual_display_classes.h"

#include <dlfcn.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "Foundation/foundation.h"
#include "simulation/recorded_calls.h"
#include "simulation/world.h"
#include "stand_in_only.h"

namespace platform {

namespace {

// Every selector each class answers; the optional ones only while the world offers them. Never
// destroyed: a thread may still ask while the process exits.
const std::set<std::string>& kOptionalSelectors =
    *new const std::set<std::string>{"setSerialNumber:", "setTerminationHandler:", "setRotation:"};
// Keyed by class name. responds() denies anything not listed here before it consults the world.
const std::map<std::string, std::set<std::string>>& kSelectors =
    *new const std::map<std::string, std::set<std::string>>{
        {"CGVirtualDisplay", {"initWithDescriptor:", "applySettings:", "displayID"}},
        {"CGVirtualDisplayDescriptor",
         {"init", "setMaxPixelsWide:", "setMaxPixelsHigh:", "setVendorID:", "setProductID:", "setSerialNum:",
          "setName:", "setSizeInMillimeters:", "setRedPrimary:", "setGreenPrimary:", "setBluePrimary:",
          "setWhitePoint:", "setQueue:", "setSerialNumber:", "setTerminationHandler:"}},
        {"CGVirtualDisplaySettings", {"init", "setModes:", "setHiDPI:", "setRotation:"}},
        {"CGVirtualDisplayMode", {"initWithWidth:height:refreshRate:"}},
    };

// A selector answers only if the table lists it, neither its class nor the class-selector pair is
// marked missing, and, for an optional selector, the world offers optional ones. For example,
// "setRotation:" on the settings class is false while optionalSelectors is off.
bool responds(const std::string& cls, const char* selector) {
  auto it = kSelectors.find(cls);
  if (it == kSelectors.end() || !it->second.count(selector)) return false;
  std::lock_guard lock(world().mutex());
  const auto& api = world().api;
  if (api.missingClasses.count(cls) || api.missingSelectors.count(cls + " " + selector)) return false;
  return !kOptionalSelectors.count(selector) || api.optionalSelectors;
}

std::mutex gLastM;
// gLast is heap-allocated and never freed, and every read and write of it holds gLastM.
std::shared_ptr<CGVirtualDisplayDescriptor>* gLast = new std::shared_ptr<CGVirtualDisplayDescriptor>();
// Each CGVirtualDisplay constructor increments this count and each destructor decrements it.
std::atomic<int> gLive{0};

uint32_t CGDisplayIsVirtualStandIn(CGDirectDisplayID id) {
  std::lock_guard lock(world().mutex());
  const SimDisplay* d = world().find(id);
  // Gives 1 only for a known, online display that the world marks virtual; an offline one gives 0.
  return d && d->online && d->isVirtual ? 1 : 0;
}

// Reads one Faults flag through a member pointer under the world lock, so each caller names only
// its own fault.
bool worldFault(bool Faults::*fault) {
  std::lock_guard lock(world().mutex());
  return world().faults.*fault;
}

}  // namespace

bool ObjCClass::instancesRespondToSelector(const char* selector) const { return responds(name_, selector); }

template <typename T>
const ObjCClassOf<T>* lookUpClass(const char* name) {
  // There is one class object per T, made on the first call. A name other than T's own gives null
  // even when a class of that name exists.
  static const ObjCClassOf<T>* cls = new const ObjCClassOf<T>(T::kClassName);  // never destroyed
  if (std::strcmp(name, T::kClassName) != 0) return nullptr;
  std::lock_guard lock(world().mutex());
  // A class the world marks missing gives null, but its object is kept for later calls.
  return world().api.missingClasses.count(name) ? nullptr : cls;
}
template const ObjCClassOf<CGVirtualDisplay>* lookUpClass(const char*);
template const ObjCClassOf<CGVirtualDisplayDescriptor>* lookUpClass(const char*);
template const ObjCClassOf<CGVirtualDisplayMode>* lookUpClass(const char*);
template const ObjCClassOf<CGVirtualDisplaySettings>* lookUpClass(const char*);

// Only CGDisplayIsVirtual depends on the world; every other name goes to dlsym with RTLD_DEFAULT.
void* dlsymDefault(const char* name) {
  if (std::strcmp(name, "CGDisplayIsVirtual") == 0) {
    std::lock_guard lock(world().mutex());
    return world().api.isVirtualSymbol ? reinterpret_cast<void*>(&CGDisplayIsVirtualStandIn) : nullptr;
  }
  return dlsym(RTLD_DEFAULT, name);
}

bool PrivateObject::respondsToSelector(const char* selector) const { return responds(className_, selector); }

// Throws the unrecognized-selector exception for anything responds() denies, then the injected
// exception if the world names this selector. Every init and setter calls send before touching its
// field, so a throw leaves the object unchanged.
void PrivateObject::send(const char* selector) const {
  if (!respondsToSelector(selector))
    throw NSException("NSInvalidArgumentException",
                      std::string("-[") + className_ + " " + selector + "]: unrecognized selector sent to instance");
  std::lock_guard lock(world().mutex());
  const Faults& f = world().faults;
  if (f.exceptionAt == selector) throw NSException(f.exceptionName, f.exceptionReason);
}

std::shared_ptr<CGVirtualDisplayDescriptor> lastVirtualDisplayDescriptor() {
  std::lock_guard lock(gLastM);
  return *gLast;
}

int liveVirtualDisplayObjects() { return gLive.load(); }

}  // namespace platform

using platform::Faults;
using platform::worldFault;

// The descriptorFails fault gives null, and send runs first, so a withheld selector throws
// instead.
std::shared_ptr<CGVirtualDisplayDescriptor> CGVirtualDisplayDescriptor::init() {
  send("init");
  return worldFault(&Faults::descriptorFails) ? nullptr : self<CGVirtualDisplayDescriptor>();
}
void CGVirtualDisplayDescriptor::setName(const std::string& v) { send("setName:"), name = v; }
void CGVirtualDisplayDescriptor::setQueue(const dispatch_queue_t& v) { send("setQueue:"), queue = v; }
void CGVirtualDisplayDescriptor::setRedPrimary(CGPoint v) { send("setRedPrimary:"), redPrimary = v; }
void CGVirtualDisplayDescriptor::setGreenPrimary(CGPoint v) { send("setGreenPrimary:"), greenPrimary = v; }
void CGVirtualDisplayDescriptor::setBluePrimary(CGPoint v) { send("setBluePrimary:"), bluePrimary = v; }
void CGVirtualDisplayDescriptor::setWhitePoint(CGPoint v) { send("setWhitePoint:"), whitePoint = v; }
void CGVirtualDisplayDescriptor::setVendorID(uint32_t v) { send("setVendorID:"), vendorID = v; }
void CGVirtualDisplayDescriptor::setProductID(uint32_t v) { send("setProductID:"), productID = v; }
void CGVirtualDisplayDescriptor::setSerialNum(uint32_t v) { send("setSerialNum:"), serialNum = v; }
// The Set flag tells a value that was set apart from the default, including a set value of 0.
void CGVirtualDisplayDescriptor::setSerialNumber(uint32_t v) {
  send("setSerialNumber:");
  serialNumber = v;
  serialNumberSet = true;
}
void CGVirtualDisplayDescriptor::setTerminationHandler(std::function<void()> v) {
  send("setTerminationHandler:");
  terminationHandler = std::move(v);
  terminationHandlerSet = true;
}
void CGVirtualDisplayDescriptor::setMaxPixelsWide(uint32_t v) { send("setMaxPixelsWide:"), maxPixelsWide = v; }
void CGVirtualDisplayDescriptor::setMaxPixelsHigh(uint32_t v) { send("setMaxPixelsHigh:"), maxPixelsHigh = v; }
void CGVirtualDisplayDescriptor::setSizeInMillimeters(CGSize v) {
  send("setSizeInMillimeters:"), sizeInMillimeters = v;
}

// On the modeFails fault the fields keep their old values and null is returned.
std::shared_ptr<CGVirtualDisplayMode> CGVirtualDisplayMode::initWithWidth(uint32_t w, uint32_t h, double rate) {
  send("initWithWidth:height:refreshRate:");
  if (worldFault(&Faults::modeFails)) return nullptr;
  width = w;
  height = h;
  refreshRate = rate;
  return self<CGVirtualDisplayMode>();
}

std::shared_ptr<CGVirtualDisplaySettings> CGVirtualDisplaySettings::init() {
  send("init");
  return worldFault(&Faults::settingsFails) ? nullptr : self<CGVirtualDisplaySettings>();
}
void CGVirtualDisplaySettings::setModes(const std::vector<std::shared_ptr<CGVirtualDisplayMode>>& v) {
  send("setModes:"), modes = v;
}
void CGVirtualDisplaySettings::setHiDPI(uint32_t v) { send("setHiDPI:"), hiDPI = v; }
void CGVirtualDisplaySettings::setRotation(uint32_t v) { send("setRotation:"), rotation = v; }

// Counting starts at construction, before any init, so an object whose init failed still counts
// until it is destroyed.
CGVirtualDisplay::CGVirtualDisplay() : PrivateObject(kClassName) { ++platform::gLive; }

CGVirtualDisplay::~CGVirtualDisplay() {
  --platform::gLive;
  // A display id of 0 means no world display was created, so nothing is released.
  if (displayID_) platform::world().releaseVirtual(displayID_);
}

std::shared_ptr<CGVirtualDisplay> CGVirtualDisplay::initWithDescriptor(
    const std::shared_ptr<CGVirtualDisplayDescriptor>& descriptor) {
  // The descriptor is kept as the last one even when it is null or init then fails.
  send("initWithDescriptor:");
  {
    std::lock_guard lock(platform::gLastM);
    *platform::gLast = descriptor;
  }
  if (!descriptor || worldFault(&Faults::windowServerDeclines)) return nullptr;
  descriptor_ = descriptor;
  // With the zeroDisplayID fault, init succeeds without creating a world display, so applySettings
  // later skips the world.
  if (!worldFault(&Faults::zeroDisplayID)) {
    displayID_ = platform::world().createVirtual(descriptor->vendorID, descriptor->productID, descriptor->serialNum,
                                                 descriptor->name);
    if (!displayID_) return nullptr;  // no room for another display
  }
  return self<CGVirtualDisplay>();
}

bool CGVirtualDisplay::applySettings(const std::shared_ptr<CGVirtualDisplaySettings>& settings) {
  send("applySettings:");
  // Only the first mode is used. An empty list, a null first mode or the applyFails fault gives
  // false.
  if (!settings || settings->modes.empty() || !settings->modes[0] || worldFault(&Faults::applyFails)) return false;
  const auto& mode = *settings->modes[0];
  // HiDPI doubles the pixel size, so 1920x1080 points become 3840x2160 pixels.
  uint32_t scale = settings->hiDPI ? 2 : 1;
  platform::SimMode sim{mode.width, mode.height, mode.width * scale, mode.height * scale, mode.refreshRate, false};
  // Pixel sizes above the descriptor's maxima are refused: 3840 fits a maximum of 3840, and 3841
  // does not. Without a descriptor, because init never succeeded, the call also fails.
  if (!descriptor_ || sim.pixelWidth > descriptor_->maxPixelsWide || sim.pixelHeight > descriptor_->maxPixelsHigh)
    return false;
  if (displayID_) platform::world().applyVirtual(displayID_, sim);
  // applied_ is set even when there is no world display to update.
  applied_ = true;
  return true;
}

uint32_t CGVirtualDisplay::displayID() {
  send("displayID");
  return displayID_;
}
