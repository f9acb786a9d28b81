#include "log_filter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

void log_to_stderr(ggml_log_level level, const char* text, void* /*user_data*/) {
    // Starts at "information", so a continuation that arrives before any message is dropped.
    static int32_t last_level = GGML_LOG_LEVEL_INFO;
    int32_t effective = level;
    if (level == GGML_LOG_LEVEL_CONT) {
        effective = last_level;
    } else {
        last_level = level;
    }
    if (effective >= GGML_LOG_LEVEL_WARN && text) {
        std::fwrite(text, 1, std::strlen(text), stderr);
    }
}
