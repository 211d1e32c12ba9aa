// The install root and every path formed from it.
//
// Each installation path of the runtime (rules, dumps, lock file, whitelists,
// applications, script rules, exclude pattern, pattern databases) is the root
// followed by a path relative to it. The root is the build's default
// (TAVO_DEFAULT_INSTALL_ROOT, "/usr/share/tavo-php-opts/" unless configured
// otherwise) until the host sets another with tavo_set_install_root().
#pragma once

#include <cstddef>

// Size of every path buffer of the runtime, NUL included.
inline constexpr std::size_t TAVO_PATH_BUFFER = 4096;

// Room kept after the root for the relative part of a path: a root is
// refused when root + '/' + this many bytes would not fit a path buffer.
inline constexpr std::size_t TAVO_RELATIVE_PATH_ROOM = 256;

// The current root, always ending with '/'.
const char* tavo_install_root_dir();

// Writes the root followed by relative (which must not start with '/') into
// out. Returns false, with out holding "", when it does not fit out_size.
bool tavo_install_path(char* out, std::size_t out_size, const char* relative);
