// The "create" command: make one virtual display, place it at the outer edge of the
// arrangement, verify the result and answer. Main thread only.
#pragma once

#include <cstdint>

#include "Foundation/json.h"
#include "display_layout.h"

void createScreen(const JSONValue& requestID, const JSONValue& request);

// Takes down a display the running create made and puts the other displays back.
void abandon(uint32_t displayID, const DisplayLayout& before);
