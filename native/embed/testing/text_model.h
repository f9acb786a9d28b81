// Tiny text embedding models (architecture bert, random weights) for the tests, the demo and
// the benchmarks. Every lower-case letter and digit is one token of its own, so a text of n
// single-character words yields exactly n tokens plus whatever the vocabulary adds around them.
#pragma once

#include <cstdint>
#include <string>

struct text_model_options {
    // WordPiece adds [CLS] and [SEP] around every text; the plain SentencePiece vocabulary adds
    // nothing, so an empty text yields no tokens at all.
    bool plain_vocab = false;
    // WordPiece only: make [SEP] the end-of-sequence token. Without it the vocabulary has none.
    bool sep_is_eos = false;
    // Zero the last layer's norm so that every pooled embedding is exactly zero.
    bool zero_output = false;
    uint32_t seed = 1;
};

// Throws std::runtime_error when the file cannot be written.
void write_text_model(const std::string& path, const text_model_options& options);

// Width of the tiny models' embeddings (input and output).
constexpr int kTextModelEmbd = 16;

// A text of n single-letter words, the letters varied by shift: exactly n tokens on the tiny
// models, plus [CLS] and [SEP] on the WordPiece vocabulary.
std::string words(int n, int shift = 0);
