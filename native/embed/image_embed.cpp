/*
 * Turns one image file into one pooled embedding through four stages that share the embed_engine.
 * load_image decodes the file into an mtmd bitmap. resize_to_budget scales it to the size
 * fit_to_budget picks. tokenize_image splits a marker-only prompt into text and media chunks.
 * fill_image_sequence writes those chunks into the engine's batch as a single sequence, and
 * run_batch then produces the vector. The engine's mtmd context does the media encoding, and its
 * batch, n_seq, n_tokens and pos are reset each time a sequence starts. Bitmaps and chunk lists
 * are held in unique_ptr types whose deleters, defined here, free them through mtmd, so an early
 * throw at any stage still releases them.
 */
#include "image_embed.h"

#include <cstring>
#include <limits>

#include "embed_batch.h"
#include "fit_to_budget.h"
#include "llama.h"
#include "loadable_path.h"
#include "mtmd-helper.h"
#include "mtmd.h"
#include "resampler.h"
#include "service_error.h"

void bitmap_deleter::operator()(mtmd_bitmap* bitmap) const { mtmd_bitmap_free(bitmap); }
void chunks_deleter::operator()(mtmd_input_chunks* chunks) const { mtmd_input_chunks_free(chunks); }

namespace {

// Every failure raised in this file goes out through this one service_error throw, so the message
// given here is the text the caller reports.
[[noreturn]] void fail(const std::string& message) { throw service_error(message); }

// The resized raster as a bitmap of its own; the raster is released as soon as the copy exists.
bitmap_ptr bitmap_from_raster(std::vector<uint8_t> raster, cell_size size) {
    bitmap_ptr bitmap(
        mtmd_bitmap_init(static_cast<uint32_t>(size.w), static_cast<uint32_t>(size.h), raster.data()));
    // Only resize_to_budget calls this, so a null bitmap from the init is reported as a resize
    // failure.
    if (!bitmap) fail("缩放失败");
    return bitmap;
}

void add_text_chunk(embed_engine& engine, const mtmd_input_chunk* chunk) {
    size_t n = 0;
    const llama_token* tokens = mtmd_input_chunk_get_tokens_text(chunk, &n);
    for (size_t i = 0; i < n; ++i) {
        // Each token joins sequence n_seq - 1, which is the one fill_image_sequence opened (0,
        // after it sets n_seq to 1), in chunk order.
        finish_batch_entry(engine, llama_batch_ext_add_token(engine.batch, engine.n_seq - 1, tokens[i]));
    }
}

// Rows go in one at a time: the batch copies each, and the next encode overwrites them.
void add_media_chunk(embed_engine& engine, const mtmd_input_chunk* chunk) {
    // The encode must come before mtmd_get_output_embd, which reads the rows of the chunk encoded
    // last.
    if (mtmd_encode_chunk(engine.mtmd_ctx, chunk) != 0) fail("图片编码器出错");
    const float* rows = mtmd_get_output_embd(engine.mtmd_ctx);
    if (!rows) fail("图片编码器没有输出");
    // The stride is taken from the engine's n_embd_inp, not from the projector. For example, with
    // a width of 4, row 2 starts at float 8. If the stride disagrees with the real row width, the
    // batch refuses the rows.
    const size_t width = static_cast<size_t>(engine.n_embd_inp);
    const size_t n = mtmd_input_chunk_get_n_tokens(chunk);
    for (size_t j = 0; j < n; ++j) {
        llama_embd row{rows + j * width, 1, width};
        finish_batch_entry(engine, llama_batch_ext_add_embd(engine.batch, engine.n_seq - 1, row));
    }
}

}  // namespace

// Directories, FIFOs and paths holding a NUL stop here. A path where nothing exists passes, and
// the loader's null bitmap then gets the same message below.
bitmap_ptr load_image(embed_engine& engine, const std::string& path) {
    if (!is_loadable_path(path)) fail("读不了图片");
    mtmd_helper_bitmap_wrapper loaded = mtmd_helper_bitmap_init_from_file(
        engine.mtmd_ctx, path.c_str(), false, mtmd_helper_init_opt_default());
    bitmap_ptr bitmap(loaded.bitmap);
    // The helper recognised a video and returned a decoder handle. The bitmap and the handle are
    // both released before the throw, so no decoder is left running.
    if (loaded.video_ctx) {
        bitmap.reset();
        mtmd_helper_video_free(loaded.video_ctx);
        fail("不是图片");
    }
    if (!bitmap) fail("读不了图片");
    // Audio files can also come back as a bitmap, and they are refused with the same message as
    // video.
    if (mtmd_bitmap_is_audio(bitmap.get())) fail("不是图片");
    return bitmap;
}

