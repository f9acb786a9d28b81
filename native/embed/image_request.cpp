// Placeholder until the image path lands: "image" is answered like any operation the service
// does not know.
#include "image_request.h"

#include <stdexcept>

void handle_image(embed_engine* /*engine*/, const nlohmann::json& /*request*/,
                  const nlohmann::json& /*id*/) {
    throw std::runtime_error("不认识的操作：image");
}
