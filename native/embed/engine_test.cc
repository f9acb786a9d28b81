// "init" through the real binary: the reply, the keys it reads, and the state after a failure.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "service_runner.h"

namespace {

const std::string kNoEngine = "{\"error\":\"还没 init\",\"id\":null,\"ok\":false}";
const std::string kText = "{\"op\":\"text\",\"inputs\":[\"a\"]}\n";

std::string failure(const std::string& message) {
    return "{\"error\":\"" + message + "\",\"id\":null,\"ok\":false}";
}

bool is_init_reply(const std::string& line, bool media = false) {
    static const std::regex shape(
        R"(\{"dim":16,"gpu":false,"id":(null|\d+),"media":(true|false),"ms":\d+,"ok":true\})");
    std::smatch m;
    return std::regex_match(line, m, shape) && m[2] == (media ? "true" : "false");
}

TEST(EngineInit, ReplyAndKeysThatLoadNoProjector) {
    const service_run run = run_service(
        "{\"op\":\"init\",\"id\":1,\"text\":\"" + model_path("text.gguf") + "\"}\n" + kText +
        init_line("text.gguf", ",\"mmproj\":5,\"cpu\":true") +
        init_line("text.gguf", ",\"mmproj\":null,\"ctx\":true") +
        init_line("text.gguf", ",\"mmproj\":\"\",\"ctx\":2147483647") + kText);
    ASSERT_EQ(run.lines.size(), 6u) << run.out << run.err;
    EXPECT_TRUE(is_init_reply(run.lines[0])) << run.lines[0];
    EXPECT_NE(run.lines[0].find("\"id\":1,"), std::string::npos);
    EXPECT_NE(run.lines[1].find("\"count\":1,"), std::string::npos) << run.lines[1];
    for (int i : {2, 3, 4}) EXPECT_TRUE(is_init_reply(run.lines[i])) << run.lines[i];
    EXPECT_NE(run.lines[5].find("\"count\":1,"), std::string::npos) << run.lines[5];
    // Warnings pass through, information is dropped; a huge "ctx" is held to what 16 texts of
    // 2048 tokens can use.
    EXPECT_NE(run.err.find("n_ctx_seq (32768) > n_ctx_train (2048)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("llama_context: n_ctx "), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 0);
}

TEST(EngineInit, EveryFailureLeavesNoEngine) {
    const std::string missing = test_models_dir() + "/missing.gguf";
    struct failure_case {
        std::string extra;  // members after "op" (and "text" unless the case replaces it)
        std::string reply;
    };
    const std::vector<failure_case> cases = {
        {"", failure("[json.exception.out_of_range.403] key 'text' not found")},
        {",\"text\":5", failure("[json.exception.type_error.302] type must be string, but is number")},
        {",\"cpu\":\"yes\",\"text\":\"x\"", failure("[json.exception.type_error.302] type must be boolean, but is string")},
        {",\"cpu\":null,\"text\":\"x\"", failure("[json.exception.type_error.302] type must be boolean, but is null")},
        {",\"ctx\":\"big\",\"text\":\"" + model_path("text.gguf") + "\"", failure("[json.exception.type_error.302] type must be number, but is string")},
        {",\"ctx\":null,\"text\":\"" + model_path("text.gguf") + "\"", failure("[json.exception.type_error.302] type must be number, but is null")},
        {",\"text\":\"" + missing + "\"", failure("模型文件打不开：" + missing)},
        {",\"text\":\"" + model_path("text.gguf") + "\",\"mmproj\":\"" + missing + "\"", failure("图片编码器打不开：" + missing)},
        // A NUL would cut the path short: refused rather than opening another file. (The
        // message, an exception text, ends at the NUL as well.)
        {",\"text\":\"" + model_path("text.gguf") + "\\u0000x\"", failure("模型文件打不开：" + model_path("text.gguf"))},
        {",\"text\":\"" + model_path("text.gguf") + "\",\"mmproj\":\"" + model_path("projector.gguf") + "\\u0000\"", failure("图片编码器打不开：" + model_path("projector.gguf"))},
        // A file that is a model but not a projector, so it cannot pair with the model.
        {",\"text\":\"" + model_path("text.gguf") + "\",\"mmproj\":\"" + model_path("text-eos.gguf") + "\"",
         failure("图片编码器打不开：" + model_path("text-eos.gguf"))},
    };
    std::string input;
    for (const failure_case& c : cases) {
        // The engine of a good init is released by the failing one that follows.
        input += init_line("text.gguf") + "{\"op\":\"init\"" + c.extra + "}\n" + kText;
    }
    const service_run run = run_service(input);
    ASSERT_EQ(run.lines.size(), 3 * cases.size()) << run.out << run.err;
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(is_init_reply(run.lines[3 * i])) << run.lines[3 * i];
        EXPECT_EQ(run.lines[3 * i + 1], cases[i].reply) << "case " << i;
        EXPECT_EQ(run.lines[3 * i + 2], kNoEngine) << "case " << i;
    }
    // The libraries' own account of a failed load reaches standard error.
    EXPECT_NE(run.err.find(missing), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 0);
}

TEST(EngineInit, EndsCleanlyWithOrWithoutAnEngine) {
    for (const std::string& input : {std::string("{\"op\":\"quit\"}\n"), init_line("text.gguf"),
                                     init_line("text.gguf") + "{\"op\":\"quit\"}"}) {
        const service_run run = run_service(input);
        EXPECT_EQ(run.status, 0) << input << run.err;
    }
}

}  // namespace
