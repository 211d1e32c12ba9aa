#include "installed_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    const std::size_t n = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    if (n >= sizeof dir) return false;
    std::memcpy(dir, path, n);
    dir[n] = '\0';
    return stat(dir, st) == 0;
}

}  // namespace

const char* tavo_untrusted_reason(const struct stat& st, const struct stat& dir_st) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (!owner_trusted(st)) return "owned by neither root nor the worker's user";
    if (writable_by_others(st)) return "writable by group or others";
    if (!S_ISDIR(dir_st.st_mode)) return "its directory is not a directory";
    if (!owner_trusted(dir_st)) return "its directory is owned by neither root nor the worker's user";
    if (writable_by_others(dir_st)) return "its directory is writable by group or others";
    return nullptr;
}

int tavo_open_installed_file(const char* path, struct stat* st) {
    if (path == nullptr || st == nullptr) return -1;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR) return -1;
        tavo_notice(path, errno == ELOOP ? "a symbolic link" : std::strerror(errno));
        return -1;
    }
    struct stat dir_st;
    const char* reason = nullptr;
    if (fstat(fd, st) != 0)
        reason = std::strerror(errno);
    else if (!directory_status(path, &dir_st))
        reason = "its directory cannot be examined";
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
