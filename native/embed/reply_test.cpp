#include "reply.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

using nlohmann::json;

namespace {

// Runs f with standard output sent to a temporary file and returns what it wrote.
template <typename F>
std::string capture_stdout(F f) {
    char path[] = "/tmp/korvane-reply-XXXXXX";
    const int fd = ::mkstemp(path);
    std::fflush(stdout);
    const int saved = ::dup(1);
    ::dup2(fd, 1);
    f();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    char buf[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    ::unlink(path);
    return text;
}

TEST(Reply, SplicedVectorsGiveTheSameLineAsTheSerializer) {
    const std::string vectors = "AACAPwAAAMAAAAA/AAAAAA==";
    const std::vector<json> replies = {
        {{"count", 2}, {"id", {{"b", 1}, {"a", "任务\xff"}}}, {"ok", true}},
        {{"count", 2}, {"errors", {nullptr, "读不了图片"}}, {"id", nullptr}, {"ok", true}},
        {{"count", 0}, {"id", 7}, {"ok", true}},
        {{"zeta", 1}},  // a key after "vectors": serialised the ordinary way
    };
    for (const json& reply : replies) {
        json whole = reply;
        whole["vectors"] = vectors;
        const std::string expected = capture_stdout([&] { write_reply(whole); });
        EXPECT_EQ(capture_stdout([&] { write_vectors_reply(reply, vectors); }), expected);
        EXPECT_EQ(expected.back(), '\n');
    }
}

}  // namespace
