// Writing replies and packing vectors for them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"

// Writes reply compactly (keys in byte order, non-ASCII unescaped, ill-formed UTF-8 replaced
// by U+FFFD) as one line on standard output and flushes it.
void write_reply(const nlohmann::json& reply);

// The failure reply {"error":message,"id":id,"ok":false}.
void write_failure(const std::string& message, const nlohmann::json& id);
