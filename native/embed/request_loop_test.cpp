// The wire protocol of korvane-embed, driven through the real binary: framing, exact reply
// lines for malformed requests, key order, "quit" and the end of input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "service_runner.h"
#include "service_session.h"
#include "testing/poll_until.h"

namespace {

using namespace std::string_literals;
using nlohmann::json;

const std::string kNotJson = "{\"error\":\"不是 JSON：[json.exception.parse_error.101] parse error at ";

struct exchange {
    std::string request;  // without its "\n"
    std::string reply;    // exact line
};

TEST(Protocol, AnswersEveryMalformedLineExactlyAndGoesOn) {
    const std::vector<exchange> cases = {
        {"   ", kNotJson + "line 1, column 4: syntax error while parsing value - unexpected end "
                           "of input; expected '[', '{', or a literal\",\"ok\":false}"},
        {"\r", kNotJson + "line 1, column 2: syntax error while parsing value - unexpected end "
                          "of input; expected '[', '{', or a literal\",\"ok\":false}"},
        {"{} x", kNotJson + "line 1, column 4: syntax error while parsing value - invalid "
                            "literal; last read: '{} x'; expected end of input\",\"ok\":false}"},
        {"{\"a\":1,}", kNotJson + "line 1, column 8: syntax error while parsing object key - "
                                  "unexpected '}'; expected string literal\",\"ok\":false}"},
        {"{\"a\":1e999}",
         "{\"error\":\"不是 JSON：[json.exception.out_of_range.406] number "
         "overflow parsing '1e999'\",\"ok\":false}"},
        // Bytes that are not UTF-8 come back as U+FFFD, so the reply stays valid UTF-8.
        {"\xff", kNotJson + "line 1, column 1: syntax error while parsing value - invalid "
                            "literal; last read: '\xef\xbf\xbd'\",\"ok\":false}"},
        {"{\"op\":\"\xff\"}", kNotJson + "line 1, column 8: syntax error while parsing value - "
                                         "invalid string: ill-formed UTF-8 byte; last read: "
                                         "'\\\"\xef\xbf\xbd'\",\"ok\":false}"},
        // A raw NUL is no end of the line: nothing after a value but white space.
        {"{\"op\":\"quit\"}\0junk"s,
         kNotJson +
             "line 1, column 14: syntax error while parsing value - "
             "invalid literal; last read: '\\\"quit\\\"}<U+0000>'; expected end of input\",\"ok\":false}"},
        {"{\"op\":\"x\"} \0garbage"s,
         kNotJson +
             "line 1, column 12: syntax error while parsing value - "
             "invalid literal; last read: '\\\"x\\\"} <U+0000>'; expected end of input\",\"ok\":false}"},
        {"{\"op\":\"x\0\"}"s, kNotJson +
                                  "line 1, column 9: syntax error while parsing value - invalid string: "
                                  "control character U+0000 (NUL) must be escaped to \\\\u0000; last read: "
                                  "'\\\"x<U+0000>'\",\"ok\":false}"},
        {"{\"op\"\0:\"x\"}"s, kNotJson + "line 1, column 6: syntax error while parsing object separator - "
                                         "unexpected end of input; expected ':'\",\"ok\":false}"},
        {"{}", "{\"error\":\"不认识的操作：\",\"id\":null,\"ok\":false}"},
        {"{\"op\":\"INIT\",\"id\":1}", "{\"error\":\"不认识的操作：INIT\",\"id\":1,\"ok\":false}"},
        {"{\"op\":\"init \"}", "{\"error\":\"不认识的操作：init \",\"id\":null,\"ok\":false}"},
        {"{\"op\":\"x\",\"id\":{\"b\":1,\"a\":2}}",
         "{\"error\":\"不认识的操作：x\",\"id\":{\"a\":2,\"b\":1},\"ok\":false}"},
        {"{\"op\":\"x\",\"id\":\"任务\\u0001/\"}",
         "{\"error\":\"不认识的操作：x\",\"id\":\"任务\\u0001/\",\"ok\":false}"},
        {"{\"op\":\"x\",\"id\":null}", "{\"error\":\"不认识的操作：x\",\"id\":null,\"ok\":false}"},
        // The operation is named whole, past an escaped NUL.
        {"{\"op\":\"x\\u0000y\"}", "{\"error\":\"不认识的操作：x\\u0000y\",\"id\":null,\"ok\":false}"},
        // A request that is not an object, or whose "op" is not a string.
        {"[1]", "{\"error\":\"请求不是 JSON 对象\",\"id\":null,\"ok\":false}"},
        {"\"init\"", "{\"error\":\"请求不是 JSON 对象\",\"id\":null,\"ok\":false}"},
        {"null", "{\"error\":\"请求不是 JSON 对象\",\"id\":null,\"ok\":false}"},
        {"{\"op\":5,\"id\":3}",
         "{\"error\":\"[json.exception.type_error.302] type must be "
         "string, but is number\",\"id\":3,\"ok\":false}"},
        {"{\"op\":null}",
         "{\"error\":\"[json.exception.type_error.302] type must be string, "
         "but is null\",\"id\":null,\"ok\":false}"},
        {"{\"op\":[\"text\"]}",
         "{\"error\":\"[json.exception.type_error.302] type must be "
         "string, but is array\",\"id\":null,\"ok\":false}"},
        // No engine yet: keys are not even looked at.
        {"{\"op\":\"text\",\"id\":7,\"inputs\":[\"a\"]}", "{\"error\":\"还没 init\",\"id\":7,\"ok\":false}"},
        {"{\"op\":\"text\",\"id\":8}\r", "{\"error\":\"还没 init\",\"id\":8,\"ok\":false}"},
    };
    std::string input = "\n";  // an empty line gets no reply
    for (const exchange& c : cases) input += c.request + "\n";
    const service_run run = run_service(input);
    ASSERT_EQ(run.lines.size(), cases.size()) << run.out;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(run.lines[i], cases[i].reply) << "request: " << cases[i].request;
    }
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
}

