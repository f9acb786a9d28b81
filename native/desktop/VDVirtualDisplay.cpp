/*
 * Creates and removes one virtual display through private CoreGraphics classes looked up by name
 * at run time, and lists the online displays as JSON. createWithWidth checks the thread, an
 * existing display, the API and the size, then runs construct in an autorelease pool, turning an
 * NSException into an error; construct stores the display and its sizes only after every step
 * succeeds, and destroy clears them. Failures return false with an NSError described from
 * kDescriptions, written only when the caller passes a pointer.
 */
#include "VDVirtualDisplay.h"

#include <map>
#include <vector>

#include "CoreGraphics/display_services.h"
#include "CoreGraphics/virtual_display_classes.h"
#include "dispatch/dispatch.h"
#include "stand_in_only.h"

const char* const VDVirtualDisplayErrorDomain = "com.korvane.desktop.VirtualDisplay";

namespace {

using platform::lookUpClass;

// Written into each descriptor and matched again by isVirtualDisplay's fallback, so the pair
// identifies displays made here.
constexpr uint32_t kVendorID = 505;
constexpr uint32_t kProductID = 0x5644;
constexpr uint32_t kVirtualModel = 0x76697274;  // 'virt'
constexpr uint64_t kMaxPixelArea = 33554432;    // 2^25
constexpr double kRefreshRate = 60.0;
// Pixel densities that make the reported physical size plausible, and millimetres per inch.
constexpr double kPixelsPerInch = 110.0;
// Double the density for HiDPI, so a display's reported size in millimetres matches its logical
// size either way.
constexpr double kHiDPIPixelsPerInch = 220.0;
constexpr double kMillimetresPerInch = 25.4;
constexpr uint32_t kMaxListedDisplays = 64;

// Indexed by VDVirtualDisplayErrorCode.
const char* const kDescriptions[] = {
    "",
    "Create the virtual display on the main thread.",
    "A virtual display already exists. Restore physical displays and remove it before changing its resolution.",
    "The private CGVirtualDisplay API is unavailable on this macOS version.",
    "Choose a desktop resolution of at least 320 × 240 and no more than 32 million physical pixels.",
    "macOS could not allocate a virtual-display descriptor.",
    "WindowServer declined the virtual display. It may need an unlocked graphical login session.",
    "macOS could not allocate the virtual display mode.",
    "macOS rejected the virtual display resolution.",
    "macOS created no usable virtual display ID.",
};

// Writes an error only when the caller passed somewhere to put it.
void VDFail(NSErrorRef* error, long code, const std::string& description) {
  if (error) *error = std::make_shared<NSError>(NSError{VDVirtualDisplayErrorDomain, code, description});
}

// code must be a valid index into kDescriptions; returning false lets callers write return
// VDFail(...).
bool VDFail(NSErrorRef* error, long code) {
  VDFail(error, code, kDescriptions[code]);
  return false;
}

// False when the class cannot be found or its instances lack any one of the selectors.
template <typename T>
bool answersAll(const char* name, std::initializer_list<const char*> selectors) {
  const auto* cls = lookUpClass<T>(name);
  if (!cls) return false;
  for (const char* selector : selectors)
    if (!cls->instancesRespondToSelector(selector)) return false;
  return true;
}

// Null when the class is absent; callers chain init only on a non-null result.
template <typename T>
std::shared_ptr<T> alloc(const char* name) {
  const auto* cls = lookUpClass<T>(name);
  return cls ? cls->alloc() : nullptr;
}

}  // namespace

std::shared_ptr<VDVirtualDisplay> VDVirtualDisplay::initWithSerialNumber(uint32_t serialNumber) {
  std::shared_ptr<VDVirtualDisplay> display(new VDVirtualDisplay());
  // A serial number of 0 falls back to kDefaultSerialNumber.
  display->_serialNumber = serialNumber ? serialNumber : kDefaultSerialNumber;
  return display;
}

VDVirtualDisplay::~VDVirtualDisplay() = default;

void VDVirtualDisplay::setRetainedDisplay(std::shared_ptr<VDPrivateDisplay> display) {
  _retainedDisplay = std::move(display);
}

bool VDVirtualDisplay::isAPIAvailable() {
  // Only the selectors this code calls unconditionally are required; optional ones such as
  // setSerialNumber: are checked where used.
  return answersAll<CGVirtualDisplay>("CGVirtualDisplay", {"initWithDescriptor:", "applySettings:", "displayID"}) &&
         answersAll<CGVirtualDisplayDescriptor>(
             "CGVirtualDisplayDescriptor", {"setMaxPixelsWide:", "setMaxPixelsHigh:", "setVendorID:", "setProductID:",
                                            "setSerialNum:", "setName:", "setSizeInMillimeters:", "setRedPrimary:",
                                            "setGreenPrimary:", "setBluePrimary:", "setWhitePoint:", "setQueue:"}) &&
         answersAll<CGVirtualDisplaySettings>("CGVirtualDisplaySettings", {"setModes:", "setHiDPI:"}) &&
         answersAll<CGVirtualDisplayMode>("CGVirtualDisplayMode", {"initWithWidth:height:refreshRate:"});
}

