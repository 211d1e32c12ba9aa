/*
 * Keeps the install root in one static buffer and joins relative names onto it. The root ends in a
 * slash, which the setter adds when missing, so joining is plain concatenation.
 */
#include "install_paths.h"

#include <cstring>

#include "tavo_storage.h"

#ifndef TAVO_DEFAULT_INSTALL_ROOT
#define TAVO_DEFAULT_INSTALL_ROOT "/usr/share/tavo-php-opts/"
#endif

namespace {

char install_root[TAVO_PATH_BUFFER] = TAVO_DEFAULT_INSTALL_ROOT;

}  // namespace

const char* tavo_install_root_dir() { return install_root; }

bool tavo_install_path(char* out, std::size_t out_size, const char* relative) {
    if (out == nullptr || out_size == 0) return false;
    out[0] = '\0';
    if (relative == nullptr) return false;
    const std::size_t root_len = std::strlen(install_root);
    const std::size_t rel_len = std::strlen(relative);
    // Equality fails too, as the terminator needs a byte: the 25-character default root plus a
    // 6-character name needs out_size 32. On failure out stays an empty string.
    if (root_len + rel_len >= out_size) return false;
    std::memcpy(out, install_root, root_len);
    std::memcpy(out + root_len, relative, rel_len + 1);
    return true;
}

extern "C" TAVO_API int tavo_set_install_root(const char* dir) {
    if (dir == nullptr) dir = TAVO_DEFAULT_INSTALL_ROOT;
    std::size_t len = std::strlen(dir);
    // Only absolute roots: a relative one would follow the worker's current
    // directory, which the running script can change.
    if (len == 0 || dir[0] != '/') return -1;
    const bool needs_slash = dir[len - 1] != '/';
    if (len + (needs_slash ? 1 : 0) + TAVO_RELATIVE_PATH_ROOM >= TAVO_PATH_BUFFER) return -1;
    // Written only after every check has passed, so a rejected dir leaves the previous root in
    // use.
    std::memcpy(install_root, dir, len);
    if (needs_slash) install_root[len++] = '/';
    install_root[len] = '\0';
    return 0;
}

extern "C" TAVO_API const char* tavo_get_install_root(void) { return install_root; }
