// macOS's rule that the arrangement stays in one piece: when a display goes away, displays that
// no longer touch the group around the main display slide toward it until they do. The stand-in
// applies it when a display vanishes (not to configuration transactions, which place displays
// where they are told).
#pragma once

#include "simulation/world.h"

namespace platform {

// The caller holds the world's lock. Returns the displays that were moved. Ends for any
// arrangement: a display that cannot come to touch the group is left where it was.
std::vector<CGDirectDisplayID> closeGaps(World& world);

}  // namespace platform
