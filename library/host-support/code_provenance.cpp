// Code provenance: files that PHP wrote and could run carry a mark, named by
// the hash of "written-code:" and their path, holding the name of the script
// that wrote it. The marks live in the folder of written-code marks
// (code_provenance.h), or in the malware directory when no such folder is
// open; the prefix keeps them apart from an operator's danger marks (the
// hash of the bare path), so that an include of a template cache is not
// taken for an include of known malware. The host makes the mark a fact the
// rules test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "code_provenance.h"
#include "danger_marks.h"
#include "exclude_pattern.h"
#include "install_paths.h"
#include "installed_files.h"
#include "paths.h"
#include "tavo_storage.h"
#include "text_hash.h"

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
    const std::size_t prefix = sizeof MARK_PREFIX - 1;
    const std::size_t length = std::strlen(path);
    if (prefix + length >= size) return false;
    std::memcpy(key, MARK_PREFIX, prefix);
    std::memcpy(key + prefix, path, length + 1);
    return true;
}

// The folder of written-code marks of this process.
struct written_code_directory {
    char path[TAVO_PATH_MAX] = "";  // as configured or derived from the root; "" none
    int fd = -1;                    // an O_PATH handle of the folder, or -1
    char refusal[TAVO_PATH_MAX + 200] = "";  // why a configured folder is not used, "" none
};
written_code_directory written_code;

// The mark names known to be absent from the folder of written-code marks.
// No worker may list that folder, so each lookup would be an fstatat; while
// the folder has not changed since a second before the request started, the
// names found absent are kept across requests and answer instead. Any new
// mark changes the folder's modification time, and the next request starts
// over; a mark this process writes ends the set's use for the request.
struct absent_marks {
    bool usable = false;  // this request may read and fill the set
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {};
    std::size_t count = 0;
    // Open addressing on the first 32 hex digits of the names (128 bits of
    // SHA-256: no path can be made to stand for another); all zero: empty.
    static constexpr std::size_t SLOTS = 4096;
    std::array<std::array<char, 32>, SLOTS> keys{};
};
absent_marks absent;

std::size_t slot_of(const char* name) {
    std::size_t h = 0;
    for (int i = 0; i < 12; ++i) h = h * 16 + static_cast<std::size_t>(name[i] <= '9' ? name[i] - '0' : name[i] - 'a' + 10);
    return h % absent_marks::SLOTS;
}

bool known_absent(const char* name) {
    if (!absent.usable || absent.count == 0) return false;
    for (std::size_t i = slot_of(name), n = 0; n < absent_marks::SLOTS; i = (i + 1) % absent_marks::SLOTS, ++n) {
        const auto& k = absent.keys[i];
        if (k[0] == '\0') return false;
        if (std::memcmp(k.data(), name, k.size()) == 0) return true;
    }
    return false;
}

void note_absent(const char* name) {
    if (!absent.usable || absent.count >= absent_marks::SLOTS / 2) return;  // half full: ask the file system
    for (std::size_t i = slot_of(name);; i = (i + 1) % absent_marks::SLOTS) {
        auto& k = absent.keys[i];
        if (k[0] == '\0') {
            std::memcpy(k.data(), name, k.size());
            ++absent.count;
            return;
        }
        if (std::memcmp(k.data(), name, k.size()) == 0) return;
    }
}

void forget_absent() {
    absent.usable = false;
    if (absent.count != 0) absent.keys.fill({});  // untouched pages stay untouched
    absent.count = 0;
    absent.dev = 0;
    absent.ino = 0;
    absent.mtime = {};
}

const char* refuse(const char* why) {
    std::snprintf(written_code.refusal, sizeof written_code.refusal, "%s: not used: %s", written_code.path, why);
    return written_code.refusal;
}

