// Normalisation of pooled vectors: edge vectors by value, ordinary ones against the plain float
// formula on what the test models really pool.
#include "embed_batch.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "image_embed.h"
#include "llama.h"
#include "log_filter.h"
#include "mtmd-helper.h"
#include "service_runner.h"
#include "test_pictures.h"
#include "testing/temp_dir.h"
#include "text_embed.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sums the squares in double, so a vector holding FLT_MAX (whose square overflows float) or 1e-20f
// (whose square underflows float) still gets a finite, nonzero length.
double length(const std::vector<float>& v) {
    double sum = 0;
    for (float x : v) sum += static_cast<double>(x) * x;
    return std::sqrt(sum);
}

bool all_finite(const std::vector<float>& v) {
    for (float x : v) {
        if (!std::isfinite(x)) return false;
    }
    return true;
}

// The first case has a length of 1e-41, so its inverse of 1e41 lies above the float range and
// unit_vector must scale it in double.
TEST(UnitVector, EveryFiniteNonZeroVectorComesBackWithUnitLength) {
    const std::vector<std::vector<float>> cases = {
        {1e-41f, 0, 0, 0},             // its float scale would be infinite
        {FLT_TRUE_MIN, FLT_TRUE_MIN},  // the smallest there is
        {-3e-40f, 4e-40f},
        {1e-20f, 0},  // its square is no float
        {FLT_MIN, -FLT_MIN, FLT_MIN},
        {3, 4},
        {FLT_MAX, FLT_MAX, -FLT_MAX},
    };
    for (const std::vector<float>& e : cases) {
        SCOPED_TRACE(::testing::PrintToString(e));
        const std::vector<float> v = unit_vector(e.data(), static_cast<int32_t>(e.size()));
        ASSERT_EQ(v.size(), e.size());
        EXPECT_TRUE(all_finite(v)) << ::testing::PrintToString(v);
        EXPECT_NEAR(length(v), 1.0, 1e-6);
        // Scaling by a positive factor keeps each component's sign, and zeros stay positive zeros.
        for (size_t k = 0; k < e.size(); ++k) EXPECT_EQ(std::signbit(v[k]), std::signbit(e[k]));
    }
    // An exact check: 1e-41f times its own double inverse rounds back to exactly 1.
    EXPECT_EQ(unit_vector(std::vector<float>{1e-41f, 0}.data(), 2), (std::vector<float>{1, 0}));
}

// A NaN or an infinity anywhere, even next to finite values, makes the double sum not finite, so
// the whole result is zeros.
TEST(UnitVector, ZeroAndNonFiniteVectorsComeBackAsZeros) {
    const std::vector<std::vector<float>> cases = {
        {0, 0, 0}, {kNaN, 1, 2}, {1, kNaN}, {kInf, 0}, {-kInf, 1e-41f}, {kInf, kNaN}, {kInf, -kInf},
    };
    for (const std::vector<float>& e : cases) {
        const std::vector<float> v = unit_vector(e.data(), static_cast<int32_t>(e.size()));
        EXPECT_EQ(v, std::vector<float>(e.size(), 0.0f)) << ::testing::PrintToString(e);
    }
}

// The float formula every ordinary vector has always gone through: sum in double, one
// float scale, float products.
std::vector<float> float_formula(const float* e, int32_t dim) {
    double sum = 0.0;
    for (int32_t k = 0; k < dim; ++k) sum += static_cast<double>(e[k]) * e[k];
    // A zero sum would make this scale infinite; only nonzero pooled vectors from the models reach
    // it.
    const float scale = static_cast<float>(1.0 / std::sqrt(sum));
    std::vector<float> v(static_cast<size_t>(dim));
    for (int32_t k = 0; k < dim; ++k) v[k] = e[k] * scale;
    return v;
}

// memcmp compares bits, so it also tells apart +0 from -0 and different NaN payloads, which float
// == would not.
void expect_same_bytes(const std::vector<float>& got, const std::vector<float>& want,
                       const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    EXPECT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0)
        << what << ": " << ::testing::PrintToString(got) << " vs " << ::testing::PrintToString(want);
}

TEST(UnitVector, OrdinaryVectorsOfTheTestModelsKeepTheirBytes) {
    llama_log_set(log_to_stderr, nullptr);
    mtmd_helper_log_set(log_to_stderr, nullptr);
    llama_backend_init();
    TempDir dir;
    write_ppm(dir.file("picture.ppm"), 120, 90, noise_raster(120, 90, 5));
    engine_ptr engine(new embed_engine);
    engine_init(*engine, model_path("text.gguf"), model_path("projector.gguf"), true, 2048);

    // One encode: the context still holds every sequence's pooled vector afterwards.
    std::vector<std::string> texts;
    // Sixteen texts of lengths 1 to 16 letters, so each sequence pools a different vector.
    for (int i = 0; i < 16; ++i)
        texts.push_back(std::string(static_cast<size_t>(1 + i), static_cast<char>('a' + i)) + " z 7");
    const std::vector<std::vector<float>> vectors = embed_texts(*engine, texts);
    ASSERT_EQ(vectors.size(), texts.size());
    for (size_t s = 0; s < texts.size(); ++s) {
        // The pooled vectors are read back from the context after run_batch returned, and text s
        // is sequence s.
        const float* pooled = llama_get_embeddings_seq(engine->ctx, static_cast<llama_seq_id>(s));
        ASSERT_NE(pooled, nullptr);
        expect_same_bytes(vectors[s], float_formula(pooled, engine->dim), "text " + texts[s]);
    }

    // Budget 70; the image is encoded as the single sequence 0, replacing the text results in the
    // context.
    const std::vector<float> image = embed_image(*engine, dir.file("picture.ppm"), 70);
    const float* pooled = llama_get_embeddings_seq(engine->ctx, 0);
    ASSERT_NE(pooled, nullptr);
    // Byte-equality shows that ordinary vectors never take the double-scaling branch.
    expect_same_bytes(image, float_formula(pooled, engine->dim), "image");
}

}  // namespace
