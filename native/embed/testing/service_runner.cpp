/*
 * Runs the korvane-embed binary as a child process for the tests and turns what it wrote into a
 * service_run. run_to_end writes the whole input, collects standard output, standard error and
 * status, and splits the output into lines. run_service, run_service_limited and run_traced differ
 * only in the command and environment they give it. test_models_dir builds the test models by
 * running make-test-models once per process, on first use, and init_line and decode_vectors write
 * requests and read replies for them.
 */
#include "service_runner.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "testing/child_process.h"
#include "testing/temp_dir.h"

namespace {

// Long enough for the slowest sanitizer build; a service still running then is killed.
constexpr double kRunLimitSeconds = 240;

// Empty output gives no lines, and a final "\n" adds no empty line: "a\nb\n" and "a\nb" both give
// {"a", "b"}.
std::vector<std::string> split_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < out.size()) {
        const size_t nl = out.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(out.substr(start));
            break;
        }
        lines.push_back(out.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

struct models_dir {
    TempDir dir;
    models_dir() {
        // A nonzero status throws out of the constructor, so the static in test_models_dir stays
        // unset and the next call tries again.
        const std::string cmd = std::string(MAKE_TEST_MODELS_PATH) + " " + dir.path();
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("make-test-models failed");
    }
};

service_run run_to_end(const std::vector<std::string>& args, const std::string& input,
                       const ChildOptions& options) {
    ChildProcess service(args, options);
    ChildProcess::Outcome outcome = service.runToEnd(input, kRunLimitSeconds);
    service_run run;
    run.out = std::move(outcome.out);
    run.err = std::move(outcome.err);
    run.status = outcome.status;
    run.lines = split_lines(run.out);
    return run;
}

}  // namespace

service_run run_service(const std::string& input, const std::vector<std::string>& extra_env) {
    ChildOptions options;
    for (const std::string& entry : extra_env) {
        // Split at the first '=', so "A=b=c" sets A to "b=c".
        const size_t eq = entry.find('=');
        options.env.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
    }
    return run_to_end({KORVANE_EMBED_PATH}, input, options);
}

service_run run_service_limited(const std::string& input, long kilobytes) {
    // The shell sets the limit, then exec replaces it with the service, passed as $0 after the
    // script, so the limit binds the service itself and no shell stays between.
    const std::string limit = "ulimit -v " + std::to_string(kilobytes) + " && exec \"$0\"";
    return run_to_end({"/bin/sh", "-c", limit, KORVANE_EMBED_PATH}, input, {});
}

service_run run_traced(const std::string& input, std::vector<std::string>* trace) {
    const TempDir dir;
    const std::string trace_path = dir.file("trace");
    // Existing options are kept, with ':' added only when they are non-empty: unset gives
    // "ASAN_OPTIONS=verify_asan_link_order=0", "a=1" gives
    // "ASAN_OPTIONS=a=1:verify_asan_link_order=0".
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The preloaded library comes before the sanitizer runtime in the load order.
    const std::string asan_options = std::string("ASAN_OPTIONS=") + (asan ? asan : "") +
                                     (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
    service_run run = run_service(input, {std::string("LD_PRELOAD=") + CALL_TRACE_PATH,
                                          "KORVANE_CALL_TRACE=" + trace_path, asan_options});
    // Read after the service has exited; when no traced call ran the file does not exist and trace
    // ends up empty.
    std::ifstream in(trace_path);
    trace->clear();
    for (std::string line; std::getline(in, line);) trace->push_back(line);
    return run;
}

const std::string& test_models_dir() {
    static const models_dir models;
    return models.dir.path();
}

std::string model_path(const std::string& name) { return test_models_dir() + "/" + name; }

std::string init_line(const std::string& model, const std::string& extra) {
    // Gives {"op":"init","text":"<dir>/text.gguf"} plus extra, which must begin with a comma to
    // stay valid JSON; the "\n" ends the request.
    return "{\"op\":\"init\",\"text\":\"" + model_path(model) + "\"" + extra + "}\n";
}

// Each character adds six bits to acc, and whenever eight or more are pending the top eight come
// out as a byte: "AAAA" gives three zero bytes. '=' ends the loop and fewer than eight leftover
// bits are dropped.
std::vector<float> decode_vectors(const std::string& base64) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string bytes;
    uint32_t acc = 0;
    int bits = 0;
    for (char c : base64) {
        if (c == '=') break;
        const size_t v = alphabet.find(c);
        if (v == std::string::npos) throw std::runtime_error("not base64");
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // 8 characters make 6 bytes, which is not whole floats and is rejected.
    if (bytes.size() % sizeof(float) != 0) throw std::runtime_error("not whole floats");
    std::vector<float> floats(bytes.size() / sizeof(float));
    // The bytes become floats in the machine's own byte order.
    std::memcpy(floats.data(), bytes.data(), bytes.size());
    return floats;
}