// The folder of written-code marks opened at path below the already opened
// and trusted parent (its last name last): made when missing and create
// holds and this process is root. The handle, or -1 with the refusal kept.
int open_marks_folder(int parent, const char* last, bool create) {
    int fd = openat(parent, last, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create && geteuid() == 0) {
        if (mkdirat(parent, last, 0700) != 0 && errno != EEXIST) {
            refuse(std::strerror(errno));
            return -1;
        }
        const int made = openat(parent, last, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // The mode is set on the handle: umask does not narrow it, and a name
        // swapped in the meantime is not what is changed.
        if (made >= 0 && (fchown(made, 0, 0) != 0 || fchmod(made, 01733) != 0)) {
            refuse(std::strerror(errno));
            close(made);
            return -1;
        }
        if (made >= 0) close(made);
        fd = openat(parent, last, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) {
        const int e = errno;
        struct stat lst;
        if (e == ELOOP || (e == ENOTDIR && fstatat(parent, last, &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode)))
            refuse("a symbolic link");
        else if (e == ENOENT)
            refuse("it does not exist");
        else if (e == ENOTDIR)
            refuse("not a directory");
        else
            refuse(std::strerror(e));
        return -1;
    }
    struct stat st;
    const char* why = fstat(fd, &st) != 0 ? "its status cannot be taken" : tavo::marks_folder_refusal(st);
    if (why != nullptr) {
        refuse(why);
        close(fd);
        return -1;
    }
    return fd;
}

// The names of the marks of the paths looked up last: a site includes the
// same files on every request, and the SHA-256 of a key costs far more
// than finding it again here. Direct-mapped on a cheap hash of the key,
// which is compared whole before its name answers.
struct mark_names {
    static constexpr std::size_t SLOTS = 256;
    static constexpr std::size_t KEY_ROOM = 256;
    struct entry {
        std::size_t length = 0;  // 0: empty
        char key[KEY_ROOM];
        char name[HEX_NAME + 1];
    };
    std::array<entry, SLOTS> entries{};
};
mark_names known_names;

void mark_name_of(const char* key, char* name) {
    const std::size_t length = std::strlen(key);
    if (length == 0 || length >= mark_names::KEY_ROOM) {
        tavo_get_sha256(key, name);
        return;
    }
    mark_names::entry& e = known_names.entries[tavo::text_hash(key, length) % mark_names::SLOTS];
    if (e.length == length && std::memcmp(e.key, key, length) == 0) {
        std::memcpy(name, e.name, HEX_NAME + 1);
        return;
    }
    tavo_get_sha256(key, name);
    e.length = length;
    std::memcpy(e.key, key, length);
    std::memcpy(e.name, name, HEX_NAME + 1);
}

// The mark named by the hash of key in dirfd, for the file at path: 1 when
// it counts (the writer copied into out, size bytes, when out is given), 0
// when there is none or it does not count.
int read_mark(int dirfd, const char* key, const char* path, char* out, std::size_t size) {
    char name[HEX_NAME + 1];
    mark_name_of(key, name);
    const bool own_folder = dirfd == written_code.fd;
    if (own_folder && known_absent(name)) return 0;
    struct stat st;
    if (fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (own_folder && errno == ENOENT) note_absent(name);
        return 0;
    }
    struct stat file;
    const uid_t owner = stat(path, &file) == 0 ? file.st_uid : static_cast<uid_t>(-1);
    if (tavo::mark_refusal(st, owner) != nullptr) return 0;
    if (out == nullptr || size < 2) return 1;
    // A mark this user may not read (another pool's) counts with an unknown
    // writer.
    const int fd = openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 1;
    struct stat opened;
    if (fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino || opened.st_dev != st.st_dev ||
        tavo::mark_refusal(opened, owner) != nullptr) {
        close(fd);
        return 0;  // replaced between the two looks: judged at the next
    }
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

// The folder new marks are written into: the folder of written-code marks,
// or the malware directory when none is open.
int marks_written_into() { return written_code.fd >= 0 ? written_code.fd : tavo_malware_dir.fd; }

}  // namespace

namespace tavo {

const char* mark_refusal(const struct stat& st, uid_t file_owner) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    if (st.st_nlink != 1) return "a file with other names";
    if (st.st_uid != 0 && st.st_uid != file_owner) return "owned by neither root nor the owner of the file it marks";
    return nullptr;
}

const char* marks_folder_refusal(const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return "not a directory";
    const tavo_trust_policy policy = tavo_process_trust_policy();
    if (st.st_uid != 0 && !(policy.owner_named && st.st_uid == policy.rules_owner))
        return "owned by neither root nor the rules owner";
    if ((st.st_mode & 07777) != 01733) {
        static char text[96];
        std::snprintf(text, sizeof text, "mode %04o, not 1733 (sticky, every user may add, none may list)",
                      static_cast<unsigned>(st.st_mode & 07777));
        return text;
    }
    return nullptr;
}

void written_code_rinit() {
    struct stat st;
    if (written_code.fd < 0 || fstat(written_code.fd, &st) != 0) {
        forget_absent();
        return;
    }
    if (st.st_dev != absent.dev || st.st_ino != absent.ino || st.st_mtim.tv_sec != absent.mtime.tv_sec ||
        st.st_mtim.tv_nsec != absent.mtime.tv_nsec) {
        forget_absent();
        absent.dev = st.st_dev;
        absent.ino = st.st_ino;
        absent.mtime = st.st_mtim;
    }
    // Changed less than a second ago: it may change again within the same
    // time stamp, which the next request could not tell.
    struct timespec now;
    absent.usable = clock_gettime(CLOCK_REALTIME, &now) == 0 &&
                    (static_cast<long long>(st.st_mtim.tv_sec) + 1 < static_cast<long long>(now.tv_sec) ||
                     (static_cast<long long>(st.st_mtim.tv_sec) + 1 == static_cast<long long>(now.tv_sec) &&
                      st.st_mtim.tv_nsec < now.tv_nsec));
}

}  // namespace tavo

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

TAVO_API int tavo_set_written_code_directory(const char* path, int create) {
    if (written_code.fd >= 0) close(written_code.fd);
    written_code.fd = -1;
    forget_absent();
    written_code.refusal[0] = '\0';
    written_code.path[0] = '\0';
    if (path != nullptr && path[0] == '\0') return -1;  // switched off
    if (path == nullptr) {
        if (!tavo_install_path(written_code.path, sizeof written_code.path, TAVO_WRITTEN_CODE_DIR)) return -1;
    } else if (path[0] != '/' || std::snprintf(written_code.path, sizeof written_code.path, "%s", path) >=
                                     static_cast<int>(sizeof written_code.path)) {
        std::snprintf(written_code.path, sizeof written_code.path, "%.*s", 200, path);
        refuse("not an absolute path that fits");
        return -1;
    }
    std::size_t end = std::strlen(written_code.path);
    while (end > 1 && written_code.path[end - 1] == '/') written_code.path[--end] = '\0';
    char parent[TAVO_PATH_MAX];
    const char* slash = std::strrchr(written_code.path, '/');
    const std::size_t parent_len = slash == written_code.path ? 1 : static_cast<std::size_t>(slash - written_code.path);
    if (slash[1] == '\0') {
        refuse("not a directory below another");
        return -1;
    }
    std::memcpy(parent, written_code.path, parent_len);
    parent[parent_len] = '\0';
    // The folders above it hold as those above the rules files do: nobody
    // but a trusted owner could swap the folder for another.
    struct stat st;
    const char* reason = nullptr;
    const int parent_fd = tavo_open_trusted(parent, tavo_process_trust_policy(), &st, &reason, true);
    if (parent_fd < 0) {
        refuse(reason != nullptr ? reason + (std::strncmp(reason, "not used: ", 10) == 0 ? 10 : 0)
                                 : "the folder above it does not exist");
        return -1;
    }
    written_code.fd = open_marks_folder(parent_fd, slash + 1, create != 0);
    close(parent_fd);
    return written_code.fd;
}

TAVO_API const char* tavo_written_code_directory_refusal(void) { return written_code.refusal; }

TAVO_API int tavo_code_marks_open(void) { return marks_written_into() >= 0 ? 1 : 0; }

TAVO_API int tavo_mark_code_written(const char* path, const char* writer) {
    const int dirfd = marks_written_into();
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
    if ((dirfd != tavo_malware_dir.fd || tavo::has_mark_for(dirfd, key) != 0) &&
        read_mark(dirfd, key, path, known, sizeof known) == 1 && std::strcmp(known, writer) == 0)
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
    if (dirfd == written_code.fd) absent.usable = false;  // until the next request sees the folder changed
    return 0;
}

TAVO_API int tavo_code_writer(const char* path, char* out, size_t size) {
    if (out != nullptr && size > 0) out[0] = '\0';
    if (path == nullptr) return 0;
    char key[TAVO_PATH_MAX + sizeof MARK_PREFIX];
    if (!mark_key(path, key, sizeof key)) return 0;
    if (written_code.fd >= 0 && read_mark(written_code.fd, key, path, out, size) == 1) return 1;
    // The malware directory's table of names answers first: most files
    // carry no mark.
    const int dirfd = tavo_malware_dir.fd;
    if (dirfd < 0 || tavo::has_mark_for(dirfd, key) == 0) return 0;
    return read_mark(dirfd, key, path, out, size);
}

}  // extern "C"
