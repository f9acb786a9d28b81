// Writes small GGUF files for tests: metadata keys plus F32 tensors filled with seeded
// random values or constants. Shared by every tiny model the tests need.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct ggml_context;
struct gguf_context;

class gguf_builder {
public:
    explicit gguf_builder(uint32_t seed);
    ~gguf_builder();
    gguf_builder(const gguf_builder&) = delete;
    gguf_builder& operator=(const gguf_builder&) = delete;

    void set_str(const std::string& key, const std::string& value);
    void set_u32(const std::string& key, uint32_t value);
    void set_i32(const std::string& key, int32_t value);
    void set_f32(const std::string& key, float value);
    void set_bool(const std::string& key, bool value);
    void set_strs(const std::string& key, const std::vector<std::string>& values);
    void set_i32s(const std::string& key, const std::vector<int32_t>& values);
    void set_f32s(const std::string& key, const std::vector<float>& values);

    // ne lists ggml's dimensions, innermost first: {E, V} is V rows of E floats.
    // Values are uniform in [-scale, scale].
    void add_random(const std::string& name, std::vector<int64_t> ne, float scale);
    void add_constant(const std::string& name, std::vector<int64_t> ne, float value);

    // Throws std::runtime_error when the file cannot be written.
    void write(const std::string& path) const;

private:
    float* add_tensor(const std::string& name, const std::vector<int64_t>& ne, int64_t* count);

    std::vector<ggml_context*> tensor_ctxs_;  // one per tensor, so no total size is guessed
    gguf_context* gguf_;
    std::mt19937 rng_;
};
