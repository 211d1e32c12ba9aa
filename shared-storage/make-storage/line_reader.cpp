#include "line_reader.h"

#include <cstdio>
#include <cstring>

bool read_list_lines(const char* path, list_line_handler handler, void* ctx) {
    if (path == nullptr) return false;
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return false;
    char buf[LIST_LINE_BUFFER_SIZE];
    // fgets stops after LIST_LINE_BUFFER_SIZE - 1 bytes, so longer lines come
    // in pieces; a read error ends the loop like the end of the file.
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        if (!handler(buf, std::strlen(buf), ctx)) break;
    }
    std::fclose(f);
    return true;
}
