// Code provenance: files that PHP wrote and could run carry a mark in the
// malware directory, named by the hash of "written-code:" and their path,
// holding the name of the script that wrote them. The prefix keeps these
// marks apart from an operator's danger marks (the hash of the bare path),
// so that an include of a template cache is not taken for an include of
// known malware; the host makes the mark a fact the rules test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "danger_marks.h"
#include "exclude_pattern.h"
#include "paths.h"
#include "tavo_storage.h"

namespace {

constexpr char MARK_PREFIX[] = "written-code:";
constexpr int HEX_NAME = 64;

bool ends_with_ci(const char* text, std::size_t len, const char* suffix) {
    const std::size_t n = std::strlen(suffix);
    return len >= n && strncasecmp(text + len - n, suffix, n) == 0;
}

// The last extension of a name PHP's handlers run: .php, .php3 to .php8,
// .phtml, .pht, .phar (.phps only shows the source).
bool runnable_extension(const char* name, std::size_t len) {
    std::size_t dot = len;
    while (dot > 0 && name[dot - 1] != '.' && name[dot - 1] != '/') --dot;
    if (dot == 0 || name[dot - 1] != '.') return false;
    const char* ext = name + dot;
    const std::size_t n = len - dot;
    if (n == 3 && strncasecmp(ext, "php", 3) == 0) return true;
    if (n == 4 && strncasecmp(ext, "php", 3) == 0 && ext[3] >= '3' && ext[3] <= '8') return true;
    if (n == 5 && strncasecmp(ext, "phtml", 5) == 0) return true;
    if (n == 3 && strncasecmp(ext, "pht", 3) == 0) return true;
    return n == 4 && strncasecmp(ext, "phar", 4) == 0;
}

bool has_open_tag(const char* head, std::size_t len, bool short_tags) {
    for (std::size_t i = 0; i + 1 < len; ++i) {
        if (head[i] != '<' || head[i + 1] != '?') continue;
        const std::size_t rest = len - i - 2;
        const char* after = head + i + 2;
        if (rest >= 3 && strncasecmp(after, "php", 3) == 0) return true;
        if (rest >= 1 && after[0] == '=') return true;
        if (short_tags && rest >= 1 && (after[0] == ' ' || after[0] == '\t' || after[0] == '\n' || after[0] == '\r'))
            return true;
    }
    return false;
}

// The key the mark of path is named by; false when it does not fit.
bool mark_key(const char* path, char* key, std::size_t size) {
    const int n = std::snprintf(key, size, "%s%s", MARK_PREFIX, path);
    return n > 0 && static_cast<std::size_t>(n) < size;
}

}  // namespace

extern "C" {

TAVO_API int tavo_is_php_runnable(const char* name, size_t name_len, const char* head, size_t head_len,
                                  int short_tags) {
    if (name == nullptr) name_len = 0;
    if (head == nullptr) head_len = 0;
    if (name_len > 0) {
        if (runnable_extension(name, name_len)) return 1;
        // Files that make other files run: PHP's per-folder settings
        // (auto_prepend_file) and the web server's (AddType, SetHandler).
        for (const char* config : {".user.ini", ".htaccess"}) {
            const std::size_t n = std::strlen(config);
            if (ends_with_ci(name, name_len, config) && (name_len == n || name[name_len - n - 1] == '/')) return 1;
        }
    }
    return has_open_tag(head, head_len, short_tags != 0) ? 1 : 0;
}

TAVO_API int tavo_mark_code_written(const char* path, const char* writer) {
    const int dirfd = tavo_malware_dir.fd;
    if (dirfd < 0 || path == nullptr || writer == nullptr) {
        errno = EINVAL;
        return -1;
    }
    char key[TAVO_PATH_MAX + sizeof MARK_PREFIX];
    if (!mark_key(path, key, sizeof key)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    // A cache that rewrites its files keeps their marks: only a new writer
    // is written.
    char known[TAVO_PATH_MAX + 1];
    if (tavo::has_mark_for(dirfd, key) != 0 && tavo_code_writer(path, known, sizeof known) == 1 &&
        std::strcmp(known, writer) == 0)
        return 0;
    char name[HEX_NAME + 1];
    tavo_get_sha256(key, name);
    // A temporary name that no hash has, unique to the process: the mark
    // appears whole or not at all.
    char temporary[HEX_NAME + 32];
    std::snprintf(temporary, sizeof temporary, ".%s.%ld", name, static_cast<long>(getpid()));
    const int fd = openat(dirfd, temporary, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0640);
    if (fd < 0) return -1;
    const std::size_t len = std::strlen(writer);
    char line[TAVO_PATH_MAX + 2];
    const std::size_t n = len < TAVO_PATH_MAX ? len : TAVO_PATH_MAX;
    std::memcpy(line, writer, n);
    line[n] = '\n';
    std::size_t done = 0;
    while (done < n + 1) {
        const ssize_t w = write(fd, line + done, n + 1 - done);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += static_cast<std::size_t>(w);
    }
    const int saved = errno;
    if (close(fd) != 0 || done != n + 1 || renameat(dirfd, temporary, dirfd, name) != 0) {
        const int why = done != n + 1 ? saved : errno;
        unlinkat(dirfd, temporary, 0);
        errno = why;
        return -1;
    }
    tavo::note_new_mark(dirfd, key);
    return 0;
}

TAVO_API int tavo_code_writer(const char* path, char* out, size_t size) {
    if (out != nullptr && size > 0) out[0] = '\0';
    const int dirfd = tavo_malware_dir.fd;
    if (dirfd < 0 || path == nullptr) return 0;
    char key[TAVO_PATH_MAX + sizeof MARK_PREFIX];
    if (!mark_key(path, key, sizeof key) || tavo::has_mark_for(dirfd, key) == 0) return 0;
    if (out == nullptr || size < 2) return 1;
    char name[HEX_NAME + 1];
    tavo_get_sha256(key, name);
    const int fd = openat(dirfd, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 1;
    ssize_t n;
    do {
        n = read(fd, out, size - 1);
    } while (n < 0 && errno == EINTR);
    close(fd);
    std::size_t len = n > 0 ? static_cast<std::size_t>(n) : 0;
    const char* newline = static_cast<const char*>(std::memchr(out, '\n', len));
    if (newline != nullptr) len = static_cast<std::size_t>(newline - out);
    out[len] = '\0';
    return 1;
}

}  // extern "C"
