// Paths that may be handed to the libraries' file loaders.
#pragma once

#include <string>

// False when the path holds a NUL (the loaders would open a shorter one) or names something that
// exists but is not a regular file (symbolic links followed): a directory, a FIFO, a device or a
// socket. The loaders would block on a FIFO until a writer comes and take a directory's size for a
// file's. A path where nothing exists is loadable, so the library still gets to say why it cannot
// open it.
bool is_loadable_path(const std::string& path);
