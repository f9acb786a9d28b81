// make-test-models DIR: writes the tiny models that the tests, the demo and the benchmarks load, into
// DIR, made with its parents when missing.
//   text.gguf        WordPiece ([CLS] … [SEP]), no end-of-sequence token
//   text-eos.gguf    as text.gguf, with [SEP] as the end-of-sequence token
//   text-plain.gguf  SentencePiece that adds no tokens of its own (an empty text has none)
//   text-zero.gguf   as text.gguf, but every pooled embedding is zero
//   projector.gguf   image projector (gemma4uv) whose rows fit the text models
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "projector_model.h"
#include "text_model.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-test-models DIR\n");
        return 64;
    }
    const std::string dir = argv[1];
    try {
        std::filesystem::create_directories(dir);
        write_text_model(dir + "/text.gguf", {});
        write_text_model(dir + "/text-eos.gguf", {.sep_is_eos = true});
        write_text_model(dir + "/text-plain.gguf", {.plain_vocab = true, .seed = 2});
        write_text_model(dir + "/text-zero.gguf", {.zero_output = true});
        write_projector_model(dir + "/projector.gguf", kTextModelEmbd);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-test-models: %s\n", e.what());
        return 1;
    }
    return 0;
}
