/*
 * Reads an optional integer request key into int32_t with a defined result for every JSON number
 * type.
 */
#include "request_keys.h"

#include <cmath>
#include <limits>

int32_t json_int32(const nlohmann::json& request, const char* key, int32_t fallback) {
    const auto it = request.find(key);
    if (it == request.end()) return fallback;
    if (it->is_number_float()) {
        // The library's own conversion leaves out-of-range values undefined.
        const double v = std::trunc(it->get<double>());
        // The bounds are compared as doubles, so 1e20 clamps to INT32_MAX and -1e20 to INT32_MIN.
        if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
            return std::numeric_limits<int32_t>::min();
        }
        if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
            return std::numeric_limits<int32_t>::max();
        }
        return static_cast<int32_t>(v);
    }
    // The unsigned check must come first because the library also reports unsigned values as
    // integers. 18446744073709551615 keeps its low 32 bits, giving -1.
    if (it->is_number_unsigned()) return static_cast<int32_t>(it->get<uint64_t>());
    if (it->is_number_integer()) return static_cast<int32_t>(it->get<int64_t>());
    return it->get<int32_t>();  // booleans convert; every other type throws 302
}
