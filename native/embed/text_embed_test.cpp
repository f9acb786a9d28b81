// Text embedding through the real binary: packing into encodes (observed through the preloaded
// encode trace), the token budget, the 2048-token cap, vector order and length.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "service_runner.h"
#include "text_model.h"

using nlohmann::json;

namespace {

constexpr size_t kDim = kTextModelEmbd;

// A WordPiece text of exactly n tokens.
std::string tokens(int n, int shift = 0) { return words(n - 2, shift); }

std::string text_line(const std::vector<std::string>& texts) {
    return json{{"op", "text"}, {"inputs", texts}}.dump() + "\n";
}

struct encode {
    int sequences, entries, result;
    bool operator==(const encode&) const = default;
};

std::ostream& operator<<(std::ostream& os, const encode& e) {
    return os << "{" << e.sequences << " seqs, " << e.entries << " entries, rc " << e.result << "}";
}

// The encodes after those of the two warm-up runs of the first "init".
std::vector<encode> encodes_after_warm_up(const std::vector<std::string>& trace) {
    std::vector<encode> out;
    for (const std::string& line : trace) {
        encode e{};
        if (std::sscanf(line.c_str(), "llama_process %d %d %d", &e.sequences, &e.entries, &e.result) == 3) {
            out.push_back(e);
        }
    }
    out.erase(out.begin(), out.begin() + std::min<size_t>(2, out.size()));
    return out;
}

std::vector<std::vector<float>> vectors_of(const std::string& reply_line) {
    const json reply = json::parse(reply_line);
    const std::vector<float> flat = decode_vectors(reply.at("vectors").get<std::string>());
    EXPECT_EQ(flat.size(), reply.at("count").get<size_t>() * kDim) << reply_line;
    std::vector<std::vector<float>> rows;
    for (size_t i = 0; i + kDim <= flat.size(); i += kDim) {
        rows.emplace_back(flat.begin() + static_cast<long>(i), flat.begin() + static_cast<long>(i + kDim));
    }
    return rows;
}

// Batching changes the order of the library's sums (its KV cache is half precision), not
// the result: a vector of another text differs by far more.
void expect_near(const std::vector<float>& a, const std::vector<float>& b, const std::string& what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-3) << what << " [" << k << "]";
}

TEST(TextBatching, SixteenSequencesPerEncode) {
    std::vector<std::string> trace;
    std::string input = init_line("text.gguf");
    for (int n : {16, 17, 33}) input += text_line(std::vector<std::string>(static_cast<size_t>(n), "a b"));
    const service_run run = run_traced(input, &trace);
    ASSERT_EQ(run.lines.size(), 4u) << run.out << run.err;
    const std::vector<encode> expected = {
        {16, 64, 0},                          // 16 texts
        {16, 64, 0}, {1, 4, 0},               // 17 texts
        {16, 64, 0}, {16, 64, 0}, {1, 4, 0},  // 33 texts
    };
    EXPECT_EQ(encodes_after_warm_up(trace), expected);
}

TEST(TextBatching, TokenBudgetDecidesWhereABatchEnds) {
    struct budget_case {
        std::string init_extra;
        std::vector<int> token_counts;
        std::vector<encode> expected;
    };
    const std::vector<budget_case> cases = {
        {"", {1500, 600}, {{1, 1500, 0}, {1, 600, 0}}},
        {"", {1000, 1048}, {{2, 2048, 0}}},  // exactly full is not over
        {",\"ctx\":0", {1500, 600}, {{1, 1500, 0}, {1, 600, 0}}},
        {",\"ctx\":-5", {1000, 1048, 1}, {{2, 2048, 0}, {1, 1, 0}}},
        {",\"ctx\":2100.9", {1000, 1100}, {{2, 2100, 0}}},
        {",\"ctx\":4096", {2048, 2048}, {{2, 4096, 0}}},
        // Not a multiple of 16: the library's own sizes round up, the budget does not.
        {",\"ctx\":3000", {1500, 1500, 1}, {{2, 3000, 0}, {1, 1, 0}}},
    };
    for (const budget_case& c : cases) {
        std::vector<std::string> texts;
        for (int n : c.token_counts) texts.push_back(n == 1 ? "" : tokens(n));
        // An empty WordPiece text still has its two marker tokens ([CLS], [SEP]); the lone "1" marks it.
        std::vector<encode> expected = c.expected;
        for (encode& e : expected) {
            if (e.sequences == 1 && e.entries == 1) e.entries = 2;
        }
        std::vector<std::string> trace;
        const service_run run = run_traced(init_line("text.gguf", c.init_extra) + text_line(texts), &trace);
        ASSERT_EQ(run.lines.size(), 2u) << c.init_extra << run.out << run.err;
        EXPECT_NE(run.lines[1].find("\"ok\":true"), std::string::npos) << run.lines[1];
        EXPECT_EQ(encodes_after_warm_up(trace), expected) << "init extra: " << c.init_extra;
    }
}

