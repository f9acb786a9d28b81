/*
 * Uses stat, which follows links; a path stat cannot reach counts as not special.
 */
#include "special_file.h"

#include <sys/stat.h>

bool is_special_file(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}
