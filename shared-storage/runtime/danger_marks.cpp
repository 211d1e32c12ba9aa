// The danger mark test: the malware directory marks a file by holding an
// entry named by the hex SHA-256 of the file's normalised path (or of the
// target of a link at that path). The file itself is never read.
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "paths.h"

namespace {

constexpr int HEX_NAME = 64;

// 1 when dirfd holds an entry (links followed) named by the hash of path.
int has_mark(int dirfd, const char* path) {
    char name[HEX_NAME + 1];
    tavo_get_sha256(path, name);
    struct stat st;
    return fstatat(dirfd, name, &st, 0) == 0 ? 1 : 0;
}

}  // namespace

extern "C" TAVO_API int tavo_check_if_file_marked_as_danger(const char* path, const char* ref_path, int dirfd) {
    if (dirfd < 0 || path == nullptr || ref_path == nullptr) return 0;
    char ref_copy[TAVO_PATH_MAX];
    std::strncpy(ref_copy, ref_path, sizeof ref_copy - 1);
    ref_copy[sizeof ref_copy - 1] = '\0';
    const char* const base = dirname(ref_copy);

    char joined[TAVO_PATH_MAX];
    if (tavo_realpath_local(path, base, joined, sizeof joined) == nullptr) return 0;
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