TEST(TextBatching, LongTextsAreCutTo2048TokensEndingInEndOfSequence) {
    const std::string long_text = words(3000, 3);
    const std::string its_head = words(2046, 3);  // [CLS] + 2046 + [SEP]: what the cap keeps
    std::vector<std::string> trace;
    const service_run run = run_traced(init_line("text-eos.gguf", ",\"ctx\":8192") +
                                           text_line({long_text, its_head, tokens(2049), tokens(2048)}) +
                                           text_line({long_text}) + text_line({its_head}),
                                       &trace);
    ASSERT_EQ(run.lines.size(), 4u) << run.out << run.err;
    // A larger context does not raise the cap: 4 texts of 2048 tokens share one encode.
    const std::vector<encode> encodes = encodes_after_warm_up(trace);
    ASSERT_EQ(encodes.size(), 3u);
    EXPECT_EQ(encodes[0], (encode{4, 8192, 0}));
    // Alone in identical batches, the cut text and its head compute exactly the same.
    EXPECT_EQ(vectors_of(run.lines[2]), vectors_of(run.lines[3]));
}

TEST(TextBatching, WithoutEndOfSequenceTokenLongTextsKeepTheirFirst2048Tokens) {
    // [CLS] and the first 2047 words are kept. A text of `head` words, then one word that varies,
    // then more words: the varied word is token 2048 when head is 2046, token 2049 when it is 2047.
    const auto varied_at = [](int head, char word) {
        return words(head, 3) + " " + word + " " + words(900, 5);
    };
    const service_run run =
        run_service(init_line("text.gguf") + text_line({"a", words(3000, 3)}) +
                    text_line({varied_at(2046, 'x')}) + text_line({varied_at(2046, 'y')}) +
                    text_line({varied_at(2047, 'x')}) + text_line({varied_at(2047, 'y')}));
    ASSERT_EQ(run.lines.size(), 6u) << run.out << run.err;
    ASSERT_EQ(vectors_of(run.lines[1]).size(), 2u) << run.lines[1];
    EXPECT_NE(vectors_of(run.lines[2]), vectors_of(run.lines[3])) << "the 2048th token was not kept";
    EXPECT_EQ(vectors_of(run.lines[4]), vectors_of(run.lines[5])) << "a token past the 2048th was kept";
}

TEST(TextVectors, OrderAcrossBatchesUnitLengthAndLayout) {
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) texts.push_back(words(1 + i % 5, i));
    std::string input = init_line("text.gguf") + text_line(texts);
    for (const std::string& t : texts) input += text_line({t});
    const service_run run = run_service(input);
    ASSERT_EQ(run.lines.size(), 22u) << run.out << run.err;
    const auto together = vectors_of(run.lines[1]);
    ASSERT_EQ(together.size(), 20u);
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto alone = vectors_of(run.lines[2 + i]);
        ASSERT_EQ(alone.size(), 1u);
        expect_near(together[i], alone[0], "text " + std::to_string(i));
        double sum = 0;
        for (float x : together[i]) sum += double{x} * x;
        EXPECT_NEAR(std::sqrt(sum), 1.0, 1e-5) << "text " << i;
    }
}

TEST(TextVectors, RepliesForEdgeInputs) {
    const std::string no_pool = "{\"error\":\"没有池化后的向量\",\"id\":null,\"ok\":false}";
    const std::string zero_row =
        "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==";
    const service_run run =
        run_service(init_line("text-plain.gguf") + text_line({"", "a"}) +  // a sequence without tokens
                    text_line({""}) +                                      // an encode without entries
                    "{\"op\":\"text\",\"id\":4,\"inputs\":[]}\n" +
                    "{\"op\":\"text\",\"inputs\":[\"a\",5]}\n" + "{\"op\":\"text\",\"inputs\":\"a\"}\n" +
                    "{\"op\":\"text\"}\n" + text_line({"a"}) +  // nothing left over from above
                    init_line("text-zero.gguf") + text_line({"a b"}));
    ASSERT_EQ(run.lines.size(), 10u) << run.out << run.err;
    EXPECT_EQ(run.lines[1], no_pool);
    EXPECT_EQ(run.lines[2], "{\"error\":\"llama_process 失败（-1）\",\"id\":null,\"ok\":false}");
    EXPECT_EQ(run.lines[3], "{\"count\":0,\"id\":4,\"ok\":true,\"vectors\":\"\"}");
    EXPECT_EQ(run.lines[4],
              "{\"error\":\"[json.exception.type_error.302] type must be string, but is "
              "number\",\"id\":null,\"ok\":false}");
    EXPECT_EQ(run.lines[5],
              "{\"error\":\"[json.exception.type_error.302] type must be array, but is "
              "string\",\"id\":null,\"ok\":false}");
    EXPECT_EQ(
        run.lines[6],
        "{\"error\":\"[json.exception.out_of_range.403] key 'inputs' not found\",\"id\":null,\"ok\":false}");
    EXPECT_EQ(vectors_of(run.lines[7]).size(), 1u);
    // An all-zero embedding comes back as zeros, not as a division by zero.
    EXPECT_EQ(run.lines[9], "{\"count\":1,\"id\":null,\"ok\":true,\"vectors\":\"" + zero_row + "\"}");
    EXPECT_EQ(run.status, 0);
}

}  // namespace
