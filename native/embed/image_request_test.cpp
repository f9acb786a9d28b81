// The "image" request through the real binary.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "nlohmann/json.hpp"
#include "service_runner.h"
#include "service_session.h"
#include "test_pictures.h"
#include "testing/temp_dir.h"
#include "text_model.h"

namespace {

using nlohmann::json;

// Euclidean length summed in double. It is 0 for the zero row of a failed input and close to 1 for
// a real embedding.
double norm(const float* v, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) sum += static_cast<double>(v[i]) * v[i];
    return std::sqrt(sum);
}

class ImageRequestTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        // The sizes match the resize test's cases, and each size gets its own noise seed.
        for (auto [w, h] : {std::pair{1000, 800}, {960, 672}, {841, 48}, {288, 432}, {1, 1}}) {
            write_ppm(picture(w, h), w, h, noise_raster(w, h, static_cast<uint32_t>(w + h)));
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Names such as 1000x800.ppm in the shared directory.
    static std::string picture(int w, int h) {
        return dir_->file(std::to_string(w) + "x" + std::to_string(h) + ".ppm");
    }
    static std::string init_line(bool with_projector) {
        json init = {{"op", "init"}, {"text", model_path("text.gguf")}, {"cpu", true}};
        // Without "mmproj" the engine has no media context, and the init reply's "media" is false.
        if (with_projector) init["mmproj"] = model_path("projector.gguf");
        return init.dump();
    }
    static std::string image_line(const std::vector<std::string>& inputs) {
        return json{{"op", "image"}, {"inputs", inputs}}.dump();
    }
    // A session with an engine loaded.
    void start(bool with_projector = true) {
        json reply = json::parse(session_.request(init_line(with_projector)));
        ASSERT_EQ(reply["ok"], true) << reply.dump();
        ASSERT_EQ(reply["media"], with_projector);
    }

    static TempDir* dir_;
    service_session session_;
};

TempDir* ImageRequestTest::dir_ = nullptr;

// No init has run. The engine check comes before the budget check, so budget 100 and the missing
// "inputs" never matter, and the id is null because the request gave none.
TEST_F(ImageRequestTest, EngineIsCheckedBeforeTheBudget) {
    EXPECT_EQ(session_.request(R"({"op":"image","budget":100})"),
              R"({"error":"还没 init","id":null,"ok":false})");
    EXPECT_EQ(session_.finish(), 0);
}

// An empty suffix uses the default 280. 280.9 truncates to 280, 100 is not in the list, and true
// becomes 1 and is refused. A string or null reaches the JSON library's int32_t conversion and
// fails with type_error 302. Empty inputs give count 0 and empty vectors.
TEST_F(ImageRequestTest, BudgetValuesAndTypes) {
    start();
    const std::string ok = R"({"count":0,"errors":[],"id":7,"ok":true,"vectors":""})";
    const std::string refused = R"({"error":"budget 只能是 70 / 140 / 280 / 560 / 1120","id":7,"ok":false})";
    const std::pair<std::string, std::string> cases[] = {
        {"", ok},
        {R"(,"budget":70)", ok},
        {R"(,"budget":140)", ok},
        {R"(,"budget":560)", ok},
        {R"(,"budget":1120)", ok},
        {R"(,"budget":280.9)", ok},
        {R"(,"budget":100)", refused},
        {R"(,"budget":true)", refused},
        {R"(,"budget":"280")",
         R"({"error":"[json.exception.type_error.302] type must be number, but is string","id":7,"ok":false})"},
        {R"(,"budget":null)",
         R"({"error":"[json.exception.type_error.302] type must be number, but is null","id":7,"ok":false})"},
    };
    for (const auto& [budget, reply] : cases) {
        EXPECT_EQ(session_.request(R"({"op":"image","id":7,"inputs":[])" + budget + "}"), reply) << budget;
    }
    EXPECT_EQ(session_.finish(), 0);
}

TEST_F(ImageRequestTest, InputsMustBeAListOfStrings) {
    start();
    // An absent "inputs" fails in json's at() with out_of_range 403. A wrong type fails during the
    // list conversion.
    EXPECT_EQ(session_.request(R"({"op":"image"})"),
              R"({"error":"[json.exception.out_of_range.403] key 'inputs' not found","id":null,"ok":false})");
    EXPECT_EQ(
        session_.request(R"({"op":"image","inputs":"a.ppm"})"),
        R"({"error":"[json.exception.type_error.302] type must be array, but is string","id":null,"ok":false})");
    EXPECT_EQ(
        session_.request(R"({"op":"image","inputs":["a.ppm",1]})"),
        R"({"error":"[json.exception.type_error.302] type must be string, but is number","id":null,"ok":false})");
}

