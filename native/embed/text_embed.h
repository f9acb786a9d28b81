// Text embedding: tokenising with the per-text cap, packing texts into batches of at most
// max_sequences sequences and n_ctx tokens, one encode per batch.
#pragma once

#include <string>
#include <vector>

#include "embed_engine.h"
#include "llama.h"

// The most tokens of one text; a longer one is cut.
inline constexpr int32_t max_text_tokens = 2048;

// The text's tokens (marker tokens added and parsed), cut to at most max_text_tokens: a longer
// list keeps its first max_text_tokens - 1 tokens and ends with the vocabulary's end-of-sequence
// token, or, for a vocabulary without one, keeps its first max_text_tokens.
std::vector<llama_token> tokenize_text(const embed_engine& engine, const std::string& text);

// One normalised vector of engine.dim floats per text, in the order of texts.
std::vector<std::vector<float>> embed_texts(embed_engine& engine, const std::vector<std::string>& texts);
