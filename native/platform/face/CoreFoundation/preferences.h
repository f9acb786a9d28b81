// CFPreferences: another application's preference values for the current user, from the world
// (the Dock's "orientation" in "com.apple.dock" among them). Values are JSON of any type.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

inline constexpr const char* kCFPreferencesCurrentApplication = "kCFPreferencesCurrentApplication";

// None when the domain has no such key.
std::optional<nlohmann::json> CFPreferencesCopyAppValue(const std::string& key, const std::string& applicationID);
