// Runs code of this process with one of its descriptors (standard output or error) sent to a file
// and returns what it wrote there.
#pragma once

#include <functional>
#include <string>

std::string captureOutput(int fd, const std::function<void()>& body);
