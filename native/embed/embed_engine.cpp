#include "embed_engine.h"

#include <algorithm>
#include <string>
#include <vector>

#include "image_embed.h"
#include "llama.h"
#include "loadable_path.h"
#include "mtmd.h"
#include "service_error.h"
#include "text_embed.h"

namespace {

// A full batch of the longest texts never needs more; a larger context only costs memory, and one
// large enough gets the process killed for it instead of failing.
constexpr int32_t kMaxContext = max_sequences * max_text_tokens;
// More layers than any model has: all of them go to the GPU.
constexpr int32_t kAllLayers = 999;
const char* const kWarmUpText = "task: search result | query: warm up";

}  // namespace

void engine_init(embed_engine& engine, const std::string& model_path, const std::string& mmproj_path,
                 bool cpu, int32_t ctx) {
    llama_model_params mparams = llama_model_default_params();
    mparams.n_gpu_layers = cpu ? 0 : kAllLayers;
    if (is_loadable_path(model_path)) engine.model = llama_model_load_from_file(model_path.c_str(), mparams);
    if (!engine.model) throw service_error("模型文件打不开：" + model_path);

    const int32_t n = std::clamp(ctx, min_context, kMaxContext);
    engine.n_ctx = n;
    // The library aborts while reserving its worst-case graph when the micro-batch is not a
    // multiple of the sequence count, so its sizes round up; the token budget stays n.
    constexpr uint32_t seqs = max_sequences;
    const uint32_t lib_n = (static_cast<uint32_t>(n) + seqs - 1) / seqs * seqs;

    llama_context_params cparams = llama_context_default_params();
    cparams.n_ctx = lib_n;
    cparams.n_batch = lib_n;
    cparams.n_ubatch = lib_n;
    cparams.n_seq_max = seqs;
    cparams.pooling_type = LLAMA_POOLING_TYPE_MEAN;
    cparams.embeddings = true;
    cparams.kv_unified = true;
    engine.ctx = llama_init_from_model(engine.model, cparams);
    if (!engine.ctx) throw service_error("建不了 llama.cpp 的上下文");

    if (!mmproj_path.empty()) {
        mtmd_context_params pparams = mtmd_context_params_default();
        pparams.use_gpu = !cpu;
        pparams.print_timings = false;
        pparams.warmup = true;
        pparams.image_min_tokens = 1;
        pparams.image_max_tokens = image_budgets.back();
        if (is_loadable_path(mmproj_path)) {
            engine.mtmd_ctx = mtmd_init_from_file(mmproj_path.c_str(), engine.model, pparams);
        }
        if (!engine.mtmd_ctx) throw service_error("图片编码器打不开：" + mmproj_path);
    }

    engine.batch = llama_batch_ext_init(engine.ctx);
    if (!engine.batch) throw service_error("建不了 llama.cpp 的上下文");
    engine.vocab = llama_model_get_vocab(engine.model);
    engine.dim = llama_model_n_embd_out(engine.model);
    engine.n_embd_inp = llama_model_n_embd_inp(engine.model);

    // Two passes: the first pays for lazy allocations, the second settles the caches.
    const std::vector<std::string> warm_up{kWarmUpText};
    embed_texts(engine, warm_up);
    embed_texts(engine, warm_up);
}

void engine_free(embed_engine* engine) {
    if (!engine) return;
    if (engine->batch) llama_batch_ext_free(engine->batch);
    if (engine->mtmd_ctx) mtmd_free(engine->mtmd_ctx);
    if (engine->ctx) llama_free(engine->ctx);
    if (engine->model) llama_model_free(engine->model);
    delete engine;
}
