#include "debug_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "install_paths.h"
#include "tavo_storage.h"

namespace tavo {

namespace {

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;  // the rest of the message is lost
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

int open_debug_log(const char* path) {
    // O_NONBLOCK: a FIFO planted under the name must not stall the worker;
    // it is refused below like any other file that is not regular.
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace tavo

using namespace tavo;

extern "C" {

TAVO_API int tavo_write_debug_log(const char* prefix, int mode, const char* format, ...) {
    if (prefix == nullptr || format == nullptr) return 0;
    char path[TAVO_PATH_BUFFER];
    const int path_len = std::snprintf(path, sizeof path, "%s.%d", prefix, static_cast<int>(getpid()));
    // A cut path would name another file than the host's.
    if (path_len < 0 || static_cast<std::size_t>(path_len) >= sizeof path) return 0;
    const int fd = open_debug_log(path);
    if (fd < 0) return 0;

    struct timeval now = {};
    gettimeofday(&now, nullptr);
    char text[DEBUG_LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    if (std::vsnprintf(text, sizeof text, format, args) < 0) text[0] = '\0';
    va_end(args);

    char line[DEBUG_LOG_TEXT_SIZE + 64];
    const long long seconds = now.tv_sec;
    const long long millis = now.tv_usec / 1000;
    int len;
    switch (mode) {
        case 1: len = std::snprintf(line, sizeof line, "[%lld.%lld] %s\n", seconds, millis, text); break;
        case 2: len = std::snprintf(line, sizeof line, "[%lld.%lld] %s", seconds, millis, text); break;
        case 0: len = std::snprintf(line, sizeof line, "%s", text); break;
        default: len = std::snprintf(line, sizeof line, "%s\n", text); break;
    }
    if (len > 0) write_all(fd, line, static_cast<std::size_t>(len) < sizeof line ? len : sizeof line - 1);
    close(fd);
    return 0;
}

TAVO_API void tavo_print_params(const tavo_param_list* list, const char* title, const char* prefix) {
    if (prefix == nullptr) return;
    tavo_write_debug_log(prefix, 2, "FUNC PARAMS %s:", title != nullptr ? title : "");
    if (list != nullptr)
        for (const tavo_param_node* node = list->head; node != nullptr; node = node->next)
            tavo_write_debug_log(prefix, 0, "%s,", node->value != nullptr ? node->value : "");
    tavo_write_debug_log(prefix, 3, "%s", "");
}

TAVO_API void tavo_print_params_new(const char* title, const char* prefix) {
    if (prefix == nullptr || tavo_get_params_new_numb() <= 0) return;
    tavo_write_debug_log(prefix, 2, "FUNC PARAMS %s:", title != nullptr ? title : "");
    int index = 0;
    int length = 0;
    for (const char* value = tavo_get_params_new(&index, &length); value != nullptr;
         value = tavo_get_params_new(&index, &length))
        tavo_write_debug_log(prefix, 0, "%s,", value);
    tavo_write_debug_log(prefix, 3, "%s", "");
}

}  // extern "C"
