/*
 * Reads another application's preference value from the world, under the world's mutex.
 */
#include "CoreFoundation/preferences.h"

#include "simulation/world.h"

std::optional<nlohmann::json> CFPreferencesCopyAppValue(const std::string& key, const std::string& applicationID) {
  std::lock_guard lock(platform::world().mutex());
  auto& prefs = platform::world().preferences;
  // Entries are keyed "applicationID key", and a stored JSON null counts as absent.
  auto it = prefs.find(applicationID + " " + key);
  if (it == prefs.end() || it->second.is_null()) return std::nullopt;
  return it->second;
}
