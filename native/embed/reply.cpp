#include "reply.h"

#include <cstdio>
#include <iterator>

namespace {

std::string serialise(const nlohmann::json& reply) {
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void write_line(const std::string& line) {
    // Nothing can be done about a reader that has gone; its SIGPIPE ends the process.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace

void write_reply(const nlohmann::json& reply) { write_line(serialise(reply)); }

void write_vectors_reply(nlohmann::json reply, const std::string& vectors) {
    reply["vectors"] = "";
    if (std::prev(reply.end()).key() != "vectors") {
        reply["vectors"] = vectors;
        write_reply(reply);
        return;
    }
    std::string line = serialise(reply);  // ends in "vectors":""}
    line.insert(line.size() - 2, vectors);
    write_line(line);
}

void write_failure(const std::string& message, const nlohmann::json& id) {
    write_reply({{"error", message}, {"id", id}, {"ok", false}});
}
