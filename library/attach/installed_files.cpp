/*
 * Decides whether a path may be used and opens it, by walking from "/" one name at a time and
 * judging owner and mode on open descriptors. tavo_open_trusted does the walk under a policy
 * passed in; the small refusal helpers return null for "accepted" or the text of the reason. The
 * installed-file functions apply this process's policy and turn a reason into a notice. The policy
 * depends on the owner set through tavo_set_rules_owner, so that call has to come before the opens
 * it should affect. Formed reasons share one static buffer, so a reason must be used before the
 * next refusal.
 */
#include "installed_files.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "install_paths.h"
#include "notices.h"
#include "tavo_storage.h"

namespace {

// The rules' owner named by the operator, if any.
struct {
    bool named;
    uid_t uid;
} rules_owner_setting = {false, 0};

// The refusal texts are formed here; one notice uses one at a time.
char reason_text[TAVO_PATH_BUFFER + 160];

// The named owner is compared before the workers' user, so naming the workers' own user accepts
// its files. With workers 33 and named owner 1000, owners 0 and 1000 pass, 33 gets the first text
// and 1001 the second.
const char* owner_refusal(const struct stat& st, const tavo_trust_policy& p) {
    if (st.st_uid == 0) return nullptr;
    if (p.owner_named && st.st_uid == p.rules_owner) return nullptr;
    if (st.st_uid == p.workers_user) return "owned by the user the workers run as, whose own code could have written it";
    return "owned by neither root nor the rules owner";
}

// Mode 0664 & 0022 leaves 0020, so it counts as writable; 0644 leaves 0.
bool writable_by_others(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

const char* file_refusal(const struct stat& st, const tavo_trust_policy& p) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (const char* owner = owner_refusal(st, p)) return owner;
    if (writable_by_others(st)) return "writable by group or others";
    return nullptr;
}

const char* directory_refusal(const struct stat& st, const tavo_trust_policy& p) {
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    // Others may add entries to a sticky directory of root's, never rename
    // or remove another's: what lies below is judged on its own owner.
    if ((st.st_mode & S_ISVTX) != 0 && st.st_uid == 0) return nullptr;
    // A root directory of mode 1777 has already passed above. The same mode under a named owner
    // gets here and is refused as writable.
    if (const char* owner = owner_refusal(st, p)) return owner;
    if (writable_by_others(st)) return "writable by group or others";
    return nullptr;
}

// "not used: ..." for a directory of the walk: dir (its path, length n;
// dir itself is the whole path) is the file's own directory when own. Null
// when the file does not exist at all: a missing file is no notice, whatever
// lies above it.
const char* directory_reason(const char* dir, std::size_t n, bool own, const char* what) {
    // dir points at the start of the full path, not at a string cut to n bytes, so this lstat asks
    // about the file itself; n only limits what the message prints.
    struct stat st;
    if (lstat(dir, &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return nullptr;
    if (own)
        std::snprintf(reason_text, sizeof reason_text, "not used: its directory is %s", what);
    else
        std::snprintf(reason_text, sizeof reason_text, "not used: the directory %.*s above it is %s",
                      static_cast<int>(n == 0 ? 1 : n), n == 0 ? "/" : dir, what);
    return reason_text;
}

const char* errno_reason(int e) {
    std::snprintf(reason_text, sizeof reason_text, "not used: %s", std::strerror(e));
    return reason_text;
}

}  // namespace

// Built anew on each call, so a changed effective user or rules' owner counts from the next open.
tavo_trust_policy tavo_process_trust_policy() {
    return {geteuid(), rules_owner_setting.named, rules_owner_setting.uid};
}

int tavo_open_trusted(const char* path, const tavo_trust_policy& policy, struct stat* st, const char** reason,
                      bool directory) {
    *reason = nullptr;
    // *reason stays null here and for a path that does not fit, so the caller gives no notice.
    if (path == nullptr || st == nullptr || path[0] == '\0') return -1;
    char full[TAVO_PATH_BUFFER];
    if (path[0] == '/') {
        // snprintf returns the length it needed; a result of the buffer size or more means the
        // path was cut and would name another file.
        if (std::snprintf(full, sizeof full, "%s", path) >= static_cast<int>(sizeof full)) return -1;
    } else {
        char cwd[TAVO_PATH_BUFFER];
        if (getcwd(cwd, sizeof cwd) == nullptr ||
            std::snprintf(full, sizeof full, "%s/%s", cwd, path) >= static_cast<int>(sizeof full))
            return -1;
    }
    // Most files an attach looks for are not there: a file that does not
    // exist is absent without a walk (the walk below still decides for one
    // that does).
    struct stat probe;
    if (lstat(full, &probe) != 0 && (errno == ENOENT || errno == ENOTDIR)) return -1;

    // The last name: the file (or the directory asked for).
    std::size_t end = std::strlen(full);
    while (end > 1 && full[end - 1] == '/') full[--end] = '\0';
    const char* last = std::strrchr(full, '/') + 1;
    // For "/etc/app/x", last is "x" and parent_len is 8, the length of "/etc/app". For "/x" it is
    // 0: the file's own directory is "/".
    const std::size_t parent_len = static_cast<std::size_t>(last - full) - 1;  // without its '/'

    int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        *reason = errno_reason(errno);
        return -1;
    }
    struct stat dst;
    if (fstat(dir, &dst) != 0 || directory_refusal(dst, policy) != nullptr) {
        const char* what = directory_refusal(dst, policy);
        *reason = directory_reason(full, 0, parent_len == 0 && last[0] != '\0', what != nullptr ? what : "unreadable");
        close(dir);
        return -1;
    }
    // Trailing slashes were stripped only down to one character, so an empty last name can only
    // mean the root.
    if (last[0] == '\0') {  // "/" itself
        *st = dst;
        if (directory) return dir;
        close(dir);
        *reason = "not used: not a regular file";
        return -1;
    }

    // Each directory between "/" and the last name, opened under the one
    // before it and checked on its descriptor.
    char name[TAVO_PATH_BUFFER];
    // Each name before last is followed by a slash, so strchr finds one. Empty names and "." are
    // skipped; ".." is opened and checked like any other directory.
    for (const char* p = full + 1; p < last;) {
        const char* slash = std::strchr(p, '/');
        const std::size_t n = static_cast<std::size_t>(slash - p);
        if (n == 0 || (n == 1 && p[0] == '.')) {
            p = slash + 1;
            continue;
        }
        std::memcpy(name, p, n);
        name[n] = '\0';
        const std::size_t dir_len = static_cast<std::size_t>(slash - full);
        const bool own = dir_len == parent_len;
        const int next = openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int e = errno;
            struct stat lst;
            // A symbolic link may fail as ELOOP or, because of O_DIRECTORY, as ENOTDIR; the second
            // look tells a link from a plain file. A missing name leaves the reason null.
            if (e == ELOOP || (e == ENOTDIR && fstatat(dir, name, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode)))
                *reason = directory_reason(full, dir_len, own, "a symbolic link");
            else if (e != ENOENT && e != ENOTDIR)
                *reason = errno_reason(e);
            close(dir);
            return -1;
        }
        // The parent is needed until openat has returned; from here dir owns the one descriptor of
        // the walk, which every exit must close.
        close(dir);
        dir = next;
        const char* what = fstat(dir, &dst) != 0 ? "unreadable" : directory_refusal(dst, policy);
        if (what != nullptr) {
            *reason = directory_reason(full, dir_len, own, what);
            close(dir);
            return -1;
        }
        p = slash + 1;
    }

