// The reply lines on standard output.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"

// Writes reply compactly (keys in byte order, non-ASCII unescaped, ill-formed UTF-8 replaced
// by U+FFFD) as one line on standard output and flushes it.
void write_reply(const nlohmann::json& reply);

// Writes reply with "vectors" = the given base64 text, exactly as write_reply would. "vectors"
// sorts after every other key of the text and image replies and base64 needs no escaping, so
// the text is spliced into the line rather than passed byte by byte through the serializer.
void write_vectors_reply(nlohmann::json reply, const std::string& vectors);

// The failure reply {"error":message,"id":id,"ok":false}.
void write_failure(const std::string& message, const nlohmann::json& id);
