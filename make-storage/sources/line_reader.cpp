#include "line_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "source_warnings.h"

bool read_list_lines(const char* path, list_line_handler handler, void* ctx) {
    if (path == nullptr) return false;
    // A missing list file is an empty list; one that is there but cannot be
    // read is one too, which is worth a word.
    // Closed however the reading ends: a handler's failure may unwind past
    // this frame where failures are caught (the fuzz targets).
    struct file_closer {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    const std::unique_ptr<FILE, file_closer> file{std::fopen(path, "r")};
    FILE* f = file.get();
    if (f == nullptr) {
        if (errno != ENOENT)
            source_warning(path, 0, 0, "cannot be read (%s): it is taken as empty", std::strerror(errno));
        return false;
    }
    char buf[LIST_LINE_BUFFER_SIZE];
    // fgets stops after LIST_LINE_BUFFER_SIZE - 1 bytes, so longer lines come
    // in pieces; a read error ends the loop like the end of the file.
    while (std::fgets(buf, sizeof buf, f) != nullptr) {
        if (!handler(buf, std::strlen(buf), ctx)) break;
    }
    if (std::ferror(f))
        source_warning(path, 0, 0, "cannot be read (%s): what was read before the error is kept",
                       std::strerror(errno));
    return true;
}
