/*
 * Checks that write_vectors_reply's splice gives exactly the line write_reply prints for the same
 * object with "vectors" set.
 */
#include "reply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/output_capture.h"

using nlohmann::json;

namespace {

TEST(Reply, SplicedVectorsGiveTheSameLineAsTheSerializer) {
    const std::string vectors = "AACAPwAAAMAAAAA/AAAAAA==";
    // The cases cover a nested id whose ill-formed byte becomes U+FFFD, non-ASCII text in errors,
    // a reply without errors, and a key that sorts after "vectors", which sends the function down
    // the ordinary serialising path.
    const std::vector<json> replies = {
        {{"count", 2}, {"id", {{"b", 1}, {"a", "任务\xff"}}}, {"ok", true}},
        {{"count", 2}, {"errors", {nullptr, "读不了图片"}}, {"id", nullptr}, {"ok", true}},
        {{"count", 0}, {"id", 7}, {"ok", true}},
        {{"zeta", 1}},  // a key after "vectors": serialised the ordinary way
    };
    for (const json& reply : replies) {
        json whole = reply;
        whole["vectors"] = vectors;
        const std::string expected = captureOutput(STDOUT_FILENO, [&] { write_reply(whole); });
        EXPECT_EQ(captureOutput(STDOUT_FILENO, [&] { write_vectors_reply(reply, vectors); }), expected);
        // Both writers end the line with a newline.
        EXPECT_EQ(expected.back(), '\n');
    }
}

}  // namespace
