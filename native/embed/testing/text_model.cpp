/*
 * Writes tiny one-block BERT models in GGUF for tests, with random weights from a seed.
 * write_text_model sets the architecture keys, then vocab_size writes one of two vocabularies and
 * returns its token count, which sizes the token embedding table. The option flags choose the
 * vocabulary, whether [SEP] is the end-of-sequence token and whether the output is forced to zero.
 * words builds short test texts from single letters.
 */
#include "text_model.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gguf_builder.h"

namespace {

constexpr int64_t kEmbd = kTextModelEmbd;
constexpr int64_t kFeedForward = 32;
constexpr int64_t kContext = 2048;
// The WordPiece vocabulary is padded with unused control tokens up to this count.
constexpr size_t kWordPieceVocab = 112;
// Codes the library reads from tokenizer.ggml.token_type; kByte marks byte-fallback pieces.
constexpr int32_t kNormal = 1, kUnknown = 2, kControl = 3, kByte = 6;

const char* const kWordStart = "\xe2\x96\x81";  // U+2581, marks a piece that begins a word

struct vocabulary {
    std::vector<std::string> tokens;
    std::vector<int32_t> types;

    void add(const std::string& text, int32_t type) {
        tokens.push_back(text);
        types.push_back(type);
    }
    // Each letter and digit alone, word-initial and as a continuation.
    void add_characters() {
        std::string chars;
        for (char c = 'a'; c <= 'z'; ++c) chars += c;
        for (char c = '0'; c <= '9'; ++c) chars += c;
        // 36 characters twice, word-initial pieces first and then continuations: 72 tokens, which
        // vocab_size counts for the plain vocabulary.
        for (char c : chars) add(kWordStart + std::string(1, c), kNormal);
        for (char c : chars) add(std::string(1, c), kNormal);
    }
};

// Ids follow insertion order: the five special tokens take 0 to 4, the 72 character pieces 5 to
// 76, and [unused0] onward fill 77 to 111.
void add_wordpiece_vocab(gguf_builder& b, const text_model_options& o) {
    vocabulary v;
    v.add("[PAD]", kControl);   // 0
    v.add("[UNK]", kUnknown);   // 1
    v.add("[CLS]", kControl);   // 2
    v.add("[SEP]", kControl);   // 3
    v.add("[MASK]", kControl);  // 4
    v.add_characters();
    // Room past the library's default control-token ids (100 to 103) keeps it from warning at load.
    for (int i = 0; v.tokens.size() < kWordPieceVocab; ++i) {
        v.add("[unused" + std::to_string(i) + "]", kControl);
    }
    b.set_str("tokenizer.ggml.model", "bert");
    b.set_strs("tokenizer.ggml.tokens", v.tokens);
    b.set_i32s("tokenizer.ggml.token_type", v.types);
    b.set_u32("tokenizer.ggml.padding_token_id", 0);
    b.set_u32("tokenizer.ggml.unknown_token_id", 1);
    b.set_u32("tokenizer.ggml.bos_token_id", 2);
    b.set_u32("tokenizer.ggml.seperator_token_id", 3);
    b.set_u32("tokenizer.ggml.mask_token_id", 4);
    // Without sep_is_eos no eos_token_id key is written at all.
    if (o.sep_is_eos) b.set_u32("tokenizer.ggml.eos_token_id", 3);
}

void add_plain_vocab(gguf_builder& b) {
    vocabulary v;
    v.add("<unk>", kUnknown);  // 0
    v.add("<s>", kControl);    // 1
    v.add("</s>", kControl);   // 2
    // Byte pieces let the tokenizer fall back for any character it has no piece for.
    for (int i = 0; i < 256; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", i);
        v.add(name, kByte);
    }
    // Ids so far: 0 to 2 special, 3 to 258 the byte pieces; this marker is 259, the characters 260
    // to 331.
    v.add(kWordStart, kNormal);
    v.add_characters();
    b.set_str("tokenizer.ggml.model", "llama");
    b.set_strs("tokenizer.ggml.tokens", v.tokens);
    b.set_i32s("tokenizer.ggml.token_type", v.types);
    b.set_f32s("tokenizer.ggml.scores", std::vector<float>(v.tokens.size(), 0.0f));
    b.set_u32("tokenizer.ggml.unknown_token_id", 0);
    b.set_u32("tokenizer.ggml.bos_token_id", 1);
    b.set_u32("tokenizer.ggml.eos_token_id", 2);
    // With both flags false the tokenizer adds neither <s> nor </s>, so an empty text yields no
    // tokens.
    b.set_bool("tokenizer.ggml.add_bos_token", false);
    b.set_bool("tokenizer.ggml.add_eos_token", false);
}

// Writes the vocabulary keys as a side effect, so it is called once per builder.
int64_t vocab_size(gguf_builder& b, const text_model_options& o) {
    if (o.plain_vocab) {
        add_plain_vocab(b);
        // Must match what add_plain_vocab wrote: 3 special tokens, 256 bytes, the word-start
        // marker and 72 characters, 332 in all.
        return 3 + 256 + 1 + 72;
    }
    add_wordpiece_vocab(b, o);
    return kWordPieceVocab;
}

}  // namespace

