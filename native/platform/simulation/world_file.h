// The world description: the JSON file named by KORVANE_WORLD (read by the stand-in only), or the
// same form handed to World::reset by tests. Sections this module does not know are kept whole in
// World::description for other stand-in modules, which read theirs after every reset
// (World::onReset). The form is documented in docs/simulated-platform.md, "The world file".
#pragma once

#include <nlohmann/json.hpp>

namespace platform {

class World;
struct SimMode;
inline constexpr const char* kWorldVariable = "KORVANE_WORLD";

// The description from the file named by KORVANE_WORLD; an empty object without one. A file that
// cannot be read, parsed or used (checkWorldDescription) is reported on standard error and gives
// the empty object, the default desktop.
nlohmann::json readWorldFile();

// Throws nlohmann::json::exception when the description cannot be used: not an object (null, like
// an empty object, is the default desktop), a value of the wrong type, or one that nothing it
// describes can have (limits in description_values.h), in any section the stand-in reads, the
// events and the capture sections included.
void checkWorldDescription(const nlohmann::json& description);

// Replaces the world's state by the description; absent sections give the default desktop.
// The caller holds the world's lock. Throws as checkWorldDescription, before anything changes.
void loadWorldDescription(World& world, const nlohmann::json& description);

// One display mode in the description's form ({"width", "height", "pixelWidth", ...}).
SimMode parseMode(const nlohmann::json& mode);

}  // namespace platform
