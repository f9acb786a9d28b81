#include "arguments.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kUsageError = 64;

[[noreturn]] void usage_error(const char* usage) {
    std::fprintf(stderr, "usage: %s\n", usage);
    std::exit(kUsageError);
}

// The one argument there is, or null without one.
const char* only_argument(int argc, char** argv, const char* usage) {
    if (argc > 2) usage_error(usage);
    return argc == 2 ? argv[1] : nullptr;
}

// Parses the whole of text into value: no sign, space or other character around the number.
template <class T>
bool parse_whole(const char* text, T& value) {
    const char* end = text + std::strlen(text);
    auto [rest, error] = std::from_chars(text, end, value);
    return error == std::errc() && rest == end;
}

}  // namespace

int count_argument(int argc, char** argv, const char* usage, int fallback) {
    const char* text = only_argument(argc, argv, usage);
    if (!text) return fallback;
    int count = 0;
    if (!parse_whole(text, count) || count < 1) usage_error(usage);
    return count;
}

double seconds_argument(int argc, char** argv, const char* usage, double fallback, double max) {
    const char* text = only_argument(argc, argv, usage);
    if (!text) return fallback;
    double seconds = 0;
    // Written so, NaN fails too.
    if (!parse_whole(text, seconds) || !(seconds > 0 && seconds <= max)) usage_error(usage);
    return seconds;
}

void no_arguments(int argc, const char* usage) {
    if (argc > 1) usage_error(usage);
}
