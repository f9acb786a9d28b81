// The engine: the one set of llama.cpp objects (model, context, optional projector, batch)
// through which every vector is computed, plus the counters of the batch being filled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

struct llama_model;
struct llama_context;
struct llama_batch_ext;
struct llama_vocab;
struct mtmd_context;

// The most sequences one batch holds: texts, or the one sequence of an image.
inline constexpr int32_t max_sequences = 16;
// The least token budget of a batch, and the one a request without "ctx" gets.
inline constexpr int32_t min_context = 2048;

struct embed_engine {
    llama_model* model = nullptr;
    llama_context* ctx = nullptr;
    mtmd_context* mtmd_ctx = nullptr;  // null without a projector
    llama_batch_ext* batch = nullptr;
    const llama_vocab* vocab = nullptr;  // belongs to model
    int32_t dim = 0;                     // width of every returned vector
    int32_t n_embd_inp = 0;              // width of one embedding row in the batch
    int32_t n_ctx = min_context;         // token budget of one batch
    int32_t n_seq = 0;
    int32_t n_tokens = 0;
    int32_t pos = 0;
};

// Loads the model (and the projector when mmproj_path is not empty) into a fresh record and
// warms it up. Throws service_error with the client-facing message on failure; whatever
// was created stays in the record for engine_free.
void engine_init(embed_engine& engine, const std::string& model_path, const std::string& mmproj_path,
                 bool cpu, int32_t ctx);

// Releases every library object of the engine in reverse order of creation, then the record.
// Does nothing for null.
void engine_free(embed_engine* engine);

struct engine_deleter {
    void operator()(embed_engine* engine) const { engine_free(engine); }
};
// The owning pointer through which the request loop holds the current engine.
using engine_ptr = std::unique_ptr<embed_engine, engine_deleter>;
