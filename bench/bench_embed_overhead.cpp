// bench-embed-overhead: what the service adds over bare library calls. The same "text" work
// (16 texts of about 500 tokens; 256 short texts) is timed end to end through korvane-embed's
// request loop (pipe, JSON, batching, normalisation, base64, reply) and as direct llama.cpp
// calls in this process (tokenise, fill, llama_process, read the pooled vectors), on the same
// tiny model with the same context settings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "llama.h"
#include "nlohmann/json.hpp"
#include "service_session.h"
#include "text_model.h"

namespace {

using clock_type = std::chrono::steady_clock;

std::string words(int n, int shift) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i) text += ' ';
        text += static_cast<char>('a' + (i * 7 + shift) % 26);
    }
    return text;
}

// Direct library use, set up exactly as the service sets up its engine.
struct bare_engine {
    llama_model* model;
    llama_context* ctx;
    llama_batch_ext* batch;
    const llama_vocab* vocab;
    int dim;

    explicit bare_engine(const std::string& path) {
        llama_model_params mp = llama_model_default_params();
        mp.n_gpu_layers = 0;
        model = llama_model_load_from_file(path.c_str(), mp);
        llama_context_params cp = llama_context_default_params();
        cp.n_ctx = cp.n_batch = cp.n_ubatch = 2048;
        cp.n_seq_max = 16;
        cp.pooling_type = LLAMA_POOLING_TYPE_MEAN;
        cp.embeddings = true;
        cp.kv_unified = true;
        ctx = llama_init_from_model(model, cp);
        batch = llama_batch_ext_init(ctx);
        vocab = llama_model_get_vocab(model);
        dim = llama_model_n_embd_out(model);
    }
    ~bare_engine() {
        llama_batch_ext_free(batch);
        llama_free(ctx);
        llama_model_free(model);
    }

    void encode(int n_seq, std::vector<float>* out) {
        llama_process(ctx, LLAMA_PROCESS_TYPE_ENCODE, batch);
        for (int s = 0; s < n_seq; ++s) {
            const float* e = llama_get_embeddings_seq(ctx, s);
            out->insert(out->end(), e, e + dim);
        }
        llama_batch_ext_clear(batch);
    }

    std::vector<float> embed(const std::vector<std::string>& texts) {
        std::vector<float> out;
        std::vector<llama_token> tokens;
        int n_seq = 0, n_tokens = 0;
        llama_batch_ext_clear(batch);
        for (const std::string& text : texts) {
            tokens.resize(text.size() + 8);
            const int n = llama_tokenize(vocab, text.data(), static_cast<int>(text.size()),
                                         tokens.data(), static_cast<int>(tokens.size()), true, true);
            if (n_seq == 16 || n_tokens + n > 2048) {
                encode(n_seq, &out);
                n_seq = n_tokens = 0;
            }
            for (int i = 0; i < n; ++i) {
                const int32_t idx = llama_batch_ext_add_token(batch, n_seq, tokens[i]);
                const llama_pos pos[4] = {i, 0, 0, 0};
                llama_batch_ext_set_pos(batch, idx, pos);
                llama_batch_ext_set_output_embd(batch, idx, true);
            }
            ++n_seq;
            n_tokens += n;
        }
        if (n_seq > 0) encode(n_seq, &out);
        return out;
    }
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct workload {
    const char* name;
    std::vector<std::string> texts;
};

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 200;
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("bench-embed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string model = (dir / "text.gguf").string();
    write_text_model(model, {});

    std::vector<workload> workloads(2);
    workloads[0].name = "16 texts of ~500 tokens";
    for (int i = 0; i < 16; ++i) workloads[0].texts.push_back(words(498, i));
    workloads[1].name = "256 short texts";
    for (int i = 0; i < 256; ++i) workloads[1].texts.push_back(words(3 + i % 6, i));

    service_session service;
    const std::string init = service.request(
        nlohmann::json{{"op", "init"}, {"text", model}, {"cpu", true}}.dump());
    if (init.find("\"ok\":true") == std::string::npos) {
        std::fprintf(stderr, "init failed: %s\n", init.c_str());
        return 1;
    }
    bare_engine bare(model);

    std::printf("%-26s %12s %12s %8s\n", "workload", "service ms", "library ms", "ratio");
    for (const workload& w : workloads) {
        const std::string line = nlohmann::json{{"op", "text"}, {"inputs", w.texts}}.dump();
        std::vector<double> svc, lib;
        // Blocks of each in turn: the idle side's worker threads have settled by the time the
        // other side runs, and drift in the machine's speed hits both alike.
        constexpr int kBlocks = 5;
        for (int b = 0; b < kBlocks; ++b) {
            for (int r = 0; r < rounds / kBlocks + 2; ++r) {
                const auto t0 = clock_type::now();
                const std::string reply = service.request(line);
                const auto t1 = clock_type::now();
                if (reply.find("\"ok\":true") == std::string::npos) {
                    std::fprintf(stderr, "request failed: %.200s\n", reply.c_str());
                    return 1;
                }
                if (r >= 2) svc.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
            for (int r = 0; r < rounds / kBlocks + 2; ++r) {
                const auto t0 = clock_type::now();
                const std::vector<float> v = bare.embed(w.texts);
                const auto t1 = clock_type::now();
                if (v.size() != w.texts.size() * static_cast<size_t>(bare.dim)) return 1;
                if (r >= 2) lib.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
            }
        }
        const double s = median(svc), l = median(lib);
        std::printf("%-26s %12.3f %12.3f %7.1f%%\n", w.name, s, l, 100.0 * (s - l) / l);
    }
    service.request("{\"op\":\"quit\"}");
    std::filesystem::remove_all(dir);
    return 0;
}
