#include "reply.h"

#include <cstdio>

void write_reply(const nlohmann::json& reply) {
    const std::string line = reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Nothing can be done about a reader that has gone; its SIGPIPE ends the process.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void write_failure(const std::string& message, const nlohmann::json& id) {
    write_reply({{"error", message}, {"id", id}, {"ok", false}});
}
