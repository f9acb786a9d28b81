/*
 * Builds a GGUF file in memory through the gguf library. The metadata setters pass straight to one
 * gguf context, and each tensor gets its own ggml context sized for its data alone. The builder
 * owns both kinds of context and frees them only in its destructor, so write() must come before
 * the builder goes away. Random tensors draw from one seeded generator in the order they are
 * added, so the same seed and call order give the same file.
 */
#include "gguf_builder.h"

#include <stdexcept>

#include "ggml.h"
#include "gguf.h"

gguf_builder::gguf_builder(uint32_t seed) : gguf_(gguf_init_empty()), rng_(seed) {
    if (!gguf_) throw std::runtime_error("gguf_init_empty failed");
}

gguf_builder::~gguf_builder() {
    gguf_free(gguf_);
    for (ggml_context* ctx : tensor_ctxs_) ggml_free(ctx);
}

void gguf_builder::set_str(const std::string& key, const std::string& value) {
    gguf_set_val_str(gguf_, key.c_str(), value.c_str());
}

void gguf_builder::set_u32(const std::string& key, uint32_t value) {
    gguf_set_val_u32(gguf_, key.c_str(), value);
}

void gguf_builder::set_i32(const std::string& key, int32_t value) {
    gguf_set_val_i32(gguf_, key.c_str(), value);
}

void gguf_builder::set_f32(const std::string& key, float value) {
    gguf_set_val_f32(gguf_, key.c_str(), value);
}

void gguf_builder::set_bool(const std::string& key, bool value) {
    gguf_set_val_bool(gguf_, key.c_str(), value);
}

void gguf_builder::set_strs(const std::string& key, const std::vector<std::string>& values) {
    std::vector<const char*> ptrs;
    ptrs.reserve(values.size());
    for (const std::string& v : values) ptrs.push_back(v.c_str());
    gguf_set_arr_str(gguf_, key.c_str(), ptrs.data(), ptrs.size());
}

void gguf_builder::set_i32s(const std::string& key, const std::vector<int32_t>& values) {
    gguf_set_arr_data(gguf_, key.c_str(), GGUF_TYPE_INT32, values.data(), values.size());
}

void gguf_builder::set_f32s(const std::string& key, const std::vector<float>& values) {
    gguf_set_arr_data(gguf_, key.c_str(), GGUF_TYPE_FLOAT32, values.data(), values.size());
}

float* gguf_builder::add_tensor(const std::string& name, const std::vector<int64_t>& ne, int64_t* count) {
    // ggml tensors have at most four dimensions, so ne must hold one to four sizes.
    if (ne.empty() || ne.size() > 4) throw std::runtime_error("bad tensor rank: " + name);
    int64_t n = 1;
    for (int64_t d : ne) n *= d;
    ggml_init_params params{};
    // Sized for this tensor alone: n floats plus twice ggml's per-tensor overhead; {8, 4} needs 32
    // floats, 128 bytes, plus that overhead.
    params.mem_size = static_cast<size_t>(n) * sizeof(float) + 2 * ggml_tensor_overhead();
    // With no_alloc false, ggml_new_tensor places the data inside ctx, so t->data points at
    // writable floats.
    params.no_alloc = false;
    ggml_context* ctx = ggml_init(params);
    if (!ctx) throw std::runtime_error("ggml_init failed for " + name);
    // Recorded at once so the destructor frees it along with the others, after gguf_free.
    tensor_ctxs_.push_back(ctx);
    ggml_tensor* t = ggml_new_tensor(ctx, GGML_TYPE_F32, static_cast<int>(ne.size()), ne.data());
    ggml_set_name(t, name.c_str());
    // The caller fills the data after this returns; only write() puts the values into the file.
    gguf_add_tensor(gguf_, t);
    *count = n;
    return static_cast<float*>(t->data);
}

void gguf_builder::add_random(const std::string& name, std::vector<int64_t> ne, float scale) {
    int64_t n = 0;
    float* data = add_tensor(name, ne, &n);
    // Values come from rng_ in turn, so a tensor's values depend on every random tensor added
    // before it.
    std::uniform_real_distribution<float> dist(-scale, scale);
    for (int64_t i = 0; i < n; ++i) data[i] = dist(rng_);
}

void gguf_builder::add_constant(const std::string& name, std::vector<int64_t> ne, float value) {
    int64_t n = 0;
    float* data = add_tensor(name, ne, &n);
    for (int64_t i = 0; i < n; ++i) data[i] = value;
}

void gguf_builder::write(const std::string& path) const {
    // The false asks for tensor data as well, not only the metadata.
    if (!gguf_write_to_file(gguf_, path.c_str(), false)) {
        throw std::runtime_error("cannot write " + path);
    }
}