bool VDVirtualDisplay::createWithWidth(uint64_t width, uint64_t height, bool hiDPI,
                                       const std::optional<std::string>& name, NSErrorRef* error) {
  if (!NSThread::isMainThread()) return VDFail(error, VDErrorNotMainThread);
  if (isCreated()) {
    // A repeat request for the same logical size and HiDPI setting succeeds without touching
    // error; any other size fails while a display exists.
    if (width == _logicalWidth && height == _logicalHeight && hiDPI == _hiDPI) return true;
    return VDFail(error, VDErrorAlreadyCreated);
  }
  if (!isAPIAvailable()) return VDFail(error, VDErrorAPIUnavailable);
  // HiDPI doubles each side, so s is the shift: 1920 x 1080 HiDPI gives limit kMaxSide >> 1 and an
  // area of 1920*1080*4 = 8,294,400 physical pixels, under 33,554,432.
  unsigned s = hiDPI ? 1 : 0;
  uint64_t limit = kMaxSide >> s;
  if (width < kMinWidth || height < kMinHeight || width > limit || height > limit ||
      (width * height << (2 * s)) > kMaxPixelArea)
    return VDFail(error, VDErrorBadResolution);
  auto pixelWidth = static_cast<uint32_t>(width << s);
  auto pixelHeight = static_cast<uint32_t>(height << s);

  // Filled by construct or by the exception handler, and copied out only when creation failed.
  NSErrorRef failure;
  bool made = false;
  {
    // Objects autoreleased while constructing are released when the pool's scope ends, before the
    // result is returned.
    NSAutoreleasePool pool;
    try {
      made = construct(width, height, hiDPI, name, pixelWidth, pixelHeight, &failure);
    } catch (const NSException& e) {
      VDFail(&failure, VDErrorAPIChanged,
             "The private virtual-display API changed: " + (e.reason().empty() ? e.name() : e.reason()));
      made = false;
    }
  }
  if (!made && error) *error = failure;
  return made;
}

// Every local reference goes when this returns, so a failure releases whatever was made.
bool VDVirtualDisplay::construct(uint64_t width, uint64_t height, bool hiDPI, const std::optional<std::string>& name,
                                 uint32_t pixelWidth, uint32_t pixelHeight, NSErrorRef* error) {
  auto descriptor = alloc<CGVirtualDisplayDescriptor>("CGVirtualDisplayDescriptor");
  if (descriptor) descriptor = descriptor->init();
  if (!descriptor) return VDFail(error, VDErrorNoDescriptor);

  descriptor->setName(name && !name->empty() ? *name : "Native Display");
  descriptor->setQueue(dispatch_get_global_queue(QOS_CLASS_USER_INITIATED, 0));
  // The sRGB primaries and D65 white point, in CIE 1931 xy.
  descriptor->setRedPrimary(CGPointMake(0.64, 0.33));
  descriptor->setGreenPrimary(CGPointMake(0.30, 0.60));
  descriptor->setBluePrimary(CGPointMake(0.15, 0.06));
  descriptor->setWhitePoint(CGPointMake(0.3127, 0.3290));
  descriptor->setVendorID(kVendorID);
  descriptor->setProductID(kProductID);
  descriptor->setSerialNum(_serialNumber);
  // Selectors not in isAPIAvailable's list are called only if the descriptor answers them.
  if (descriptor->respondsToSelector("setSerialNumber:")) descriptor->setSerialNumber(_serialNumber);
  if (descriptor->respondsToSelector("setTerminationHandler:")) descriptor->setTerminationHandler(nullptr);
  descriptor->setMaxPixelsWide(pixelWidth);
  descriptor->setMaxPixelsHigh(pixelHeight);
  // The physical size follows from pixels and density: 3840 pixels at 220 ppi and 1920 at 110 both
  // give about 443.3 mm.
  double ppi = hiDPI ? kHiDPIPixelsPerInch : kPixelsPerInch;
  descriptor->setSizeInMillimeters(
      CGSizeMake(pixelWidth * kMillimetresPerInch / ppi, pixelHeight * kMillimetresPerInch / ppi));

  auto display = alloc<CGVirtualDisplay>("CGVirtualDisplay");
  if (display) display = display->initWithDescriptor(descriptor);
  if (!display) return VDFail(error, VDErrorDeclined);

  auto mode = alloc<CGVirtualDisplayMode>("CGVirtualDisplayMode");
  // The mode takes the logical size; the HiDPI flag goes on the settings instead.
  if (mode) mode = mode->initWithWidth(static_cast<uint32_t>(width), static_cast<uint32_t>(height), kRefreshRate);
  auto settings = alloc<CGVirtualDisplaySettings>("CGVirtualDisplaySettings");
  if (settings) settings = settings->init();
  if (!mode || !settings) return VDFail(error, VDErrorNoMode);

  settings->setHiDPI(hiDPI ? 1 : 0);
  if (settings->respondsToSelector("setRotation:")) settings->setRotation(0);
  settings->setModes({mode});
  if (!display->applySettings(settings)) return VDFail(error, VDErrorSettingsRejected);
  // A display ID of 0 counts as failure; the display made here is then released with the other
  // locals.
  if (display->displayID() == 0) return VDFail(error, VDErrorNoDisplayID);

  // State changes only after every step has succeeded, so a failed create leaves the object as it
  // was.
  _retainedDisplay = display;
  _displayID = display->displayID();
  _logicalWidth = width;
  _logicalHeight = height;
  _hiDPI = hiDPI;
  return true;
}

