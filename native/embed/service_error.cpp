/*
 * Picks a failure's client-facing text, taking a service_error's whole message over what().
 */
#include "service_error.h"

std::string failure_message(const std::exception& e) {
    if (const auto* own = dynamic_cast<const service_error*>(&e)) return own->message();
    return e.what();
}
