#include "embed_batch.h"

#include <cmath>
#include <string>

#include "llama.h"
#include "service_error.h"

namespace {

void reset_batch(embed_engine& engine) {
    llama_batch_ext_clear(engine.batch);
    engine.n_seq = 0;
    engine.n_tokens = 0;
}

}  // namespace

std::vector<float> unit_vector(const float* e, int32_t dim) {
    double sum = 0.0;
    for (int32_t k = 0; k < dim; ++k) {
        const double x = e[k];
        sum += x * x;
    }
    std::vector<float> v(static_cast<size_t>(dim));
    // Only a NaN or an infinity among the floats makes the sum of their squares not finite.
    if (!std::isfinite(sum)) return v;
    float scale = 0.0f;
    if (sum > 0.0) {
        const double inverse = 1.0 / std::sqrt(sum);
        // From here up a float would round the inverse length to infinity: so small a vector
        // is scaled in double.
        constexpr double kFloatOverflow = 0x1.ffffffp+127;
        if (inverse >= kFloatOverflow) {
            for (int32_t k = 0; k < dim; ++k) v[k] = static_cast<float>(e[k] * inverse);
            return v;
        }
        scale = static_cast<float>(inverse);
    }
    // The zero vector is multiplied by 0 and stays zero.
    for (int32_t k = 0; k < dim; ++k) v[k] = e[k] * scale;
    return v;
}

void finish_batch_entry(embed_engine& engine, int32_t index) {
    if (index < 0) throw service_error("批满了");
    // Room for the four positions [t, y, x, z] of a multi-axis model; t is the sequence position.
    const llama_pos positions[4] = {engine.pos, 0, 0, 0};
    if (!llama_batch_ext_set_pos(engine.batch, index, positions)) {
        throw service_error("放不进批");
    }
    if (!llama_batch_ext_set_output_embd(engine.batch, index, true)) {
        throw service_error("放不进批");
    }
    ++engine.n_tokens;
    ++engine.pos;
}

std::vector<std::vector<float>> run_batch(embed_engine& engine) {
    const int32_t rc = llama_process(engine.ctx, LLAMA_PROCESS_TYPE_ENCODE, engine.batch);
    if (rc != 0) {
        reset_batch(engine);
        throw service_error("llama_process 失败（" + std::to_string(rc) + "）");
    }
    std::vector<std::vector<float>> vectors;
    vectors.reserve(static_cast<size_t>(engine.n_seq));
    for (int32_t s = 0; s < engine.n_seq; ++s) {
        const float* e = llama_get_embeddings_seq(engine.ctx, s);
        if (!e) {
            reset_batch(engine);
            throw service_error("没有池化后的向量");
        }
        vectors.push_back(unit_vector(e, engine.dim));
    }
    reset_batch(engine);
    return vectors;
}