void VDVirtualDisplay::destroy() {
  // Off the main thread the failure is reported to the current assertion handler.
  if (!NSThread::isMainThread())
    NSAssertionHandler::currentHandler()->handleFailureInMethod("destroy", this, "VDVirtualDisplay", __LINE__,
                                                                "Destroy the virtual display on the main thread.");
  _retainedDisplay.reset();
  _displayID = 0;
  _logicalWidth = 0;
  _logicalHeight = 0;
  _hiDPI = false;
}

bool VDVirtualDisplay::isVirtualDisplay(CGDirectDisplayID display) {
  using IsVirtual = uint32_t (*)(CGDirectDisplayID);
  // The symbol is looked up once per process; dispatch_once keeps that to one lookup even across
  // threads.
  static dispatch_once_t once;
  static IsVirtual isVirtual = nullptr;
  dispatch_once(&once, [] { isVirtual = reinterpret_cast<IsVirtual>(platform::dlsymDefault("CGDisplayIsVirtual")); });
  if (isVirtual) return isVirtual(display) != 0;
  // Otherwise a display counts as virtual if its model is kVirtualModel or it carries this code's
  // vendor and product IDs.
  uint32_t model = CGDisplayModelNumber(display);
  if (model == kVirtualModel) return true;
  return CGDisplayVendorNumber(display) == kVendorID && model == kProductID;
}

JSONValue VDVirtualDisplay::onlineDisplays() {
  CGDirectDisplayID ids[kMaxListedDisplays];
  CGDisplayCount count = 0;
  // A failed listing gives an empty array, not an error.
  if (CGGetOnlineDisplayList(kMaxListedDisplays, ids, &count) != kCGErrorSuccess) return JSONValue::array();
  std::map<uint32_t, std::string> names;
  // Screen names keyed by NSScreenNumber; displays with no matching screen are named "Display"
  // plus their ID.
  for (const auto& screen : NSScreen::screens()) {
    auto number = screen->deviceDescription().find("NSScreenNumber");
    if (number != screen->deviceDescription().end()) names[number->get<uint32_t>()] = screen->localizedName();
  }
  JSONValue result = JSONValue::array();
  for (CGDisplayCount i = 0; i < count; ++i) {
    CGDirectDisplayID id = ids[i];
    CGRect b = CGDisplayBounds(id);
    auto name = names.find(id);
    // Several values appear under two keys (isMain and main, vendorID and vendor, bounds and x, y,
    // logicalWidth, logicalHeight); a change to one should reach its twin.
    JSONValue d = {
        {"displayID", id},
        {"vendorID", CGDisplayVendorNumber(id)},
        {"modelNumber", CGDisplayModelNumber(id)},
        {"serialNumber", CGDisplaySerialNumber(id)},
        {"isMain", int32_t(CGDisplayIsMain(id))},
        {"isBuiltin", int32_t(CGDisplayIsBuiltin(id))},
        {"isActive", int32_t(CGDisplayIsActive(id))},
        {"isOnline", int32_t(CGDisplayIsOnline(id))},
        {"mirrorOf", CGDisplayMirrorsDisplay(id)},
        {"isInMirrorSet", int32_t(CGDisplayIsInMirrorSet(id))},
        {"rotation", CGDisplayRotation(id)},
        {"active", int32_t(CGDisplayIsActive(id))},
        {"main", int32_t(CGDisplayIsMain(id))},
        {"builtin", int32_t(CGDisplayIsBuiltin(id))},
        {"vendor", CGDisplayVendorNumber(id)},
        {"model", CGDisplayModelNumber(id)},
        {"name", name != names.end() ? name->second : "Display " + std::to_string(id)},
        {"isVirtual", isVirtualDisplay(id)},
        {"bounds", {{"x", b.origin.x}, {"y", b.origin.y}, {"width", b.size.width}, {"height", b.size.height}}},
        {"x", b.origin.x},
        {"y", b.origin.y},
        {"logicalWidth", b.size.width},
        {"logicalHeight", b.size.height},
    };
    // Mode fields are added only when a mode can be copied, and the copy is released after
    // reading.
    if (CGDisplayModeRef mode = CGDisplayCopyDisplayMode(id)) {
      d["pixelWidth"] = uint64_t(CGDisplayModeGetPixelWidth(mode));
      d["pixelHeight"] = uint64_t(CGDisplayModeGetPixelHeight(mode));
      d["modeWidth"] = uint64_t(CGDisplayModeGetWidth(mode));
      d["modeHeight"] = uint64_t(CGDisplayModeGetHeight(mode));
      d["refreshRate"] = CGDisplayModeGetRefreshRate(mode);
      CGDisplayModeRelease(mode);
    }
    result.push_back(std::move(d));
  }
  return result;
}
