#include "internal_config.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "notices.h"
#include "tavo_storage.h"
#include "text_copies.h"

map tavo_internal_config = {};

namespace {

bool config_is_empty() {
    static const map zero = {};
    return std::memcmp(&tavo_internal_config, &zero, sizeof zero) == 0;
}

struct heap_text_deleter {
    void operator()(char* p) const { std::free(p); }
};
using heap_text = std::unique_ptr<char, heap_text_deleter>;

// Position of the line's first '=', or null. The search ends at the end of
// the line, at a newline, or when fewer than 2 bytes of the buffer remain.
char* find_separator(char* line, std::size_t buffer_size) {
    for (std::size_t i = 0; i + 2 <= buffer_size && line[i] != '\0' && line[i] != '\n'; ++i)
        if (line[i] == '=') return line + i;
    return nullptr;
}

void store_line(char* line, std::size_t buffer_size) {
    char* eq = find_separator(line, buffer_size);
    if (eq == nullptr) return;
    *eq = '\0';
    heap_text key{tavo_my_strtrim(line)};
    heap_text value{tavo_my_strtrim(eq + 1)};
    if (!key || !value) return;
    map_remove_(&tavo_internal_config.base, key.get());
    map_set_(&tavo_internal_config.base, key.get(), value.get(), static_cast<uint32_t>(std::strlen(value.get()) + 1));
}

bool allowed_env_char(unsigned char c) { return std::isalnum(c) != 0 || c == '_' || c == '-'; }

}  // namespace

extern "C" {

TAVO_API void tavo_read_internal_config(const char* path) {
    tavo_free_internal_config();
    if (path == nullptr) return;
    // Non-blocking and checked as a regular file before anything is read: a
    // FIFO or a device named as the configuration would hold the worker.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        tavo_notice(path, "not a regular file");
        close(fd);
        return;
    }
    FILE* f = fdopen(fd, "r");
    if (f == nullptr) {
        close(fd);
        return;
    }
    // Static: the reader runs once per process and must not need 30 KB of stack.
    static char line[TAVO_CONFIG_LINE_BUFFER];
    while (std::fgets(line, sizeof line, f) != nullptr) store_line(line, sizeof line);
    std::fclose(f);
}

TAVO_API const char* tavo_get_config_key(const char* key) {
    if (key == nullptr) return nullptr;
    return static_cast<const char*>(map_get(&tavo_internal_config, key));
}

TAVO_API void tavo_free_internal_config(void) {
    if (config_is_empty()) return;
    map_deinit_(&tavo_internal_config.base);
    std::memset(static_cast<void*>(&tavo_internal_config), 0, sizeof tavo_internal_config);
}

TAVO_API char* tavo_getenv(const char* name, const char* default_value) {
    if (name == nullptr || name[0] == '\0') return nullptr;
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') {
        bool plain = true;
        for (const char* c = value; *c != '\0' && plain; ++c) plain = allowed_env_char(static_cast<unsigned char>(*c));
        if (plain) return tavo_inner_strdup(value);
    }
    if (default_value != nullptr && default_value[0] != '\0') return tavo_inner_strdup(default_value);
    return nullptr;
}

}  // extern "C"
