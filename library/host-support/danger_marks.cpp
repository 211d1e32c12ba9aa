// The danger mark test: the malware directory marks a file by holding an
// entry named by the hex SHA-256 of the file's normalised path (or of the
// target of a link at that path). The file itself is never read.
#include "danger_marks.h"

#include <dirent.h>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "code_provenance.h"
#include "exclude_pattern.h"
#include "paths.h"
#include "request_paths.h"

namespace {

constexpr int HEX_NAME = 64;
constexpr std::size_t TABLE_CAPACITY = 4096;
// A directory modified less than this before it was read may change again
// within the same timestamp: it is read again at the next request.
constexpr long long SETTLE_NS = 1000000000LL;

struct mark_name {
    std::array<char, HEX_NAME> name;
    bool link;  // a link (or of unknown type): its target is checked when found
    bool operator<(const mark_name& o) const { return name < o.name; }
};

// The names of the malware directory, as read at a request start.
struct mark_table {
    int fd = -1;          // the directory descriptor it was read from, -1: none
    bool usable = false;  // lookups of this request may use it
    bool settled = false; // the next request may keep it when nothing changed
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {};
    std::size_t count = 0;
    std::array<mark_name, TABLE_CAPACITY> names;
};

mark_table table;
alignas(8) char dirent_buffer[32768];

long long ns_of(const struct timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

bool same_directory(const struct stat& st) {
    return st.st_dev == table.dev && st.st_ino == table.ino && st.st_mtim.tv_sec == table.mtime.tv_sec &&
           st.st_mtim.tv_nsec == table.mtime.tv_nsec;
}

// Fills the table with the directory's 64-byte names; false when it cannot
// be read or holds more of them than the table.
bool read_names(int fd) {
    table.count = 0;
    if (lseek(fd, 0, SEEK_SET) != 0) return false;
    for (;;) {
        const long n = syscall(SYS_getdents64, fd, dirent_buffer, sizeof dirent_buffer);
        if (n < 0) return false;
        if (n == 0) break;
        for (long at = 0; at < n;) {
            const auto* d = reinterpret_cast<const struct dirent64*>(dirent_buffer + at);
            at += d->d_reclen;
            if (d->d_reclen == 0) return false;
            if (std::strlen(d->d_name) != HEX_NAME) continue;  // no hash names it
            if (table.count == TABLE_CAPACITY) return false;
            mark_name& m = table.names[table.count++];
            std::memcpy(m.name.data(), d->d_name, HEX_NAME);
            m.link = d->d_type == DT_LNK || d->d_type == DT_UNKNOWN;
        }
    }
    std::sort(table.names.begin(), table.names.begin() + static_cast<std::ptrdiff_t>(table.count));
    return true;
}

// 1 when dirfd holds an entry (links followed) named by the hash of path.
int has_mark(int dirfd, const char* path) {
    char name[HEX_NAME + 1];
    tavo_get_sha256(path, name);
    struct stat st;
    if (!table.usable || dirfd != table.fd) return fstatat(dirfd, name, &st, 0) == 0 ? 1 : 0;
    mark_name key{};
    std::memcpy(key.name.data(), name, HEX_NAME);
    const auto end = table.names.begin() + static_cast<std::ptrdiff_t>(table.count);
    const auto found = std::lower_bound(table.names.begin(), end, key);
    if (found == end || found->name != key.name) return 0;
    return !found->link || fstatat(dirfd, name, &st, 0) == 0 ? 1 : 0;
}

// The mark of a normalised path: its own entry, or that of the file a link
// at that path names.
int mark_of_joined(int dirfd, const char* joined) {
    // A directory read at request start that holds no mark marks nothing:
    // neither the path nor the file a link at it names (has_mark answers
    // from the table alone then), so the link is not even looked at.
    if (table.usable && dirfd == table.fd && table.count == 0) return 0;
    if (has_mark(dirfd, joined)) return 1;

    struct stat st;
    if (lstat(joined, &st) != 0 || !S_ISLNK(st.st_mode)) return 0;
    char target[TAVO_PATH_MAX];
    const ssize_t n = readlink(joined, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    // A relative target is read from the link's directory; either kind is
    // normalised the way the link's own path was.
    char link_dir[TAVO_PATH_MAX];
    if (!tavo_parent_dir(joined, link_dir, sizeof link_dir)) return 0;
    char resolved[TAVO_PATH_MAX];
    if (tavo_realpath_local(target, link_dir, resolved, sizeof resolved) == nullptr) return 0;
    return has_mark(dirfd, resolved);
}

}  // namespace

namespace tavo {

void forget_danger_marks() {
    forget_request_paths();
    table.fd = -1;
    table.usable = false;
    table.settled = false;
    table.count = 0;
}

int has_mark_for(int dirfd, const char* text) { return has_mark(dirfd, text); }

void note_new_mark(int dirfd, const char* text) {
    if (!table.usable || dirfd != table.fd) return;
    mark_name m{};
    char name[HEX_NAME + 1];
    tavo_get_sha256(text, name);
    std::memcpy(m.name.data(), name, HEX_NAME);
    const auto end = table.names.begin() + static_cast<std::ptrdiff_t>(table.count);
    const auto at = std::lower_bound(table.names.begin(), end, m);
    if (at != end && at->name == m.name) return;
    if (table.count == TABLE_CAPACITY) {
        table.usable = false;  // the file system answers for the rest of the request
        return;
    }
    std::move_backward(at, end, end + 1);
    *at = m;
    ++table.count;
}

void danger_marks_rinit() {
    written_code_rinit();
    const int fd = tavo_malware_dir.fd;
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) {
        forget_danger_marks();
        return;
    }
    if (table.fd == fd && table.settled && same_directory(st)) {
        table.usable = true;
        return;
    }
    forget_danger_marks();
    struct timespec now;
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !read_names(fd)) return;
    struct stat after;
    // Changed while it was read: the names may be half old, half new.
    if (fstat(fd, &after) != 0 || after.st_mtim.tv_sec != st.st_mtim.tv_sec ||
        after.st_mtim.tv_nsec != st.st_mtim.tv_nsec)
        return;
    table.fd = fd;
    table.dev = st.st_dev;
    table.ino = st.st_ino;
    table.mtime = st.st_mtim;
    table.usable = true;
    table.settled = ns_of(st.st_mtim) < ns_of(now) - SETTLE_NS;
}

}  // namespace tavo

extern "C" TAVO_API int tavo_check_if_file_marked_as_danger(const char* path, const char* ref_path, int dirfd) {
    if (dirfd < 0 || path == nullptr || ref_path == nullptr) return 0;
    // The reference path, cut to the buffer as before (without filling the
    // rest of it with zeros on every call).
    char ref_copy[TAVO_PATH_MAX];
    const std::size_t ref_len = strnlen(ref_path, sizeof ref_copy - 1);
    std::memcpy(ref_copy, ref_path, ref_len);
    ref_copy[ref_len] = '\0';
    const char* const base = dirname(ref_copy);

    char joined[TAVO_PATH_MAX];
    if (tavo_realpath_local(path, base, joined, sizeof joined) == nullptr) return 0;
    // The configured directory's answers are kept for the request.
    const bool configured = dirfd == tavo_malware_dir.fd;
    const int known = configured ? tavo::request_mark(joined, dirfd) : -1;
    if (known >= 0) return known;
    const int marked = mark_of_joined(dirfd, joined);
    if (configured) tavo::keep_request_mark(joined, dirfd, marked);
    return marked;
}

