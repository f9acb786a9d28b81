// Timed events of the world description: changes to physical displays that happen on their own
// some time after the world was loaded, after a virtual display appeared or after a configuration
// transaction completed, as a user unplugging, moving or mirroring a display would make them. Each
// event fires once and is announced through the reconfiguration callbacks like any other change.
//
//   "events": [{"after": "start" | "appear" | "configure", "delayMs": 0, "display": 2,
//               "x": 100, "y": 0, "active": false, "online": false, "mirrorOf": 1,
//               "modes": [{"width": 800, "height": 600}], "mode": 0}]
#pragma once

#include <nlohmann/json.hpp>

namespace platform {

class World;

// Takes the "events" section of a freshly loaded description and starts the "start" events.
// The caller holds the world's lock.
void loadWorldEvents(World& world, const nlohmann::json& description);

// Something has just happened ("appear": a virtual display appeared; "configure": a transaction
// completed): starts the events waiting for it that have not fired yet.
// The caller holds the world's lock.
void worldEventTrigger(World& world, const char* trigger);

// Returns once every event already handed to the events' queue has been applied. The caller does
// not hold the world's lock.
void drainWorldEvents();

}  // namespace platform
