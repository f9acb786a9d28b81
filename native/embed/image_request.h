// The "image" request: budget check, one embedding per image path (a failed image gives a zero
// vector and its message in "errors"), and the image reply.
#pragma once

#include "embed_engine.h"
#include "nlohmann/json.hpp"

// engine is the current engine or null. Writes the image reply with write_reply, or throws an
// exception whose failure_message() is the text of the failure reply.
void handle_image(embed_engine* engine, const nlohmann::json& request, const nlohmann::json& id);
