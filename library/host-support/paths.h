// Lexical path normalisation, joining with a base and resolving; the
// operations themselves are declared in the host header.
#pragma once

#include <cstddef>

#include "install_paths.h"
#include "tavo_storage.h"

static_assert(TAVO_PATH_MAX == TAVO_PATH_BUFFER);

// Writes the directory of path into out: path cut before its last '/', or
// "/" when that '/' is the first byte or path has none. False, with out
// holding "" when it has room, for a null argument or a result that does not
// fit out_size.
bool tavo_parent_dir(const char* path, char* out, std::size_t out_size);