TEST(Protocol, QuitEndsWithoutReplyAndReadsNoFurther) {
    const service_run run =
        run_service("{\"op\":\"x\"}\n{\"op\":\"quit\",\"id\":5,\"text\":7}\n{\"op\":\"y\"}\n");
    ASSERT_EQ(run.lines.size(), 1u) << run.out;
    EXPECT_EQ(run.lines[0], "{\"error\":\"不认识的操作：x\",\"id\":null,\"ok\":false}");
    EXPECT_EQ(run.status, 0);
}

TEST(Protocol, LastLineWithoutNewlineIsAnswered) {
    const service_run run = run_service("{\"op\":\"x\",\"id\":1}\n{\"op\":\"y\",\"id\":2}");
    ASSERT_EQ(run.lines.size(), 2u) << run.out;
    EXPECT_EQ(run.lines[1], "{\"error\":\"不认识的操作：y\",\"id\":2,\"ok\":false}");
    EXPECT_EQ(run.out.back(), '\n');
    EXPECT_EQ(run.status, 0);
}

// What the process has read so far, in bytes ("rchar" of /proc/PID/io).
long long bytes_read(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    return -1;
}

// True when the process's main thread waits in a read of its standard input.
bool waits_in_read(pid_t pid) {
    std::ifstream calls("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, fd;
    return calls >> number >> fd && number == std::to_string(SYS_read) && fd == "0x0";
}

// A terminal that goes away while a line is half read: the service reads EIO.
TEST(Protocol, LineCutShortByAReadErrorIsNotAnswered) {
    const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    const int input = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(input, &raw), 0);
    ::cfmakeraw(&raw);  // bytes pass as they come, nothing is echoed
    ASSERT_EQ(::tcsetattr(input, TCSANOW, &raw), 0);
    service_session session(input);

    const std::string whole = "{\"op\":\"x\",\"id\":1}\n", partial = "{\"op\":\"y\",\"id\":2}";
    ASSERT_EQ(::write(terminal, whole.data(), whole.size()), static_cast<ssize_t>(whole.size()));
    EXPECT_EQ(session.read_reply(), "{\"error\":\"不认识的操作：x\",\"id\":1,\"ok\":false}");
    // The terminal goes away only once the service has read the partial line and waits for the
    // rest: before that, its going would discard the line, and between the two reads it would
    // read as the end of input rather than an error.
    const long long before = bytes_read(session.pid());
    ASSERT_EQ(::write(terminal, partial.data(), partial.size()), static_cast<ssize_t>(partial.size()));
    EXPECT_TRUE(pollUntil(
        [&] {
            return bytes_read(session.pid()) >= before + static_cast<long long>(partial.size()) &&
                   waits_in_read(session.pid());
        },
        std::chrono::seconds(30)));
    ::close(terminal);
    EXPECT_EQ(session.read_reply(), "");
    EXPECT_EQ(session.finish(), 0);
    ::close(input);
}

// Under an address-space limit, a line the service can read is answered whatever else it has no
// room for (a parse, a copy, a reply that repeats a long id or operation), and the next line is
// answered too; a line too large to read at all ends the service as the end of input does.
TEST(Protocol, LinesTooLargeForMemoryAreAnsweredAndOneTooLargeToReadEnds) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit";
#endif
    const auto megabytes = [](size_t n) { return std::string(n * 1000 * 1000, 'a'); };
    // The buffer a line is read into keeps its size: the larger lines come last.
    const std::vector<std::string> huge = {
        "{\"op\":\"x\",\"id\":\"" + megabytes(30) + "\"}",
        "{\"op\":\"" + megabytes(25) + "\",\"id\":1}",
        "{\"op\":\"text\",\"inputs\":[\"" + megabytes(70) + "\"]}",
        "{\"op\":\"text\",\"inputs\":[\"" + megabytes(130) + "\"]}",
    };
    std::string input;
    for (size_t i = 0; i < huge.size(); ++i)
        input += huge[i] + "\n{\"op\":\"x\",\"id\":" + std::to_string(i) + "}\n";
    input += "{\"op\":\"text\",\"inputs\":[\"" + megabytes(250) + "\"]}\n{\"op\":\"x\",\"id\":99}\n";
    const service_run run = run_service_limited(input, 200000);
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 2 * huge.size()) << run.err;
    const std::string out_of_memory = "{\"error\":\"不是 JSON：std::bad_alloc\",\"ok\":false}";
    EXPECT_EQ(run.lines[4], out_of_memory);
    EXPECT_EQ(run.lines[6], out_of_memory);
    for (size_t i = 0; i < huge.size(); ++i) {
        // However far the reply got, it is a failure reply on a line of its own.
        EXPECT_EQ(json::parse(run.lines[2 * i]).at("ok"), false) << i;
        EXPECT_EQ(run.lines[2 * i + 1],
                  "{\"error\":\"不认识的操作：x\",\"id\":" + std::to_string(i) + ",\"ok\":false}");
    }
}

TEST(Protocol, EmptyInputEndsCleanly) {
    const service_run run = run_service("");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
