#include "command_arguments.h"

#include <cmath>

namespace {

// 2^63, the first double past the int64 range.
constexpr double kBeyondInt64 = 9223372036854775808.0;

}  // namespace

const JSONValue* member(const JSONValue& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

bool integerArg(const JSONValue* value, uint64_t lo, uint64_t hi, int64_t* out) {
  if (!value || !value->is_number()) return false;  // is_number() is false for true and false
  double d = value->get<double>();
  if (!std::isfinite(d) || d != std::floor(d)) return false;
  if (d < static_cast<double>(lo) || d > static_cast<double>(hi)) return false;
  // Beyond int64 the value cannot be stored; no caller's bounds reach that far.
  if (d >= kBeyondInt64) return false;
  *out = static_cast<int64_t>(d);
  return true;
}

bool optionalBoolean(const JSONValue* value) { return !value || value->is_null() || value->is_boolean(); }
