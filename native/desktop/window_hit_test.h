// The "windowAt" command: the windows under a point, front to back, and the topmost
// window once the client's own programs (those under the skip directory) are stepped over.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Foundation/json.h"

// The owner of a window. Each value is passed on as the window list gives it (0, "" and 0 when
// missing): a world description may give odd types, and the reply repeats them unchanged.
struct WindowOwner {
  JSONValue pid;
  JSONValue owner;
  JSONValue layer;
};

void windowAt(const JSONValue& requestID, const JSONValue& request);

// The owner of window `number`, or none when the number is out of range or not listed.
std::optional<WindowOwner> windowOwner(int64_t number);

// Whether the executable of `pid`, symbolic links resolved, lies under `skipDir` (which
// ends in "/"); false without a directory.
bool ownedBy(int32_t pid, const std::optional<std::string>& skipDir);