    const int flags = directory ? O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC
                                : O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC;
    const int fd = openat(dir, last, flags);
    // Saved before close, which may overwrite errno.
    const int e = errno;
    close(dir);
    if (fd < 0) {
        struct stat lst;
        if (e == ELOOP || (directory && e == ENOTDIR && lstat(full, &lst) == 0 && S_ISLNK(lst.st_mode)))
            *reason = "not used: a symbolic link";
        else if (e != ENOENT && !(e == ENOTDIR && !directory))
            *reason = errno_reason(e);
        else if (directory && e == ENOTDIR)
            *reason = "not used: not a directory";
        return -1;
    }
    // Judged on the opened descriptor, and the same fstat is what the caller receives in *st.
    const char* what = fstat(fd, st) != 0 ? "its status cannot be taken"
                       : directory       ? directory_refusal(*st, policy)
                                         : file_refusal(*st, policy);
    if (what != nullptr) {
        std::snprintf(reason_text, sizeof reason_text, "not used: %s", what);
        *reason = reason_text;
        close(fd);
        return -1;
    }
    return fd;
}

int tavo_open_installed_file(const char* path, struct stat* st) {
    if (path == nullptr || st == nullptr) return -1;
    const char* reason = nullptr;
    const int fd = tavo_open_trusted(path, tavo_process_trust_policy(), st, &reason);
    if (fd < 0 && reason != nullptr) tavo_notice(path, reason);
    return fd;
}

// The answer describes the file only at this moment; reading it later takes a new open, which
// repeats the checks.
bool tavo_usable_installed_file(const char* path, struct stat* st) {
    const int fd = tavo_open_installed_file(path, st);
    if (fd < 0) return false;
    close(fd);
    return true;
}

// pread leaves the descriptor's offset alone. After a short read of 60 out of 100 bytes, the next
// asks for 40 at offset 60.
std::size_t tavo_read_installed_file(int fd, unsigned char* buf, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = pread(fd, buf + got, size - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Null or "" withdraws the named owner. "33" is taken as a uid; "33x" leaves text after the number
// and is looked up as a user name. An unknown name returns -1 and keeps the earlier setting.
extern "C" TAVO_API int tavo_set_rules_owner(const char* user) {
    if (user == nullptr || user[0] == '\0') {
        rules_owner_setting = {false, 0};
        return 0;
    }
    char* end = nullptr;
    // strtoul reports overflow through errno, which it does not clear on success.
    errno = 0;
    const unsigned long number = std::strtoul(user, &end, 10);
    if (errno == 0 && end != user && *end == '\0') {
        rules_owner_setting = {true, static_cast<uid_t>(number)};
        return 0;
    }
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwnam_r(user, &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return -1;
    rules_owner_setting = {true, found->pw_uid};
    return 0;
}
