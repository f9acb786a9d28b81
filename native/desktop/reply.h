// Replies of the serve mode and the argument and value helpers the command handlers share.
// Request ids are JSON values; a request without "id" is handled as one whose id is null, which is
// what every reply writes for either.
#pragma once

#include <cstdint>
#include <string>

#include "CoreGraphics/geometry.h"
#include "Foundation/json.h"

// Writes the object as one line to standard output; a failed write asks the serve loop to quit.
void emit(const JSONValue& object);
// {"id":…,"ok":true,"data":…}; data defaults to an empty object.
void reply(const JSONValue& id, const JSONValue& data = JSONValue::object());
// {"id":…,"ok":false,"error":{"code":…,"message":…}}.
void fail(const JSONValue& id, const std::string& code, const std::string& message);

// The member of a request object, or nullptr when the key is absent.
const JSONValue* member(const JSONValue& object, const char* key);

// An integral, finite JSON number (not a boolean) with lo <= value <= hi; stores it in *out.
bool integerArg(const JSONValue* value, uint64_t lo, uint64_t hi, int64_t* out);
// Absent, null, true or false.
bool optionalBoolean(const JSONValue* value);
// {"x","y","width","height"}, each rounded half away from zero.
JSONValue boundsJSON(const CGRect& rect);
// Pixels per point of the display's current mode; 1 without a mode.
JSONValue scaleOf(CGDirectDisplayID display);
