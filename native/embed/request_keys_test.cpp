/*
 * Table-driven checks of json_int32 with fallback 2048: absent key, wrap-around to the low 32
 * bits, truncation, clamping and booleans. It also checks that null, string, array and object each
 * throw type_error 302 naming their type.
 */
#include "request_keys.h"

#include <gtest/gtest.h>

#include <string>

using nlohmann::json;

namespace {

TEST(JsonInt32, ConvertsLikeTheProtocolSays) {
    const std::vector<std::pair<std::string, int32_t>> cases = {
        {"{}", 2048},
        {"{\"n\":3000}", 3000},
        {"{\"n\":-7}", -7},
        {"{\"n\":4294967297}", 1},             // low 32 bits
        {"{\"n\":18446744073709551615}", -1},  // unsigned, low 32 bits
        {"{\"n\":280.9}", 280},
        {"{\"n\":-280.9}", -280},
        {"{\"n\":1e20}", INT32_MAX},
        {"{\"n\":-1e20}", INT32_MIN},
        {"{\"n\":true}", 1},
        {"{\"n\":false}", 0},
    };
    for (const auto& [text, expected] : cases) {
        // Each row's JSON text is attached to the failure message so the failing case can be seen.
        EXPECT_EQ(json_int32(json::parse(text), "n", 2048), expected) << text;
    }
}

TEST(JsonInt32, RefusesWhatIsNotANumber) {
    for (const auto& [text, type] :
         std::vector<std::pair<std::string, std::string>>{{"{\"n\":null}", "null"},
                                                          {"{\"n\":\"280\"}", "string"},
                                                          {"{\"n\":[1]}", "array"},
                                                          {"{\"n\":{}}", "object"}}) {
        // If nothing is thrown, ADD_FAILURE reports the case. An exception other than type_error
        // would escape the loop and fail the whole test.
        try {
            json_int32(json::parse(text), "n", 0);
            ADD_FAILURE() << text;
        } catch (const json::type_error& e) {
            // The whole library text is compared, including the type name at the end.
            EXPECT_EQ(std::string(e.what()),
                      "[json.exception.type_error.302] type must be number, but is " + type);
        }
    }
}

}  // namespace
