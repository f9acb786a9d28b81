#include "log_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs f with standard error sent to a temporary file and returns what it wrote.
template <typename F>
std::string capture_stderr(F f) {
    char path[] = "/tmp/korvane-log-XXXXXX";
    const int fd = ::mkstemp(path);
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    f();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::string text;
    char buf[256];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(fd);
    ::unlink(path);
    return text;
}

// One sequence, since the filter remembers the last level for the life of the process.
TEST(LogFilter, PassesWarningsAndErrorsWithTheirContinuations) {
    const std::string written = capture_stderr([] {
        log_to_stderr(GGML_LOG_LEVEL_CONT, "orphan ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_INFO, "info ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_CONT, "info-cont ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_WARN, "warn ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_CONT, "warn-cont\n", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_DEBUG, "debug ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_CONT, "debug-cont ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_ERROR, "error", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_CONT, ".", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_NONE, "none ", nullptr);
    });
    EXPECT_EQ(written, "warn warn-cont\nerror.");
}

}  // namespace
