// Reading request keys the way every handler reads them.
#pragma once

#include <cstdint>

#include "nlohmann/json.hpp"

// The 32-bit integer conversion of request[key], or fallback when the key is absent.
// Integers keep their low 32 bits, floating-point values are truncated toward zero and held
// within the 32-bit range, true and false give 1 and 0; anything else throws the JSON
// library's type_error 302 ("type must be number, but is …").
int32_t json_int32(const nlohmann::json& request, const char* key, int32_t fallback);
