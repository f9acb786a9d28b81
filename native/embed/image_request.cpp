/*
 * Handles the image request. It checks the engine, then the budget, then embeds each path on its
 * own and writes one reply with the count, a per-input errors array and the base64 vectors. Rows
 * and errors stay index-aligned with the inputs.
 */
#include "image_request.h"

#include <exception>
#include <string>
#include <vector>

#include "image_embed.h"
#include "reply.h"
#include "request_keys.h"
#include "service_error.h"
#include "vector_base64.h"

namespace {

// A linear scan over the five allowed budgets.
bool budget_allowed(int32_t budget) {
    for (int32_t allowed : image_budgets) {
        if (budget == allowed) return true;
    }
    return false;
}

}  // namespace

void handle_image(embed_engine* engine, const nlohmann::json& request, const nlohmann::json& id) {
    if (!engine) throw service_error("还没 init");
    // json_int32 truncates floats, so 280.9 passes as 280. true converts to 1 and is then refused.
    const int32_t budget = json_int32(request, "budget", default_image_budget);
    if (!budget_allowed(budget)) throw service_error("budget 只能是 70 / 140 / 280 / 560 / 1120");

    nlohmann::json errors = nlohmann::json::array();
    std::vector<std::vector<float>> rows;
    // The whole list is converted before any embedding starts, so a non-string entry fails the
    // request with no partial reply.
    const auto inputs = request.at("inputs").get<std::vector<std::string>>();
    for (const std::string& path : inputs) {
        try {
            rows.push_back(embed_image(*engine, path, budget));
            errors.push_back(nullptr);
        } catch (const std::exception& e) {
            // A failed path still takes its slot with dim zeros, keeping rows and errors aligned
            // with the inputs.
            rows.emplace_back(static_cast<size_t>(engine->dim), 0.0f);
            errors.push_back(failure_message(e));
        }
    }
    write_vectors_reply({{"count", rows.size()}, {"errors", std::move(errors)}, {"id", id}, {"ok", true}},
                        encode_vectors_base64(rows, engine->dim));
}
