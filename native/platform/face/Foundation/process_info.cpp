/*
 * Implements the process-info calls. Activity tokens live in a global table under one mutex from
 * beginActivityWithOptions until endActivity, and platform::heldActivities copies that table for
 * tests. proc_pidpath reads the /proc/PID/exe link. NSStringByResolvingSymlinksInPath expands a
 * leading ~ and resolves the longest existing prefix of an absolute path.
 */
#include "Foundation/process_info.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "simulation/recorded_calls.h"
#include "stand_in_only.h"

namespace {
std::mutex gActivitiesM;
// Allocated once and never deleted, so it is still usable while static destructors run at exit.
std::vector<NSActivityTokenRef>* gActivities = new std::vector<NSActivityTokenRef>();
}  // namespace

NSProcessInfo* NSProcessInfo::processInfo() {
  static NSProcessInfo* info = new NSProcessInfo();
  return info;
}

NSActivityTokenRef NSProcessInfo::beginActivityWithOptions(uint64_t options, const std::string& reason) {
  auto token = std::make_shared<NSActivityToken>(NSActivityToken{options, reason});
  std::lock_guard lock(gActivitiesM);
  gActivities->push_back(token);
  return token;
}

void NSProcessInfo::endActivity(const NSActivityTokenRef& token) {
  std::lock_guard lock(gActivitiesM);
  // Erases by pointer identity, so ending a token twice, or one never begun, leaves the table
  // unchanged.
  std::erase(*gActivities, token);
}

std::vector<std::pair<uint64_t, std::string>> platform::heldActivities() {
  std::lock_guard lock(gActivitiesM);
  std::vector<std::pair<uint64_t, std::string>> out;
  for (auto& t : *gActivities) out.emplace_back(t->options, t->reason);
  return out;
}

int proc_pidpath(int pid, void* buffer, uint32_t size) {
  if (pid <= 0 || !buffer || size == 0) {
    errno = EINVAL;
    return 0;
  }
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // readlink writes no NUL and truncates without saying so. A result that fills the whole buffer
  // may be cut short and leaves no room for the NUL, so it is refused: with size 5 and a
  // seven-byte path, n is 5 and ENAMETOOLONG is set.
  ssize_t n = readlink(link.c_str(), static_cast<char*>(buffer), size);
  if (n <= 0) return 0;
  if (static_cast<uint32_t>(n) >= size) {
    errno = ENAMETOOLONG;
    return 0;
  }
  static_cast<char*>(buffer)[n] = '\0';
  return static_cast<int>(n);
}

std::string NSStringByResolvingSymlinksInPath(const std::string& input) {
  std::string path = input;
  // Only "~" or "~/..." is expanded; "~name" is kept as written, and so is everything when HOME is
  // unset.
  if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
    const char* home = std::getenv("HOME");
    if (home) path = home + path.substr(1);
  }
  if (path.empty() || path[0] != '/') return path;
  // The longest existing prefix is resolved; what follows it is kept as written.
  std::string head = path, tail;
  for (;;) {
    char resolved[PATH_MAX];
    if (realpath(head.c_str(), resolved)) {
      std::string out = resolved;
      if (!tail.empty()) out += (out == "/" ? "" : "/") + tail;
      while (out.size() > 1 && out.back() == '/') out.pop_back();
      return out;
    }
    auto slash = head.find_last_of('/');
    if (slash == std::string::npos || head == "/") break;
    std::string last = head.substr(slash + 1);
    // Moves the last component onto tail, dropping an empty one left by a trailing or doubled
    // slash. For "/tmp/x/y" where only /tmp exists, tail becomes "y", then "x/y", and the result
    // is the resolved /tmp plus "/x/y".
    tail = tail.empty() ? last : (last.empty() ? tail : last + "/" + tail);
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  return path;
}
