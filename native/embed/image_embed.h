// One image file to one embedding vector: load, resize to whole 48-pixel cells within the
// budget, tokenise around the default media marker, encode, pool.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "embed_engine.h"

// The budgets (cells of 48 × 48 pixels) an image request may ask for, smallest first, and the one
// a request without "budget" gets.
inline constexpr std::array<int32_t, 5> image_budgets{70, 140, 280, 560, 1120};
inline constexpr int32_t default_image_budget = 280;

struct mtmd_bitmap;
struct mtmd_input_chunks;

struct bitmap_deleter {
    void operator()(mtmd_bitmap* bitmap) const;
};
struct chunks_deleter {
    void operator()(mtmd_input_chunks* chunks) const;
};
using bitmap_ptr = std::unique_ptr<mtmd_bitmap, bitmap_deleter>;
using chunks_ptr = std::unique_ptr<mtmd_input_chunks, chunks_deleter>;

// The pooled, L2-normalised vector (dim floats) of the image at path. Throws an exception
// whose failure_message() is the client-facing one; every object made on the way is released first, and a
// failure once the sequence has started leaves the batch empty with n_seq and n_tokens at 0.
std::vector<float> embed_image(embed_engine& engine, const std::string& path, int32_t budget);

// The stages of embed_image, in order; separate so that the benchmark can time each.
// A still picture decoded to RGB; videos and audio are refused.
bitmap_ptr load_image(embed_engine& engine, const std::string& path);
// The picture at its budget size: the same bitmap when it already has that size.
bitmap_ptr resize_to_budget(bitmap_ptr bitmap, int32_t budget);
// The chunk list of a prompt made of the default media marker alone.
chunks_ptr tokenize_image(embed_engine& engine, const mtmd_bitmap* bitmap);
// Starts sequence 0 of the batch and adds the text tokens and the projector's rows in order.
void fill_image_sequence(embed_engine& engine, const mtmd_input_chunks* chunks);
