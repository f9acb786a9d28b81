/*
 * Feeds log_to_stderr every level, each followed by a continuation, captures standard error and
 * checks that only warnings, errors and their continuations come through unchanged.
 */
#include "log_filter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "testing/output_capture.h"

namespace {

// One sequence, since the filter remembers the last level for the life of the process.
TEST(LogFilter, PassesWarningsAndErrorsWithTheirContinuations) {
    const std::string written = captureOutput(STDERR_FILENO, [] {
        // No message has come yet, so the continuation falls back to the initial INFO level and is
        // dropped.
        log_to_stderr(GGML_LOG_LEVEL_CONT, "orphan ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_INFO, "info ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_CONT, "info-cont ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_WARN, "warn ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_CONT, "warn-cont\n", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_DEBUG, "debug ", nullptr);
        // A continuation follows its own message's level, so one after DEBUG is dropped even
        // though the level before that was WARN.
        log_to_stderr(GGML_LOG_LEVEL_CONT, "debug-cont ", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_ERROR, "error", nullptr);
        log_to_stderr(GGML_LOG_LEVEL_CONT, ".", nullptr);
        // NONE sorts below WARN and is dropped, and it becomes the remembered level for any
        // continuation after it.
        log_to_stderr(GGML_LOG_LEVEL_NONE, "none ", nullptr);
    });
    EXPECT_EQ(written, "warn warn-cont\nerror.");
}

}  // namespace
