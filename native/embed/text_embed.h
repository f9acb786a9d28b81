// Text embedding: tokenising with the per-text cap, packing texts into batches of at most 16
// sequences and n_ctx tokens, one encode per batch.
#pragma once

#include <string>
#include <vector>

#include "llama.h"
#include "embed_engine.h"

// The text's tokens (special tokens added and parsed), cut to at most 2048: a longer list keeps
// its first 2047 tokens and ends with the vocabulary's end-of-sequence token.
std::vector<llama_token> tokenize_text(const embed_engine& engine, const std::string& text);

// One normalised vector of engine.dim floats per text, in the order of texts.
std::vector<std::vector<float>> embed_texts(embed_engine& engine,
                                            const std::vector<std::string>& texts);
