// Process information: NSProcessInfo's activities (tokens kept in a table tests can read through
// simulation/recorded_calls.h) and proc_pidpath over /proc/PID/exe. NSString's path resolution is in
// stand_in_only.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

inline constexpr uint64_t NSActivityIdleSystemSleepDisabled = 1ull << 20;
inline constexpr uint64_t NSActivityUserInitiated = 0x00FFFFFFull | NSActivityIdleSystemSleepDisabled;
inline constexpr uint64_t NSActivityUserInitiatedAllowingIdleSystemSleep =
    NSActivityUserInitiated & ~NSActivityIdleSystemSleepDisabled;

struct NSActivityToken {
  uint64_t options = 0;
  std::string reason;
};
using NSActivityTokenRef = std::shared_ptr<NSActivityToken>;

class NSProcessInfo {
public:
  static NSProcessInfo* processInfo();
  NSActivityTokenRef beginActivityWithOptions(uint64_t options, const std::string& reason);
  void endActivity(const NSActivityTokenRef& token);

private:
  NSProcessInfo() = default;
};

inline constexpr int PROC_PIDPATHINFO_MAXSIZE = 4096;
// Writes the executable path of the process (not NUL-counted) and returns its length; 0 or less on
// failure, with errno set.
int proc_pidpath(int pid, void* buffer, uint32_t size);
