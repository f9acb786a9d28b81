// korvane-embed: embeddings of texts and images over JSON lines on standard input and output.
#include "ggml-backend.h"
#include "llama.h"
#include "log_filter.h"
#include "mtmd-helper.h"
#include "request_loop.h"

namespace {

bool probe_gpu() {
    bool found = false;
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        const enum ggml_backend_dev_type type = ggml_backend_dev_type(ggml_backend_dev_get(i));
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) {
            found = true;
        }
    }
    return found;
}

}  // namespace

int main() {
    llama_log_set(log_to_stderr, nullptr);
    mtmd_helper_log_set(log_to_stderr, nullptr);
    llama_backend_init();
    embed_service service;
    service.gpu_available = probe_gpu();
    run_request_loop(service, stdin);
    return 0;
}
