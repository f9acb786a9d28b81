// Reading a command's arguments from its request object, the same way for every command.
#pragma once

#include <cstdint>

#include "Foundation/json.h"

// The member of a request object, or nullptr when the key is absent.
const JSONValue* member(const JSONValue& object, const char* key);

// An integral, finite JSON number (not a boolean) with lo <= value <= hi; stores it in *out.
bool integerArg(const JSONValue* value, uint64_t lo, uint64_t hi, int64_t* out);
// Absent, null, true or false.
bool optionalBoolean(const JSONValue* value);
