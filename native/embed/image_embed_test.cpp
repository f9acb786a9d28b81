/*
 * Checks resize_to_budget byte for byte against direct resampler calls. With a real engine on the
 * small test models, it also checks three things about embed_image: the vector has unit length,
 * the budget changes it, and a failure part way through filling the batch leaves the engine
 * usable. The suite writes one 200×150 noise picture into a shared temporary directory, while each
 * test builds a fresh engine.
 */
#include "image_embed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "llama.h"
#include "log_filter.h"
#include "mtmd-helper.h"
#include "mtmd.h"
#include "resampler.h"
#include "service_runner.h"
#include "test_pictures.h"
#include "testing/temp_dir.h"

namespace {

std::vector<uint8_t> bitmap_bytes(const mtmd_bitmap* bitmap) {
    const uint8_t* data = mtmd_bitmap_get_data(bitmap);
    return {data, data + mtmd_bitmap_get_n_bytes(bitmap)};
}

bitmap_ptr make_bitmap(int w, int h, const std::vector<uint8_t>& rgb) {
    return bitmap_ptr(mtmd_bitmap_init(static_cast<uint32_t>(w), static_cast<uint32_t>(h), rgb.data()));
}

TEST(ResizeToBudget, TakesTheRightPassesWidthFirst) {
    struct resize_case {
        int nx, ny, budget, w, h;
    };
    // Each expected size is whole 48-pixel cells within the budget. 1000×800 at 280 gives 18×14 =
    // 252 cells. 841×48 at 70 is enlarged to 35×1 cells. 1×1 at 70 becomes 8×8 = 64 cells.
    const resize_case cases[] = {
        {1000, 800, 280, 864, 672},  // both passes
        {960, 672, 280, 960, 672},   // unchanged
        {841, 48, 70, 1680, 48},     // width only, enlarged
        {288, 432, 70, 288, 480},    // height only
        {1, 1, 70, 384, 384},
    };
    for (const resize_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.nx) + "x" + std::to_string(c.ny));
        const std::vector<uint8_t> src = noise_raster(c.nx, c.ny, 3);
        bitmap_ptr loaded = make_bitmap(c.nx, c.ny, src);
        const mtmd_bitmap* original = loaded.get();
        bitmap_ptr resized = resize_to_budget(std::move(loaded), c.budget);
        ASSERT_EQ(mtmd_bitmap_get_nx(resized.get()), static_cast<uint32_t>(c.w));
        ASSERT_EQ(mtmd_bitmap_get_ny(resized.get()), static_cast<uint32_t>(c.h));

        // The expected raster is built width first and then height on the new width, the same
        // order resize_to_budget uses, so a change in order or filter breaks the byte comparison.
        std::vector<uint8_t> expected = src;
        if (c.w != c.nx) expected = resample_horizontal(expected.data(), c.nx, c.ny, c.w);
        if (c.h != c.ny) expected = resample_vertical(expected.data(), c.ny, c.w, c.h);
        EXPECT_EQ(bitmap_bytes(resized.get()), expected);
        if (c.w == c.nx && c.h == c.ny) {
            // In the unchanged case the very same bitmap object must come back, not a copy.
            EXPECT_EQ(resized.get(), original);
        }
    }
}

// A service engine on the tiny text model and projector, made afresh for every test.
class ImageEmbedTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The log routing and backend setup are done once for the whole suite.
        llama_log_set(log_to_stderr, nullptr);
        mtmd_helper_log_set(log_to_stderr, nullptr);
        llama_backend_init();
        dir_ = new TempDir;
        write_ppm(dir_->file("picture.ppm"), 200, 150, noise_raster(200, 150, 9));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        engine_.reset(new embed_engine);
        engine_init(*engine_, model_path("text.gguf"), model_path("projector.gguf"), true, 2048);
    }

    static TempDir* dir_;
    engine_ptr engine_;
};

TempDir* ImageEmbedTest::dir_ = nullptr;

TEST_F(ImageEmbedTest, FailureWhileFillingTheBatchLeavesItEmpty) {
    const std::vector<float> before = embed_image(*engine_, dir_->file("picture.ppm"), 280);
    ASSERT_EQ(before.size(), static_cast<size_t>(engine_->dim));

    // Rows of the wrong width are refused by the batch after the leading text tokens went in.
    const int32_t width = engine_->n_embd_inp;
    // Halving the stride makes the media rows too narrow for the batch. The leading text tokens
    // are already in by then, so this checks that the catch in fill_image_sequence removes them.
    engine_->n_embd_inp = width / 2;
    try {
        embed_image(*engine_, dir_->file("picture.ppm"), 280);
        FAIL() << "the batch took rows of the wrong width";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "批满了");
    }
    EXPECT_EQ(engine_->n_seq, 0);
    EXPECT_EQ(engine_->n_tokens, 0);
    // Adding a token to sequence 0 must return 0 on the emptied batch. The probe is cleared again
    // afterwards so the final embed starts clean.
    EXPECT_EQ(llama_batch_ext_add_token(engine_->batch, 0, 2), 0) << "entries were left in the batch";
    llama_batch_ext_clear(engine_->batch);

    engine_->n_embd_inp = width;
    // Once the width is restored, the vector must match the first one exactly, showing that the
    // failure left no state behind.
    EXPECT_EQ(embed_image(*engine_, dir_->file("picture.ppm"), 280), before);
}

TEST_F(ImageEmbedTest, VectorIsNormalisedAndDependsOnTheBudget) {
    const std::vector<float> small = embed_image(*engine_, dir_->file("picture.ppm"), 70);
    const std::vector<float> large = embed_image(*engine_, dir_->file("picture.ppm"), 1120);
    double norm = 0;
    for (float v : small) norm += static_cast<double>(v) * v;
    EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5);
    // Budgets 70 and 1120 resize the picture differently, so the two vectors must differ. The norm
    // is summed in double.
    EXPECT_NE(small, large);
}

}  // namespace
