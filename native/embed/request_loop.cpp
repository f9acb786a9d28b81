#include "request_loop.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "image_request.h"
#include "reply.h"
#include "request_keys.h"
#include "service_error.h"
#include "text_embed.h"
#include "vector_base64.h"

using nlohmann::json;

namespace {

constexpr int64_t kNanosecondsPerMillisecond = 1000000;

int64_t monotonic_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void handle_init(embed_service& service, const json& request, const json& id) {
    const int64_t t0 = monotonic_ns();
    // The previous engine goes first, whatever happens next: two models never coexist.
    service.engine.reset();
    // A failed init leaves no engine: the partly built record is released on the way out.
    engine_ptr fresh(new embed_engine());
    const bool cpu = request.value("cpu", false);
    std::string mmproj;
    const auto mm = request.find("mmproj");
    if (mm != request.end() && mm->is_string()) mmproj = mm->get<std::string>();
    const std::string text = request.at("text").get<std::string>();
    const int32_t ctx = json_int32(request, "ctx", min_context);
    engine_init(*fresh, text, mmproj, cpu, ctx);
    const int64_t t1 = monotonic_ns();
    write_reply({{"dim", fresh->dim},
                 {"gpu", service.gpu_available && !cpu},
                 {"id", id},
                 {"media", fresh->mtmd_ctx != nullptr},
                 {"ms", (t1 - t0) / kNanosecondsPerMillisecond},
                 {"ok", true}});
    service.engine = std::move(fresh);
}

void handle_text(embed_service& service, const json& request, const json& id) {
    if (!service.engine) throw service_error("还没 init");
    const auto inputs = request.at("inputs").get<std::vector<std::string>>();
    const std::vector<std::vector<float>> rows = embed_texts(*service.engine, inputs);
    write_vectors_reply({{"count", rows.size()}, {"id", id}, {"ok", true}},
                        encode_vectors_base64(rows, service.engine->dim));
}

// The line as one JSON value with nothing after it but white space. The library takes a NUL
// between tokens for the end of its input, so a line that goes on after one would pass for the
// value before it; the same line with a byte that the library does refuse at that place gives
// the library's own text for the spot, quoted with the NUL it really holds.
json parse_request(std::string_view line) {
    json request = json::parse(line);
    const size_t nul = line.find('\0');
    if (nul == std::string::npos) return request;
    std::string marked(line);
    marked[nul] = '\x01';
    std::string text;
    try {
        const json never = json::parse(marked);  // never parses: the byte follows a whole value
    } catch (const json::parse_error& e) {
        text = e.what();
    }
    const std::string marker = "<U+0001>";
    if (const size_t at = text.rfind(marker); at != std::string::npos) {
        text.replace(at, marker.size(), "<U+0000>");
    }
    throw service_error(text);
}

// A failure reply that the memory left cannot hold (a long id, or a message quoting a long
// operation) is answered with the allocation failure's text instead, and without the id when even
// that does not fit: every line still gets its one reply.
void answer_failure(const std::string& message, const json& id) {
    try {
        write_failure(message, id);
    } catch (const std::bad_alloc& no_room) {
        try {
            write_failure(no_room.what(), id);
        } catch (const std::bad_alloc&) {
            write_failure(no_room.what(), nullptr);
        }
    }
}

}  // namespace

bool handle_line(embed_service& service, std::string_view line) {
    if (line.empty()) return true;
    json request;
    try {
        // Whatever the parse needs beyond the line itself may not be had: an allocation that
        // fails is answered like a line that does not parse.
        request = parse_request(line);
    } catch (const std::exception& e) {
        try {
            write_reply({{"error", "不是 JSON：" + failure_message(e)}, {"ok", false}});
        } catch (const std::bad_alloc& no_room) {  // the parser's text quotes a long token
            write_reply({{"error", "不是 JSON：" + std::string(no_room.what())}, {"ok", false}});
        }
        return true;
    }
    if (!request.is_object()) {
        write_failure("请求不是 JSON 对象", nullptr);
        return true;
    }
    const json no_id = nullptr;
    const auto it = request.find("id");
    const json& id = it != request.end() ? *it : no_id;
    try {
        // A present "op" that is not a string fails here, answered like any bad key.
        const std::string op = request.value("op", std::string());
        if (op == "quit") return false;
        if (op == "init") {
            handle_init(service, request, id);
        } else if (op == "text") {
            handle_text(service, request, id);
        } else if (op == "image") {
            handle_image(service.engine.get(), request, id);
        } else {
            throw service_error("不认识的操作：" + op);
        }
    } catch (const std::exception& e) {
        answer_failure(failure_message(e), id);
    }
    return true;
}

void run_request_loop(embed_service& service, FILE* in) {
    char* buffer = nullptr;
    size_t capacity = 0;
    for (;;) {
        const ssize_t n = ::getline(&buffer, &capacity, in);
        if (n <= 0) break;  // end of input or a read error
        size_t len = static_cast<size_t>(n);
        if (buffer[len - 1] == '\n') {
            --len;
        } else if (std::ferror(in)) {
            break;  // a read error cut the line short: it is not handled
        }
        // Handed on in place: a line that only just fits in memory has no room for a copy.
        if (!handle_line(service, std::string_view(buffer, len))) break;
    }
    std::free(buffer);
    service.engine.reset();
}
