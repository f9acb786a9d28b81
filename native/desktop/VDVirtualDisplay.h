// One virtual display made through the private CoreGraphics classes, which are looked up by name at
// run time. The object holds the display object; the display goes when it is released. Failures
// are errors of VDVirtualDisplayErrorDomain with codes 1 to 10 and English descriptions.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "CoreGraphics/geometry.h"
#include "Foundation/foundation.h"
#include "Foundation/json.h"

class CGVirtualDisplay;
using VDPrivateDisplay = CGVirtualDisplay;

extern const char* const VDVirtualDisplayErrorDomain;

// The codes of VDVirtualDisplayErrorDomain.
enum VDVirtualDisplayErrorCode : long {
  VDErrorNotMainThread = 1,
  VDErrorAlreadyCreated = 2,
  VDErrorAPIUnavailable = 3,
  VDErrorBadResolution = 4,
  VDErrorNoDescriptor = 5,
  VDErrorDeclined = 6,
  VDErrorNoMode = 7,
  VDErrorSettingsRejected = 8,
  VDErrorNoDisplayID = 9,
  VDErrorAPIChanged = 10,
};

class VDVirtualDisplay {
public:
  static constexpr uint32_t kDefaultSerialNumber = 0x56443101;
  // The sizes in points that create accepts. kMaxSide bounds the pixels: a HiDPI display, with
  // twice as many pixels each way, stops at half as many points.
  static constexpr uint64_t kMinWidth = 320;
  static constexpr uint64_t kMinHeight = 240;
  static constexpr uint64_t kMaxSide = 8192;

  static std::shared_ptr<VDVirtualDisplay> init() { return initWithSerialNumber(kDefaultSerialNumber); }
  // A serial number of 0 stands for the default.
  static std::shared_ptr<VDVirtualDisplay> initWithSerialNumber(uint32_t serialNumber);

  bool isCreated() const { return _retainedDisplay && _displayID != 0; }
  // Main thread only. True when the object holds a display of exactly this geometry afterwards.
  bool createWithWidth(uint64_t width, uint64_t height, bool hiDPI, const std::optional<std::string>& name,
                       NSErrorRef* error);
  void destroy();  // main thread only

  // The class's accessors. This program calls none of the setters: createWithWidth, destroy and
  // initWithSerialNumber set the fields themselves.
  const std::shared_ptr<VDPrivateDisplay>& retainedDisplay() const { return _retainedDisplay; }
  void setRetainedDisplay(std::shared_ptr<VDPrivateDisplay> display);
  CGDirectDisplayID displayID() const { return _displayID; }
  void setDisplayID(CGDirectDisplayID v) { _displayID = v; }
  uint64_t logicalWidth() const { return _logicalWidth; }
  void setLogicalWidth(uint64_t v) { _logicalWidth = v; }
  uint64_t logicalHeight() const { return _logicalHeight; }
  void setLogicalHeight(uint64_t v) { _logicalHeight = v; }
  bool hiDPI() const { return _hiDPI; }
  void setHiDPI(bool v) { _hiDPI = v; }
  uint32_t serialNumber() const { return _serialNumber; }
  void setSerialNumber(uint32_t v) { _serialNumber = v; }

  static bool isAPIAvailable();
  static JSONValue onlineDisplays();  // an array of one dictionary per online display
  static bool isVirtualDisplay(CGDirectDisplayID display);

  VDVirtualDisplay(const VDVirtualDisplay&) = delete;
  VDVirtualDisplay& operator=(const VDVirtualDisplay&) = delete;
  ~VDVirtualDisplay();

private:
  VDVirtualDisplay() = default;
  bool construct(uint64_t width, uint64_t height, bool hiDPI, const std::optional<std::string>& name,
                 uint32_t pixelWidth, uint32_t pixelHeight, NSErrorRef* error);

  bool _hiDPI = false;
  CGDirectDisplayID _displayID = 0;
  uint32_t _serialNumber = 0;
  uint64_t _logicalWidth = 0;
  uint64_t _logicalHeight = 0;
  std::shared_ptr<VDPrivateDisplay> _retainedDisplay;
};
