/*
 * Turns a path into a descriptor that has passed the checks, or into -1. The opener takes the
 * file's status from the descriptor and the directory's from the path, and one function without
 * side effects then picks the reason for a refusal. The caller reads through that same descriptor
 * and has to close it, while the yes-or-no check closes its own and hands back only the status.
 */
#include "installed_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "install_paths.h"
#include "notices.h"

namespace {

bool owner_trusted(const struct stat& st) { return st.st_uid == 0 || st.st_uid == geteuid(); }

bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// The status of the directory that holds path ("." for a bare name).
bool directory_status(const char* path, struct stat* st) {
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) return stat(".", st) == 0;
    char dir[TAVO_PATH_BUFFER];
    // A slash at the very start is the directory itself, so "/rules" gives "/"; for "/a/b" the
    // last slash is at 2 and gives "/a".
    const std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (n >= sizeof dir) return false;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    return stat(dir, st) == 0;
}

}  // namespace

// The first test that fails names the reason, and the file is judged before its directory.
const char* tavo_untrusted_reason(const struct stat& st, const struct stat& dir_st) {
    if (!S_ISREG(st.st_mode)) return "not used: not a regular file";
    if (!owner_trusted(st)) return "not used: owned by neither root nor the worker's user";
    if (writable_by_others(st)) return "not used: writable by group or others";
    if (!S_ISDIR(dir_st.st_mode)) return "not used: its directory is not a directory";
    if (!owner_trusted(dir_st)) return "not used: its directory is owned by neither root nor the worker's user";
    if (writable_by_others(dir_st)) return "not used: its directory is writable by group or others";
    return nullptr;
}

int tavo_open_installed_file(const char* path, struct stat* st) {
    if (path == nullptr || st == nullptr) return -1;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // ENOTDIR means that a leading part of the path is no directory, so the file cannot exist
        // and counts as absent.
        if (errno == ENOENT || errno == ENOTDIR) return -1;
        // O_NOFOLLOW makes open fail with ELOOP when the last component is a link.
        if (errno == ELOOP) {
            tavo_notice(path, "not used: a symbolic link");
        } else {
            char reason[128];
            std::snprintf(reason, sizeof reason, "not used: %s", std::strerror(errno));
            tavo_notice(path, reason);
        }
        return -1;
    }
    struct stat dir_st;
    const char* reason = nullptr;
    // This fills st before the verdict, so st may have been written even when -1 is returned.
    if (fstat(fd, st) != 0)
        reason = "not used: its status cannot be taken";
    else if (!directory_status(path, &dir_st))
        reason = "not used: its directory cannot be examined";
    else
        reason = tavo_untrusted_reason(*st, dir_st);
    if (reason != nullptr) {
        tavo_notice(path, reason);
        close(fd);
        return -1;
    }
    return fd;
}

bool tavo_usable_installed_file(const char* path, struct stat* st) {
    const int fd = tavo_open_installed_file(path, st);
    if (fd < 0) return false;
    close(fd);
    return true;
}

std::size_t tavo_read_installed_file(int fd, unsigned char* buf, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        // pread leaves the descriptor's file position alone, so another call starts at byte 0
        // again. After a short read of 100 bytes, the next one asks for size - 100 bytes at offset
        // 100.
        const ssize_t n = pread(fd, buf + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}
