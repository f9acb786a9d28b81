/*
 * Writes a clip-architecture GGUF of projector type gemma4uv with zero blocks. Its tensors are
 * sized from a cell of 48 pixels, a vision width of 8 and the given output width, and all random
 * weights come from the one seed.
 */
#include "projector_model.h"

#include "gguf_builder.h"

namespace {

constexpr int64_t kCell = 48;                  // pixels per side of one projector token
// 48 x 48 pixels x 3 channels = 6912 floats, the width of the first norm and the input side of the
// patch embedding.
constexpr int64_t kPatch = kCell * kCell * 3;  // floats of one flattened cell
constexpr int64_t kVisionEmbd = 8;
constexpr int64_t kPositions = 1120;  // at least the cells along a picture's side

// Weight 1 and a small random bias, so each norm starts close to plain normalization.
void add_norm(gguf_builder& b, int index, int64_t width) {
    const std::string base = "v.patch_norm." + std::to_string(index);
    b.add_constant(base + ".weight", {width}, 1.0f);
    b.add_random(base + ".bias", {width}, 0.1f);
}

}  // namespace

void write_projector_model(const std::string& path, int64_t out_width, uint32_t seed) {
    gguf_builder b(seed);
    b.set_str("general.architecture", "clip");
    b.set_bool("clip.has_vision_encoder", true);
    b.set_str("clip.projector_type", "gemma4uv");
    b.set_u32("clip.vision.image_size", 768);
    b.set_u32("clip.vision.patch_size", 16);  // the library pools 3 x 3 patches into one cell
    b.set_u32("clip.vision.embedding_length", kVisionEmbd);
    b.set_u32("clip.vision.feed_forward_length", 0);
    b.set_u32("clip.vision.block_count", 0);
    b.set_u32("clip.vision.attention.head_count", 1);
    b.set_f32("clip.vision.attention.layer_norm_epsilon", 1e-6f);
    b.set_u32("clip.vision.projection_dim", static_cast<uint32_t>(out_width));
    b.set_f32s("clip.vision.image_mean", {0.5f, 0.5f, 0.5f});
    b.set_f32s("clip.vision.image_std", {0.5f, 0.5f, 0.5f});

    add_norm(b, 1, kPatch);
    b.add_random("v.patch_embd.weight", {kPatch, kVisionEmbd}, 0.02f);
    b.add_random("v.patch_embd.bias", {kVisionEmbd}, 0.1f);
    add_norm(b, 2, kVisionEmbd);
    // Shape {8, 1120, 2}: two planes of 1120 rows of 8 floats.
    b.add_random("v.position_embd.weight", {kVisionEmbd, kPositions, 2}, 0.1f);
    add_norm(b, 3, kVisionEmbd);
    // Its output side is out_width, which is why out_width must match the text model's embedding
    // width.
    b.add_random("mm.input_projection.weight", {kVisionEmbd, out_width}, 0.5f);
    b.write(path);
}
