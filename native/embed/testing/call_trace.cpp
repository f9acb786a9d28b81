// Preloaded into korvane-embed by the tests: appends one line per traced library call to the
// file named by KORVANE_CALL_TRACE, the call's name first. An encode also tells what went into
// it: "llama_process <sequences> <entries> <result>"; the loads and frees of the engine's
// objects are their names alone. The service's own output stays untouched.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "llama.h"
#include "mtmd.h"

namespace {

int g_entries = 0;
int g_sequences = 0;  // highest sequence id seen since the last clear, plus one

template <typename F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void record(const char* line) {
    const char* path = std::getenv("KORVANE_CALL_TRACE");
    if (!path) return;
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    if (::write(fd, line, std::strlen(line)) < 0) {
    }
    ::close(fd);
}

void note(int32_t index, llama_seq_id seq) {
    if (index < 0) return;
    ++g_entries;
    if (seq + 1 > g_sequences) g_sequences = seq + 1;
}

}  // namespace

// The call of the real function of the same name, recorded before it runs (a free) or after it
// returned (a load).
#define TRACE_BEFORE(ret, name, params, args)          \
    ret name params {                                  \
        static auto real = next<ret(*) params>(#name); \
        record(#name "\n");                            \
        return real args;                              \
    }
#define TRACE_AFTER(ret, name, params, args)           \
    ret name params {                                  \
        static auto real = next<ret(*) params>(#name); \
        ret result = real args;                        \
        record(#name "\n");                            \
        return result;                                 \
    }

extern "C" {

TRACE_AFTER(llama_model*, llama_model_load_from_file, (const char* path, llama_model_params params),
            (path, params))
TRACE_AFTER(llama_context*, llama_init_from_model, (llama_model * model, llama_context_params params),
            (model, params))
TRACE_AFTER(mtmd_context*, mtmd_init_from_file,
            (const char* path, const llama_model* model, const mtmd_context_params params),
            (path, model, params))
TRACE_AFTER(llama_batch_ext*, llama_batch_ext_init, (llama_context * ctx), (ctx))
TRACE_BEFORE(void, llama_batch_ext_free, (llama_batch_ext * batch), (batch))
TRACE_BEFORE(void, mtmd_free, (mtmd_context * ctx), (ctx))
TRACE_BEFORE(void, llama_free, (llama_context * ctx), (ctx))
TRACE_BEFORE(void, llama_model_free, (llama_model * model), (model))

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
    static auto real =
        next<int32_t (*)(llama_context*, llama_process_type, llama_batch_ext*)>("llama_process");
    const int32_t rc = real(ctx, type, batch);
    char line[80];
    std::snprintf(line, sizeof line, "llama_process %d %d %d\n", g_sequences, g_entries, rc);
    record(line);
    return rc;
}

}  // extern "C"
