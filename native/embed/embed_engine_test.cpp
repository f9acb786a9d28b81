// "init" through the real binary: the reply, the keys it reads, the state after a failure, and
// the order in which the engine's objects are made and released (seen through the call trace).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "ggml-backend.h"
#include "service_runner.h"

namespace {

const std::string kNoEngine = "{\"error\":\"还没 init\",\"id\":null,\"ok\":false}";
const std::string kText = "{\"op\":\"text\",\"inputs\":[\"a\"]}\n";

std::string failure(const std::string& message) {
    return "{\"error\":\"" + message + "\",\"id\":null,\"ok\":false}";
}

// What the service's own probe finds: a GPU or integrated GPU device among ggml's devices.
bool gpu_present() {
    for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
        const auto type = ggml_backend_dev_type(ggml_backend_dev_get(i));
        if (type == GGML_BACKEND_DEVICE_TYPE_GPU || type == GGML_BACKEND_DEVICE_TYPE_IGPU) return true;
    }
    return false;
}

// "gpu" is what the probe found, unless the request asked for the CPU.
bool is_init_reply(const std::string& line, bool cpu = false, bool media = false) {
    static const std::regex shape(
        R"(\{"dim":16,"gpu":(true|false),"id":(null|\d+),"media":(true|false),"ms":\d+,"ok":true\})");
    std::smatch m;
    return std::regex_match(line, m, shape) && m[1] == (gpu_present() && !cpu ? "true" : "false") &&
           m[3] == (media ? "true" : "false");
}

// The loads and frees of the engine's objects, in the order the service made them.
std::vector<std::string> lifecycle(const std::vector<std::string>& trace) {
    std::vector<std::string> calls;
    std::copy_if(trace.begin(), trace.end(), std::back_inserter(calls),
                 [](const std::string& line) { return line.rfind("llama_process ", 0) != 0; });
    return calls;
}

const std::vector<std::string> kLoad = {"llama_model_load_from_file", "llama_init_from_model",
                                        "llama_batch_ext_init"};
const std::vector<std::string> kLoadWithProjector = {"llama_model_load_from_file", "llama_init_from_model",
                                                     "mtmd_init_from_file", "llama_batch_ext_init"};
