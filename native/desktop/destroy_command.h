// The "destroy" command and the end of the serve mode: remove created displays, wait for
// them to leave, put the other displays back. Main thread only.
#pragma once

#include "Foundation/json.h"

void destroyScreen(const JSONValue& requestID, const JSONValue& request);

// Removes every created display, restores the arrangement and exits with status 0.
[[noreturn]] void shutdownAndExit();
