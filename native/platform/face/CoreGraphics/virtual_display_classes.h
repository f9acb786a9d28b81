// The private CoreGraphics virtual-display classes, answering the messages the display utility
// sends and nothing else. Classes are found by name at run time through lookUpClass (stand_in_only.h; none when the
// world hides the class); instancesRespondToSelector/respondsToSelector follow the world's list of
// missing selectors, and sending a missing one raises NSException, as Objective-C does. Objects are
// shared_ptr: allocation is alloc(), the init... methods return the object or none. A display object
// gets its id at once; after applySettings the display turns online and active some time later;
// dropping the last reference makes it vanish some time later. The world's faults make each step
// fail or raise.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CoreGraphics/geometry.h"
#include "dispatch/dispatch.h"

class CGVirtualDisplayDescriptor;
class CGVirtualDisplayMode;
class CGVirtualDisplaySettings;
class CGVirtualDisplay;

namespace platform {

class ObjCClass {
public:
  explicit ObjCClass(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  bool instancesRespondToSelector(const char* selector) const;

private:
  std::string name_;
};

template <typename T>
class ObjCClassOf : public ObjCClass {
public:
  using ObjCClass::ObjCClass;
  std::shared_ptr<T> alloc() const { return std::shared_ptr<T>(new T()); }
};

class PrivateObject : public std::enable_shared_from_this<PrivateObject> {
public:
  virtual ~PrivateObject() = default;
  bool respondsToSelector(const char* selector) const;

protected:
  explicit PrivateObject(const char* className) : className_(className) {}
  // Raises what Objective-C would for a missing selector, or the world's injected exception.
  void send(const char* selector) const;
  template <typename T>
  std::shared_ptr<T> self() {
    return std::static_pointer_cast<T>(shared_from_this());
  }

private:
  const char* className_;
};

}  // namespace platform

class CGVirtualDisplayDescriptor : public platform::PrivateObject {
public:
  static constexpr const char* kClassName = "CGVirtualDisplayDescriptor";
  std::shared_ptr<CGVirtualDisplayDescriptor> init();
  void setName(const std::string& name);
  void setQueue(const dispatch_queue_t& queue);
  void setRedPrimary(CGPoint p);
  void setGreenPrimary(CGPoint p);
  void setBluePrimary(CGPoint p);
  void setWhitePoint(CGPoint p);
  void setVendorID(uint32_t v);
  void setProductID(uint32_t v);
  void setSerialNum(uint32_t v);
  void setSerialNumber(uint32_t v);                           // optional selector
  void setTerminationHandler(std::function<void()> handler);  // optional selector
  void setMaxPixelsWide(uint32_t v);
  void setMaxPixelsHigh(uint32_t v);
  void setSizeInMillimeters(CGSize size);

  // What was set, for the display object and for tests.
  std::string name;
  dispatch_queue_t queue;
  CGPoint redPrimary, greenPrimary, bluePrimary, whitePoint;
  uint32_t vendorID = 0, productID = 0, serialNum = 0, serialNumber = 0, maxPixelsWide = 0, maxPixelsHigh = 0;
  bool serialNumberSet = false, terminationHandlerSet = false;
  std::function<void()> terminationHandler;
  CGSize sizeInMillimeters;

private:
  friend class platform::ObjCClassOf<CGVirtualDisplayDescriptor>;
  CGVirtualDisplayDescriptor() : PrivateObject(kClassName) {}
};

class CGVirtualDisplayMode : public platform::PrivateObject {
public:
  static constexpr const char* kClassName = "CGVirtualDisplayMode";
  std::shared_ptr<CGVirtualDisplayMode> initWithWidth(uint32_t width, uint32_t height, double refreshRate);
  uint32_t width = 0, height = 0;
  double refreshRate = 0;

private:
  friend class platform::ObjCClassOf<CGVirtualDisplayMode>;
  CGVirtualDisplayMode() : PrivateObject(kClassName) {}
};

class CGVirtualDisplaySettings : public platform::PrivateObject {
public:
  static constexpr const char* kClassName = "CGVirtualDisplaySettings";
  std::shared_ptr<CGVirtualDisplaySettings> init();
  void setModes(const std::vector<std::shared_ptr<CGVirtualDisplayMode>>& modes);
  void setHiDPI(uint32_t hiDPI);
  void setRotation(uint32_t rotation);  // optional selector
  std::vector<std::shared_ptr<CGVirtualDisplayMode>> modes;
  uint32_t hiDPI = 0, rotation = 0;

private:
  friend class platform::ObjCClassOf<CGVirtualDisplaySettings>;
  CGVirtualDisplaySettings() : PrivateObject(kClassName) {}
};

class CGVirtualDisplay : public platform::PrivateObject {
public:
  static constexpr const char* kClassName = "CGVirtualDisplay";
  ~CGVirtualDisplay() override;
  std::shared_ptr<CGVirtualDisplay> initWithDescriptor(const std::shared_ptr<CGVirtualDisplayDescriptor>& descriptor);
  bool applySettings(const std::shared_ptr<CGVirtualDisplaySettings>& settings);
  uint32_t displayID();

private:
  friend class platform::ObjCClassOf<CGVirtualDisplay>;
  CGVirtualDisplay();
  std::shared_ptr<CGVirtualDisplayDescriptor> descriptor_;
  uint32_t displayID_ = 0;
  bool applied_ = false;
};