const std::vector<std::string> kRelease = {"llama_batch_ext_free", "llama_free", "llama_model_free"};
const std::vector<std::string> kReleaseWithProjector = {"llama_batch_ext_free", "mtmd_free", "llama_free",
                                                        "llama_model_free"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(EngineInit, ReplyAndKeysThatLoadNoProjector) {
    const service_run run =
        run_service("{\"op\":\"init\",\"id\":1,\"text\":\"" + model_path("text.gguf") + "\"}\n" + kText +
                    init_line("text.gguf", ",\"mmproj\":5,\"cpu\":true") +
                    init_line("text.gguf", ",\"mmproj\":null,\"ctx\":true") +
                    init_line("text.gguf", ",\"mmproj\":\"\",\"ctx\":2147483647") + kText);
    ASSERT_EQ(run.lines.size(), 6u) << run.out << run.err;
    EXPECT_TRUE(is_init_reply(run.lines[0])) << run.lines[0];
    EXPECT_NE(run.lines[0].find("\"id\":1,"), std::string::npos);
    EXPECT_NE(run.lines[1].find("\"count\":1,"), std::string::npos) << run.lines[1];
    EXPECT_TRUE(is_init_reply(run.lines[2], true)) << run.lines[2];
    for (int i : {3, 4}) EXPECT_TRUE(is_init_reply(run.lines[i])) << run.lines[i];
    EXPECT_NE(run.lines[5].find("\"count\":1,"), std::string::npos) << run.lines[5];
    // Warnings pass through, information is dropped; a huge "ctx" is held to what 16 texts of
    // 2048 tokens can use.
    EXPECT_NE(run.err.find("n_ctx_seq (32768) > n_ctx_train (2048)"), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("llama_context: n_ctx "), std::string::npos) << run.err;
    EXPECT_EQ(run.status, 0);
}

TEST(EngineInit, EveryFailureLeavesNoEngine) {
    const std::string missing = test_models_dir() + "/missing.gguf";
    // Neither a directory nor a FIFO is a model file; a FIFO that nobody writes must not hold
    // the service.
    const std::string folder = test_models_dir();
    const std::string fifo = test_models_dir() + "/pipe.gguf";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct failure_case {
        std::string extra;  // members after "op" (and "text" unless the case replaces it)
        std::string reply;
    };
    const std::vector<failure_case> cases = {
        {"", failure("[json.exception.out_of_range.403] key 'text' not found")},
        {",\"text\":5", failure("[json.exception.type_error.302] type must be string, but is number")},
        {",\"cpu\":\"yes\",\"text\":\"x\"",
         failure("[json.exception.type_error.302] type must be boolean, but is string")},
        {",\"cpu\":null,\"text\":\"x\"",
         failure("[json.exception.type_error.302] type must be boolean, but is null")},
        {",\"ctx\":\"big\",\"text\":\"" + model_path("text.gguf") + "\"",
         failure("[json.exception.type_error.302] type must be number, but is string")},
        {",\"ctx\":null,\"text\":\"" + model_path("text.gguf") + "\"",
         failure("[json.exception.type_error.302] type must be number, but is null")},
        {",\"text\":\"" + missing + "\"", failure("模型文件打不开：" + missing)},
        {",\"text\":\"" + model_path("text.gguf") + "\",\"mmproj\":\"" + missing + "\"",
         failure("图片编码器打不开：" + missing)},
        // Cut at its NUL, the path would name a good file: refused rather than opened, and
        // named in the message whole, NUL and all.
        {",\"text\":\"" + model_path("text.gguf") + "\\u0000x\"",
         failure("模型文件打不开：" + model_path("text.gguf") + "\\u0000x")},
        {",\"text\":\"" + model_path("text.gguf") + "\",\"mmproj\":\"" + model_path("projector.gguf") +
             "\\u0000\"",
         failure("图片编码器打不开：" + model_path("projector.gguf") + "\\u0000")},
        {",\"text\":\"" + folder + "\"", failure("模型文件打不开：" + folder)},
        {",\"text\":\"" + fifo + "\"", failure("模型文件打不开：" + fifo)},
        {",\"text\":\"" + model_path("text.gguf") + "\",\"mmproj\":\"" + folder + "\"",
         failure("图片编码器打不开：" + folder)},
        {",\"text\":\"" + model_path("text.gguf") + "\",\"mmproj\":\"" + fifo + "\"",
         failure("图片编码器打不开：" + fifo)},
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

TEST(EngineLifecycle, ReleasesInReverseOrderAndBeforeTheNextLoad) {
    std::vector<std::string> trace;
    const service_run run =
        run_traced(init_line("text.gguf", ",\"mmproj\":\"" + model_path("projector.gguf") + "\"") +
                       init_line("text.gguf") + kText,
                   &trace);
    ASSERT_EQ(run.lines.size(), 3u) << run.out << run.err;
    EXPECT_TRUE(is_init_reply(run.lines[0], false, true)) << run.lines[0];
    EXPECT_TRUE(is_init_reply(run.lines[1])) << run.lines[1];
    // The second "init" lets go of the whole first engine before it loads anything; the end of
    // input releases the second.
    EXPECT_EQ(lifecycle(trace), kLoadWithProjector + kReleaseWithProjector + kLoad + kRelease);
    EXPECT_EQ(run.status, 0);
}

TEST(EngineInit, EndsCleanlyWithOrWithoutAnEngine) {
    struct end_case {
        std::string input;
        size_t replies;
        std::vector<std::string> calls;
    };
    const std::vector<end_case> cases = {
        {"{\"op\":\"quit\"}\n", 0, {}},
        {"", 0, {}},
        {init_line("text.gguf"), 1, kLoad + kRelease},
        {init_line("text.gguf") + "{\"op\":\"quit\"}", 1, kLoad + kRelease},
    };
    for (const end_case& c : cases) {
        std::vector<std::string> trace;
        const service_run run = run_traced(c.input, &trace);
        ASSERT_EQ(run.lines.size(), c.replies) << c.input << run.out;
        if (c.replies) {
            EXPECT_TRUE(is_init_reply(run.lines[0])) << run.lines[0];
        }
        EXPECT_EQ(lifecycle(trace), c.calls) << c.input;
        EXPECT_EQ(run.status, 0) << c.input << run.err;
    }
}

}  // namespace
