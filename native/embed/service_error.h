// The failure of a request. Its message is the client-facing text, whole: a path from the request
// may hold a NUL, where what() stops, so the loops that answer failures read failure_message().
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

class service_error : public std::runtime_error {
public:
    explicit service_error(const std::string& message) : std::runtime_error(message), message_(message) {}
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

// The message of any failure inside a request: a service_error's whole text, else what().
std::string failure_message(const std::exception& e);
