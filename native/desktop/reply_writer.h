// The lines the serve mode writes to standard output: replies, failures and events. Request ids
// are JSON values; a request without "id" is handled as one whose id is null, which is what every
// reply writes for either.
#pragma once

#include <string>

#include "Foundation/json.h"

// Writes the object as one line to standard output; a failed write asks the serve loop to quit.
void emit(const JSONValue& object);
// {"id":…,"ok":true,"data":…}; data defaults to an empty object.
void reply(const JSONValue& id, const JSONValue& data = JSONValue::object());
// {"id":…,"ok":false,"error":{"code":…,"message":…}}.
void fail(const JSONValue& id, const std::string& code, const std::string& message);