void write_text_model(const std::string& path, const text_model_options& o) {
    gguf_builder b(o.seed);
    b.set_str("general.architecture", "bert");
    b.set_u32("bert.context_length", kContext);
    b.set_u32("bert.embedding_length", kEmbd);
    b.set_u32("bert.feed_forward_length", kFeedForward);
    b.set_u32("bert.block_count", 1);
    b.set_u32("bert.attention.head_count", 2);
    b.set_f32("bert.attention.layer_norm_epsilon", 1e-12f);
    b.set_bool("bert.attention.causal", false);
    b.set_u32("bert.pooling_type", 1);
    // Two token types, matching the two rows of token_types.weight below.
    b.set_u32("tokenizer.ggml.token_type_count", 2);
    const int64_t n_vocab = vocab_size(b, o);

    // Every random tensor here shares this scale; their values come from the seeded generator in
    // the order added, so reordering the calls changes every later tensor.
    const float w = 0.5f;
    b.add_random("token_embd.weight", {kEmbd, n_vocab}, w);
    b.add_random("token_types.weight", {kEmbd, 2}, w);
    // One position row per context slot, so texts up to kContext tokens each get a position.
    b.add_random("position_embd.weight", {kEmbd, kContext}, w);
    b.add_constant("token_embd_norm.weight", {kEmbd}, 1.0f);
    b.add_constant("token_embd_norm.bias", {kEmbd}, 0.0f);
    for (const char* name : {"attn_q", "attn_k", "attn_v", "attn_output"}) {
        b.add_random(std::string("blk.0.") + name + ".weight", {kEmbd, kEmbd}, w);
        b.add_random(std::string("blk.0.") + name + ".bias", {kEmbd}, w);
    }
    b.add_constant("blk.0.attn_output_norm.weight", {kEmbd}, 1.0f);
    b.add_constant("blk.0.attn_output_norm.bias", {kEmbd}, 0.0f);
    b.add_random("blk.0.ffn_up.weight", {kEmbd, kFeedForward}, w);
    b.add_random("blk.0.ffn_up.bias", {kFeedForward}, w);
    b.add_random("blk.0.ffn_down.weight", {kFeedForward, kEmbd}, w);
    b.add_random("blk.0.ffn_down.bias", {kEmbd}, w);
    // With zero_output the last norm's weight and bias are both 0, so every token's output is zero
    // and the pooled embedding is too.
    const float out_scale = o.zero_output ? 0.0f : 1.0f;
    b.add_constant("blk.0.layer_output_norm.weight", {kEmbd}, out_scale);
    b.add_random("blk.0.layer_output_norm.bias", {kEmbd}, o.zero_output ? 0.0f : w);
    b.write(path);
}

// Builds n one-letter words, word i being the letter at (i * 7 + shift) mod 26: words(3, 0) is "a
// h o" and words(3, 1) is "b i p".
std::string words(int n, int shift) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i) text += ' ';
        text += static_cast<char>('a' + (i * 7 + shift) % 26);
    }
    return text;
}