bitmap_ptr resize_to_budget(bitmap_ptr bitmap, int32_t budget) {
    const uint32_t nx = mtmd_bitmap_get_nx(bitmap.get());
    const uint32_t ny = mtmd_bitmap_get_ny(bitmap.get());
    // The sizes are unsigned. Anything above INT32_MAX cannot reach fit_to_budget's int32_t
    // parameters, so it is treated as having no fitting size.
    constexpr uint32_t kMax = std::numeric_limits<int32_t>::max();
    const auto size = nx > kMax || ny > kMax
                          ? std::nullopt
                          : fit_to_budget(static_cast<int32_t>(nx), static_cast<int32_t>(ny), budget);
    if (!size) fail("图片太细，没法算");
    const auto in_w = static_cast<int32_t>(nx), in_h = static_cast<int32_t>(ny);
    // An image that already has its budget size is handed back as the same object with no copy.
    // For example, 960×672 at budget 280 is 20×14 = 280 cells of 48 pixels.
    if (size->w == in_w && size->h == in_h) return bitmap;

    const uint8_t* src = mtmd_bitmap_get_data(bitmap.get());
    std::vector<uint8_t> result;
    // The width pass runs first and yields a size->w × in_h raster, which the vertical pass then
    // scales to size->h. For example, 1000×800 at budget 280 becomes 864×672, which is 18×14 = 252
    // cells. The order determines the output bytes.
    if (size->w != in_w && size->h != in_h) {
        std::vector<uint8_t> wide = resample_horizontal(src, in_w, in_h, size->w);
        result = resample_vertical(wide.data(), in_h, size->w, size->h);
    } else if (size->w != in_w) {
        result = resample_horizontal(src, in_w, in_h, size->w);
    } else {
        // Only the height changes, so the vertical pass runs on the original width. For example,
        // 288×432 at budget 70 becomes 288×480.
        result = resample_vertical(src, in_h, in_w, size->h);
    }
    // The source bitmap is freed before the new one is made, so at most the raster and one bitmap
    // are alive at the same time.
    bitmap.reset();
    return bitmap_from_raster(std::move(result), *size);
}

chunks_ptr tokenize_image(embed_engine& engine, const mtmd_bitmap* bitmap) {
    chunks_ptr chunks(mtmd_input_chunks_init());
    // A failure to allocate the empty chunk list is reported as bad_alloc, not as a service_error.
    if (!chunks) throw std::bad_alloc();
    const char* marker = mtmd_default_marker();
    const mtmd_input_text text{marker, std::strlen(marker), true, true};
    const int32_t rc = mtmd_tokenize(engine.mtmd_ctx, chunks.get(), &text, &bitmap, 1);
    // The nonzero return code is kept in the message.
    if (rc != 0) fail("图片切不成 token（" + std::to_string(rc) + "）");
    return chunks;
}

void fill_image_sequence(embed_engine& engine, const mtmd_input_chunks* chunks) {
    // The batch and counters restart for every image. Setting n_seq to 1 opens sequence 0, and pos
    // restarts at 0.
    llama_batch_ext_clear(engine.batch);
    engine.n_seq = 1;
    engine.n_tokens = 0;
    engine.pos = 0;
    try {
        const size_t n = mtmd_input_chunks_size(chunks);
        for (size_t i = 0; i < n; ++i) {
            const mtmd_input_chunk* chunk = mtmd_input_chunks_get(chunks, i);
            if (mtmd_input_chunk_get_type(chunk) == MTMD_INPUT_CHUNK_TYPE_TEXT) {
                add_text_chunk(engine, chunk);
            } else {
                add_media_chunk(engine, chunk);
            }
        }
    } catch (...) {
        // Whatever threw, the batch and counters are emptied so the next request starts clean. The
        // rethrow keeps the original message. pos is left as it is because the next fill resets
        // it.
        llama_batch_ext_clear(engine.batch);
        engine.n_seq = 0;
        engine.n_tokens = 0;
        throw;
    }
}

std::vector<float> embed_image(embed_engine& engine, const std::string& path, int32_t budget) {
    // Without a projector every path fails here before the file is touched, so a missing file also
    // gets this message.
    if (!engine.mtmd_ctx) fail("没有加载图片编码器");
    bitmap_ptr bitmap = resize_to_budget(load_image(engine, path), budget);
    {
        // The chunks live only in this scope and the bitmap is dropped right after it. Only the
        // batch's copies remain while the model runs.
        chunks_ptr chunks = tokenize_image(engine, bitmap.get());
        fill_image_sequence(engine, chunks.get());
    }
    bitmap.reset();
    std::vector<std::vector<float>> vectors = run_batch(engine);
    // run_batch gives one vector per filled sequence, and only sequence 0 was filled.
    return std::move(vectors.at(0));
}
