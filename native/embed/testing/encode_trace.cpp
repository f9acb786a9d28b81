// Preloaded into korvane-embed by the tests: counts what goes into every encode and appends
// one line per llama_process call to the file named by KORVANE_ENCODE_TRACE:
// "<sequences> <entries> <result>". The service's own output stays untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "llama.h"

namespace {

int g_entries = 0;
int g_sequences = 0;  // highest sequence id seen since the last clear, plus one

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void note(int32_t index, llama_seq_id seq) {
    if (index < 0) return;
    ++g_entries;
    if (seq + 1 > g_sequences) g_sequences = seq + 1;
}

}  // namespace

extern "C" {

void llama_batch_ext_clear(llama_batch_ext* batch) {
    static auto real = next<void (*)(llama_batch_ext*)>("llama_batch_ext_clear");
    g_entries = 0;
    g_sequences = 0;
    real(batch);
}

int32_t llama_batch_ext_add_token(llama_batch_ext* batch, llama_seq_id seq, llama_token id) {
    static auto real =
        next<int32_t (*)(llama_batch_ext*, llama_seq_id, llama_token)>("llama_batch_ext_add_token");
    const int32_t index = real(batch, seq, id);
    note(index, seq);
    return index;
}

int32_t llama_batch_ext_add_embd(llama_batch_ext* batch, llama_seq_id seq, llama_embd embd) {
    static auto real =
        next<int32_t (*)(llama_batch_ext*, llama_seq_id, llama_embd)>("llama_batch_ext_add_embd");
    const int32_t index = real(batch, seq, embd);
    note(index, seq);
    return index;
}

int32_t llama_process(llama_context* ctx, llama_process_type type, llama_batch_ext* batch) {
    static auto real = next<int32_t (*)(llama_context*, llama_process_type, llama_batch_ext*)>(
        "llama_process");
    const int32_t rc = real(ctx, type, batch);
    if (const char* path = std::getenv("KORVANE_ENCODE_TRACE")) {
        const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            char line[64];
            const int n = std::snprintf(line, sizeof line, "%d %d %d\n", g_sequences, g_entries, rc);
            if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) {}
            ::close(fd);
        }
    }
    return rc;
}

}  // extern "C"
