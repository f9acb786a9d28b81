// bench-embed-overhead [ROUNDS]: what the service adds over bare library calls. The same
// "text" work (16 texts of about 500 tokens; 256 short texts) is timed end to end through
// korvane-embed's request loop (JSON, batching, normalisation, base64, reply) and as direct
// llama.cpp calls (tokenise, fill, llama_process, read the pooled vectors), on the same tiny
// model with the same context settings: once with the loop in this process, once through the
// binary's pipes.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "arguments.h"
#include "embed_engine.h"
#include "llama.h"
#include "nlohmann/json.hpp"
#include "reply.h"
#include "request_loop.h"
#include "service_session.h"
#include "testing/temp_dir.h"
#include "text_model.h"
#include "timing.h"
#include "vector_base64.h"

namespace {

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
        cp.n_ctx = cp.n_batch = cp.n_ubatch = min_context;
        cp.n_seq_max = max_sequences;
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
            const int n = llama_tokenize(vocab, text.data(), static_cast<int>(text.size()), tokens.data(),
                                         static_cast<int>(tokens.size()), true, true);
            if (n_seq == max_sequences || n_tokens + n > min_context) {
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

struct workload {
    const char* name;
    std::vector<std::string> texts;
    std::string line;
};

// Times the service (serve) and the bare calls (bare) round by round, the order alternating so
// that neither always follows the other. Returns a result line with the medians and the median
// of the paired ratios: both sides of a pair share the machine's state at that moment, which
// holds the figure steady on a busy machine.
template <typename Serve, typename Bare>
std::string measure_pairs(const char* name, int rounds, Serve serve, Bare bare) {
    auto time = [](auto& f) {
        const auto t0 = clock_type::now();
        f();
        return ms_since(t0);
    };
    std::vector<double> svc, lib, ratio;
    for (int r = 0; r < rounds + 3; ++r) {
        double s = 0, l = 0;
        if (r % 2) {
            s = time(serve);
            l = time(bare);
        } else {
            l = time(bare);
            s = time(serve);
        }
        if (r < 3) continue;  // warm-up
        svc.push_back(s);
        lib.push_back(l);
        ratio.push_back(s / l);
    }
    char line[160];
    std::snprintf(line, sizeof line, "  %-26s %12.3f %12.3f %+8.1f%%\n", name, median(svc), median(lib),
                  100.0 * (median(ratio) - 1.0));
    return line;
}

// Runs f with standard output sent to /dev/null.
template <typename F>
void with_stdout_to_null(F f) {
    std::fflush(stdout);
    const int saved = ::dup(1);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    ::dup2(null_fd, 1);
    f();
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    ::close(null_fd);
}

// The service's request loop in this process; its replies go to /dev/null.
std::string in_process(const std::vector<workload>& workloads, const std::string& model, bare_engine& bare,
                       int rounds) {
    std::string results = "request loop in this process:\n";
    with_stdout_to_null([&] {
        embed_service service;
        handle_line(service, nlohmann::json{{"op", "init"}, {"text", model}, {"cpu", true}}.dump());
        for (const workload& w : workloads) {
            results += measure_pairs(
                w.name, rounds, [&] { handle_line(service, w.line); }, [&] { bare.embed(w.texts); });
        }
    });
    return results;
}

// What the service does besides the library calls, alone: parse the request, read "inputs",
// pack and base64 the vectors, write the reply (to /dev/null).
std::string own_work(const std::vector<workload>& workloads, int dim, int rounds) {
    std::string results = "the service's own work per request (parse, base64, reply):\n";
    for (const workload& w : workloads) {
        const std::vector<std::vector<float>> rows(w.texts.size(),
                                                   std::vector<float>(static_cast<size_t>(dim), 0.5f));
        std::vector<double> times;
        with_stdout_to_null([&] {
            for (int r = 0; r < rounds; ++r) {
                const auto t0 = clock_type::now();
                const nlohmann::json request = nlohmann::json::parse(w.line);
                const auto inputs = request.at("inputs").get<std::vector<std::string>>();
                write_vectors_reply({{"count", inputs.size()}, {"id", nullptr}, {"ok", true}},
                                    encode_vectors_base64(rows, dim));
                times.push_back(ms_since(t0) * 1000.0);
            }
        });
        char line[160];
        std::snprintf(line, sizeof line, "  %-26s %10.1f us\n", w.name, median(times));
        results += line;
    }
    return results;
}

// The binary through its pipes.
std::string through_binary(const std::vector<workload>& workloads, const std::string& model,
                           bare_engine& bare, int rounds) {
    service_session service;
    const std::string init =
        service.request(nlohmann::json{{"op", "init"}, {"text", model}, {"cpu", true}}.dump());
    if (init.find("\"ok\":true") == std::string::npos) return "init failed: " + init + "\n";
    std::string results = "korvane-embed through its pipes:\n";
    for (const workload& w : workloads) {
        results += measure_pairs(
            w.name, rounds,
            [&] {
                if (service.request(w.line).find("\"ok\":true") == std::string::npos) std::abort();
            },
            [&] { bare.embed(w.texts); });
    }
    service.request("{\"op\":\"quit\"}");
    return results;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = count_argument(
        argc, argv, "bench-embed-overhead [ROUNDS]  (a whole number from 1; default 100)", 100);
    llama_log_set([](ggml_log_level, const char*, void*) {}, nullptr);
    llama_backend_init();

    const TempDir dir;
    const std::string model = dir.file("text.gguf");
    write_text_model(model, {});

    std::vector<workload> workloads(2);
    workloads[0].name = "16 texts of ~500 tokens";
    for (int i = 0; i < 16; ++i) workloads[0].texts.push_back(words(498, i));
    workloads[1].name = "256 short texts";
    for (int i = 0; i < 256; ++i) workloads[1].texts.push_back(words(3 + i % 6, i));
    for (workload& w : workloads) w.line = nlohmann::json{{"op", "text"}, {"inputs", w.texts}}.dump();

    bare_engine bare(model);
    std::printf("median of %d rounds; overhead = median of paired (service / library) - 1\n", rounds);
    std::printf("  %-26s %12s %12s %9s\n", "workload", "service ms", "library ms", "overhead");
    std::fputs(in_process(workloads, model, bare, rounds).c_str(), stdout);
    std::fputs(through_binary(workloads, model, bare, rounds).c_str(), stdout);
    std::fputs(own_work(workloads, bare.dim, rounds).c_str(), stdout);
    return 0;
}
