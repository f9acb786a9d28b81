#include "text_embed.h"

#include <climits>
#include <cstdint>

#include "embed_batch.h"
#include "service_error.h"

namespace {

// The tokenizer's room beyond the text's length for the marker tokens it adds (start and end).
constexpr int32_t kExtraTokens = 8;

}  // namespace

std::vector<llama_token> tokenize_text(const embed_engine& engine, const std::string& text) {
    // The tokenizer takes a signed 32-bit length and a buffer of length + kExtraTokens entries.
    if (text.size() > static_cast<size_t>(INT32_MAX - kExtraTokens)) throw service_error("文本太长");
    const int32_t len = static_cast<int32_t>(text.size());
    std::vector<llama_token> tokens(static_cast<size_t>(len) + kExtraTokens);
    int32_t n = llama_tokenize(engine.vocab, text.data(), len, tokens.data(),
                               static_cast<int32_t>(tokens.size()), true, true);
    if (n < 0) {
        // INT32_MIN reports a count that does not fit; there is no buffer size to retry with.
        if (n == INT32_MIN) throw service_error("文本太长");
        tokens.resize(static_cast<size_t>(-n));
        n = llama_tokenize(engine.vocab, text.data(), len, tokens.data(), static_cast<int32_t>(tokens.size()),
                           true, true);
    }
    tokens.resize(n > 0 ? static_cast<size_t>(n) : 0);
    constexpr size_t cap = max_text_tokens;
    if (tokens.size() > cap) {
        // A vocabulary without an end-of-sequence token keeps the first cap tokens: its "none" (-1)
        // would be refused by the batch and fail the whole request.
        const llama_token eos = llama_vocab_eos(engine.vocab);
        if (eos == LLAMA_TOKEN_NULL) {
            tokens.resize(cap);
        } else {
            tokens.resize(cap - 1);
            tokens.push_back(eos);
        }
    }
    return tokens;
}

std::vector<std::vector<float>> embed_texts(embed_engine& engine, const std::vector<std::string>& texts) {
    llama_batch_ext_clear(engine.batch);
    engine.n_seq = 0;
    engine.n_tokens = 0;
    std::vector<std::vector<float>> result;
    result.reserve(texts.size());
    auto flush = [&] {
        for (std::vector<float>& v : run_batch(engine)) result.push_back(std::move(v));
    };
    for (const std::string& text : texts) {
        const std::vector<llama_token> tokens = tokenize_text(engine, text);
        if (engine.n_seq == max_sequences ||
            static_cast<int64_t>(engine.n_tokens) + static_cast<int64_t>(tokens.size()) > engine.n_ctx) {
            flush();
        }
        ++engine.n_seq;
        engine.pos = 0;
        const llama_seq_id seq = engine.n_seq - 1;
        for (llama_token token : tokens) {
            finish_batch_entry(engine, llama_batch_ext_add_token(engine.batch, seq, token));
        }
    }
    if (engine.n_seq > 0) flush();
    return result;
}
