/*
 * Screens a path with one stat call before any file loader opens it.
 */
#include "loadable_path.h"

#include <sys/stat.h>

bool is_loadable_path(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}
