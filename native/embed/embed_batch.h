// Completing batch entries and encoding the batch: shared by every path that fills the
// engine's batch (texts and images).
//
// Order of use: llama_batch_ext_clear and set n_seq / n_tokens; set pos = 0 when a sequence
// starts; pass the index of every llama_batch_ext_add_token / llama_batch_ext_add_embd call
// straight to finish_batch_entry; then run_batch.
#pragma once

#include <cstdint>
#include <vector>

#include "embed_engine.h"

// Gives the entry at index the position engine.pos and marks it for embedding output, then
// advances n_tokens and pos. Throws "批满了" for a negative index (the add was refused) and
// "放不进批" when the batch refuses the position or the output mark.
void finish_batch_entry(embed_engine& engine, int32_t index);

// The L2-normalised copy of the dim floats at e: unit length for every finite vector but the
// zero one, which stays zero; a vector holding a NaN or an infinity comes back as zeros.
std::vector<float> unit_vector(const float* e, int32_t dim);

// Encodes the batch once and returns the L2-normalised pooled vector of every sequence
// 0 … n_seq - 1, dim floats each. Afterwards, success or not, the batch is empty and n_seq and
// n_tokens are 0.
std::vector<std::vector<float>> run_batch(embed_engine& engine);
