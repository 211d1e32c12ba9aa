// The pattern-database descriptor of a hooked function, found the way a host
// finds it: through the enumeration of the attached database.
#pragma once

#include <cstring>

#include "tavo_storage.h"

namespace tavo_test {

// The descriptor named name, or null when the attached database has none.
inline const void* pd_descriptor(const char* name) {
    static const char* wanted;
    static const void* found;
    wanted = name;
    found = nullptr;
    tavo_pd_database_func_foreach([](const char* n, const char*, int, int, const void* d) {
        if (std::strcmp(n, wanted) == 0) found = d;
    });
    return found;
}

}  // namespace tavo_test
