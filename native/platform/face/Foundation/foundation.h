// Foundation pieces the programs use beside JSON and run loops: error objects, platform exceptions,
// the assertion handler, threads with the main-thread test, and autorelease pools (a scope only:
// shared_ptr does the releasing).
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// NSError: domain, integer code and the NSLocalizedDescriptionKey text; nothing else is carried.
struct NSError {
  std::string domain;
  long code = 0;
  std::string localizedDescription;
};
using NSErrorRef = std::shared_ptr<NSError>;

// A platform exception (NSException); reason may be empty.
class NSException : public std::exception {
public:
  NSException(std::string name, std::string reason) : name_(std::move(name)), reason_(std::move(reason)) {}
  const std::string& name() const { return name_; }
  const std::string& reason() const { return reason_; }
  const char* what() const noexcept override { return reason_.empty() ? name_.c_str() : reason_.c_str(); }

private:
  std::string name_;
  std::string reason_;
};
inline constexpr const char* NSInternalInconsistencyException = "NSInternalInconsistencyException";

// The current thread's assertion handler. The default raises NSInternalInconsistencyException with
// the description, as Foundation's does; tests install one that records and returns.
class NSAssertionHandler {
public:
  virtual ~NSAssertionHandler() = default;
  static NSAssertionHandler* currentHandler();
  static void setCurrentHandler(NSAssertionHandler* handler);  // nullptr restores the default
  virtual void handleFailureInMethod(const std::string& method, const void* object, const std::string& file, long line,
                                     const std::string& description);
};

class NSThread {
public:
  static bool isMainThread();
  static void detachNewThreadWithBlock(std::function<void()> block);
};

// @autoreleasepool { ... } becomes a scope holding one of these.
struct NSAutoreleasePool {
  NSAutoreleasePool() {}
  ~NSAutoreleasePool() {}  // user-provided, so a pool that is only a scope draws no warning
  NSAutoreleasePool(const NSAutoreleasePool&) = delete;
  NSAutoreleasePool& operator=(const NSAutoreleasePool&) = delete;
};
