// One "image" embedding of a 1000 x 800 picture on the tiny test models, split into its stages:
// load (decode), resize, projector encode (with the batch fill) and text-model encode.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "arguments.h"
#include "embed_batch.h"
#include "embed_engine.h"
#include "image_embed.h"
#include "llama.h"
#include "log_filter.h"
#include "mtmd-helper.h"
#include "projector_model.h"
#include "test_pictures.h"
#include "testing/temp_dir.h"
#include "text_model.h"
#include "timing.h"

int main(int argc, char**) {
    // Runs take no arguments; any argument prints the usage line and exits with status 64.
    no_arguments(argc, "bench-image-request  (no arguments)");
    llama_log_set(log_to_stderr, nullptr);
    mtmd_helper_log_set(log_to_stderr, nullptr);
    llama_backend_init();

    TempDir dir;
    write_text_model(dir.file("text.gguf"), {});
    write_projector_model(dir.file("projector.gguf"), kTextModelEmbd);
    // The picture is written to disk once; each run decodes it again, so the load stage times a
    // full read and decode.
    write_ppm(dir.file("picture.ppm"), 1000, 800, noise_raster(1000, 800, 5));

    engine_ptr engine(new embed_engine);
    engine_init(*engine, dir.file("text.gguf"), dir.file("projector.gguf"), true, min_context);

    std::vector<double> load, resize, projector, text, total;
    // Thirty runs, each stage timed separately, and every figure reported as the median over runs.
    for (int run = 0; run < 30; ++run) {
        const auto t0 = clock_type::now();
        bitmap_ptr bitmap = load_image(*engine, dir.file("picture.ppm"));
        const auto t1 = clock_type::now();
        bitmap = resize_to_budget(std::move(bitmap), 280);
        const auto t2 = clock_type::now();
        {
            // The block ends the chunks' life before t3, so freeing them counts in the projector
            // stage rather than the text-model one.
            chunks_ptr chunks = tokenize_image(*engine, bitmap.get());
            fill_image_sequence(*engine, chunks.get());
        }
        // The bitmap is freed before t3 for the same reason.
        bitmap.reset();
        const auto t3 = clock_type::now();
        // run_batch encodes the sequence filled above with the text model, so only that work lands
        // between t3 and t4.
        run_batch(*engine);
        const auto t4 = clock_type::now();
        load.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        resize.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
        projector.push_back(std::chrono::duration<double, std::milli>(t3 - t2).count());
        text.push_back(std::chrono::duration<double, std::milli>(t4 - t3).count());
        // The whole is timed from t0 on its own, so its median need not equal the sum of the stage
        // medians.
        total.push_back(ms_since(t0));
    }
    std::printf("1000x800 picture, budget 280 (864x672), median of %zu runs:\n", total.size());
    std::printf("  load (decode)            %7.2f ms\n", median(load));
    std::printf("  resize                   %7.2f ms\n", median(resize));
    std::printf("  projector encode + fill  %7.2f ms\n", median(projector));
    std::printf("  text-model encode        %7.2f ms\n", median(text));
    std::printf("  whole image              %7.2f ms\n", median(total));

    return 0;
}