TEST_F(ImageRequestTest, FailedInputGetsAZeroVectorAndItsMessage) {
    start();
    // The missing file passes the path screen and then fails in the loader.
    json reply = json::parse(session_.request(image_line({dir_->file("missing.ppm"), picture(1000, 800)})));
    EXPECT_EQ(reply["count"], 2);
    EXPECT_EQ(reply["errors"], json::parse(R"(["读不了图片",null])"));
    const std::vector<float> vectors = decode_vectors(reply["vectors"]);
    // The vectors are decoded as kTextModelEmbd floats per input, laid back to back. The first row
    // is all zeros and the second has unit length.
    ASSERT_EQ(vectors.size(), 2u * kTextModelEmbd);
    EXPECT_EQ(norm(vectors.data(), kTextModelEmbd), 0.0);
    EXPECT_NEAR(norm(vectors.data() + kTextModelEmbd, kTextModelEmbd), 1.0, 1e-5);
}

TEST_F(ImageRequestTest, EveryResizePathAnswersTheSameWayTwice) {
    start();
    // The resize test's sizes, here all at the default budget 280.
    const std::vector<std::string> inputs = {picture(960, 672), picture(841, 48), picture(288, 432),
                                             picture(1, 1)};
    json first = json::parse(session_.request(image_line(inputs)));
    EXPECT_EQ(first["errors"], json(std::vector<json>(inputs.size(), nullptr)));
    const std::vector<float> vectors = decode_vectors(first["vectors"]);
    ASSERT_EQ(vectors.size(), inputs.size() * kTextModelEmbd);
    for (size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_NEAR(norm(vectors.data() + i * kTextModelEmbd, kTextModelEmbd), 1.0, 1e-5) << inputs[i];
    }
    // A second identical request must give byte-identical vectors, so reusing the batch leaves
    // nothing that changes the result.
    EXPECT_EQ(json::parse(session_.request(image_line(inputs)))["vectors"], first["vectors"]);
}

TEST_F(ImageRequestTest, ServiceWithoutProjectorRefusesEveryImage) {
    start(false);
    // The projector check at the start of embed_image fires before any loading, so the missing
    // file gets the same message as the good picture.
    json reply = json::parse(session_.request(image_line({picture(960, 672), dir_->file("missing.ppm")})));
    EXPECT_EQ(reply["errors"], json::parse(R"(["没有加载图片编码器","没有加载图片编码器"])"));
    EXPECT_EQ(reply["count"], 2);
}

TEST_F(ImageRequestTest, FilesThatAreNoPictureCannotBeRead) {
    write_wav(dir_->file("silence.wav"));  // the projector has no audio encoder
    std::ofstream(dir_->file("notes.txt")) << "not a picture\n";
    // Neither a directory nor a FIFO that nobody writes is a file to read a picture from.
    const std::string folder = dir_->file("folder.ppm");
    const std::string fifo = dir_->file("pipe.ppm");
    // The directory and the FIFO exist but are not regular files, so is_loadable_path refuses them
    // before any loader could block on the FIFO.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Cut at its NUL, this path would name a good picture.
    const std::string with_nul = picture(960, 672) + std::string(1, '\0') + ".txt";
    start();
    json reply = json::parse(session_.request(image_line(
        {dir_->file("silence.wav"), dir_->file("notes.txt"), folder, fifo, with_nul, picture(960, 672)})));
    EXPECT_EQ(reply["errors"],
              json::parse(R"(["读不了图片","读不了图片","读不了图片","读不了图片","读不了图片",null])"));
    // The service goes on.
    reply = json::parse(session_.request(image_line({fifo, picture(960, 672)})));
    EXPECT_EQ(reply["errors"], json::parse(R"(["读不了图片",null])"));
    EXPECT_EQ(session_.finish(), 0);
}

TEST_F(ImageRequestTest, VideoIsRefusedAndItsDecoderReleased) {
    // Without these tools the loader cannot recognise a video, so the check would test nothing.
    if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0) {
        GTEST_SKIP()
            << "ffmpeg and ffprobe are not on PATH; the loader cannot recognise a video without them";
    }
    const std::string video = dir_->file("clip.mp4");
    // A one-second 64×48 test pattern generated by ffmpeg.
    const std::string make =
        "ffmpeg -nostdin -loglevel error -f lavfi -i testsrc=size=64x48:rate=5 -t 1 -y " + video;
    ASSERT_EQ(std::system(make.c_str()), 0);
    start();
    json reply = json::parse(session_.request(image_line({video, picture(960, 672)})));
    EXPECT_EQ(reply["errors"], json::parse(R"(["不是图片",null])"));
    // The video handle owns the decoder process; released, nothing of it is left running.
    EXPECT_TRUE(child_processes(session_.pid()).empty());
    EXPECT_EQ(session_.finish(), 0);  // under the leak checker, also no handle left behind
}

}  // namespace
