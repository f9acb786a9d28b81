// Paths that must never reach the libraries' file loaders.
#pragma once

#include <string>

// True when something exists at path (symbolic links followed) that is not a regular file: a
// directory, a FIFO, a device or a socket. The loaders would block on a FIFO until a writer
// comes and take a directory's size for a file's. A path where nothing exists is false, so the
// library still gets to say why it cannot open it.
bool is_special_file(const std::string& path);
