#include "install.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "fail.h"
#include "installed_files.h"
#include "installed_set.h"
#include "messages.h"
#include "pattern_db.h"
#include "script_rules.h"
#include "storage_attach.h"
#include "tavo_storage.h"
#include "workers_view.h"

namespace {

constexpr int EXIT_BAD_COMMAND_LINE = 2;

// The copies made so far, removed when the install stops before the renames.
std::vector<std::string> pending_copies;

void remove_pending_copies() {
    for (const std::string& p : pending_copies) unlink(p.c_str());
    pending_copies.clear();
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

// The folder must be one the workers trust, or nothing installed in it is
// ever used. A missing script rules folder is made.
void require_trusted_folder(const workers_view& w, const std::string& dir, bool create) {
    struct stat st;
    if (stat(dir.c_str(), &st) != 0 && create && errno == ENOENT) {
        if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
            fail(MSG_CANT_CREATE_0276, dir.c_str(), errno, std::strerror(errno));
    }
    if (stat(dir.c_str(), &st) != 0)
        fail(MSG_INSTALL_ROOT_CANT_USED_0271, dir.c_str(), std::strerror(errno));
    const std::string refusal = refusal_for(w, dir, true);
    if (!refusal.empty())
        fail(MSG_INSTALL_ROOT_CANT_USED_WORKERS_0271, dir.c_str(),
             refusal.c_str(), w.user.c_str());
}

// The files install writes are owned by whoever runs it: the workers must
// trust that user.
void require_trusted_installer(const workers_view& w) {
    const uid_t me = geteuid();
    if (me == 0 || (w.owner_named && me == w.owner_uid)) return;
    fail(MSG_FILES_INSTALLED_USER_0279,
         static_cast<unsigned>(me), w.user.c_str(), w.owner_named ? ("which is " + w.owner).c_str() : "named none");
}

// One install at a time per root: an exclusive flock on the root's install
// lock, held until the process ends (a killed install lets it go with its
// descriptor). A second install waits for the first to finish, and says so.
void take_install_lock(const std::string& root) {
    const std::string path = root + TAVO_INSTALL_LOCK_PATH;
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int e = fd < 0 ? errno : EINVAL;
        fail(MSG_CANT_LOCK_0278, path.c_str(), e, std::strerror(e));
    }
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    if (errno == EWOULDBLOCK) {
        std::fprintf(stderr, "waiting for another install into %s to finish\n", root.c_str());
        while (flock(fd, LOCK_EX) != 0)
            if (errno != EINTR) break;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) return;
    }
    fail(MSG_CANT_LOCK_0278, path.c_str(), errno, std::strerror(errno));
}

// Removes the copies that earlier installs left when they were killed
// before their renames. Called under the install lock, so that no copy of
// a running install is taken for one.
void remove_leftovers(const std::string& root) {
    std::size_t removed = 0;
    for (const std::string& dir : {root, root + TAVO_SCRIPT_RULES_DIR}) {
        for (const std::string& name : temporaries_in(dir)) {
            if (unlink((dir + name).c_str()) == 0) ++removed;
        }
    }
    if (removed != 0)
        std::printf("removed %zu temporary file%s left by an earlier install that stopped\n", removed,
                    removed == 1 ? "" : "s");
}

bool write_all(int fd, const char* p, std::size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

// A name part no other install can pick: 64 random bits.
std::string random_part() {
    unsigned char bytes[8] = {};
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail(MSG_CANT_DRAW_RANDOM_0273, errno, std::strerror(errno));
        got += static_cast<std::size_t>(n);
    }
    char text[2 * sizeof bytes + 1];
    for (std::size_t i = 0; i < sizeof bytes; ++i) std::snprintf(text + 2 * i, 3, "%02x", bytes[i]);
    return text;
}

// Opens a regular file for reading without following a link or waiting on
// a FIFO; -1 (errno set) otherwise.
int open_regular(const std::string& path, struct stat* st) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return -1;
    if (fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// Reads up to n bytes (fewer only at the end of the file or on an error).
std::size_t read_full(int fd, char* buf, std::size_t n) {
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = read(fd, buf + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    return got;
}

// Whether the installed file at installed holds exactly the bytes of source.
bool same_bytes(const std::string& source, const std::string& installed) {
    struct stat a, b;
    const int fa = open_regular(source, &a);
    if (fa < 0) return false;
    const int fb = open_regular(installed, &b);
    if (fb < 0 || a.st_size != b.st_size) {
        close(fa);
        if (fb >= 0) close(fb);
        return false;
    }
    static char x[1 << 16], y[1 << 16];
    bool same = true;
    for (;;) {
        const std::size_t n = read_full(fa, x, sizeof x);
        const std::size_t m = read_full(fb, y, sizeof y);
        if (n != m || std::memcmp(x, y, n) != 0) same = false;
        if (!same || n < sizeof x) break;
    }
    // Both ended together only when the sizes still agree.
    if (same && (fstat(fa, &a) != 0 || fstat(fb, &b) != 0 || a.st_size != b.st_size)) same = false;
    close(fa);
    close(fb);
    return same;
}

// Copies source to a temporary name in the folder of final_path, synced to
// disk and mode 0644. The temporary name ends with the final name, so that
// the readers tell its kind the same way.
std::string copy_beside(const std::string& source, const std::string& final_path) {
    const std::string dir = folder_of(final_path);
    const std::string base = final_path.substr(dir.size());
    struct stat st;
    const int in = open_regular(source, &st);
    if (in < 0) {
        const int e = errno;
        remove_pending_copies();
        fail(MSG_CANT_READ_0272, source.c_str(), e, std::strerror(e));
    }
    const std::string temp = dir + TAVO_INSTALL_TEMP_PREFIX + random_part() + "-" + base;
    const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (out < 0) {
        const int e = errno;
        close(in);
        remove_pending_copies();
        fail(MSG_CANT_WRITE_0273, temp.c_str(), e, std::strerror(e));
    }
    pending_copies.push_back(temp);
    char buf[1 << 16];
    bool ok = true;
    for (;;) {
        const ssize_t r = read(in, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) ok = false;
        if (r <= 0) break;
        if (!write_all(out, buf, static_cast<std::size_t>(r))) {
            ok = false;
            break;
        }
    }
    const int e = errno;
    // The umask does not decide what the runtime reads: the mode is set.
    ok = ok && fchmod(out, 0644) == 0 && fsync(out) == 0;
    close(in);
    if (close(out) != 0) ok = false;
    if (!ok) {
        remove_pending_copies();
        fail(MSG_CANT_WRITE_0273, temp.c_str(), e, std::strerror(e));
    }
    return temp;
}

void sync_folder(const std::string& dir) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

// Removes an installed file that would shadow the new set (a dump older
// than the new rules file reads as current within the same second; a
// pattern database wins over any rules storage).
void remove_stale(const std::string& root, const std::string& relative) {
    const std::string path = root + relative;
    if (unlink(path.c_str()) == 0) {
        std::printf("removed %s (not in the new set)\n", relative.c_str());
        return;
    }
    if (errno != ENOENT) {
        remove_pending_copies();
        fail(MSG_CANT_REMOVE_0275, path.c_str(), errno, std::strerror(errno));
    }
}

bool has(const std::vector<installed_file>& set, const std::string& relative) {
    for (const installed_file& f : set)
        if (f.relative == relative) return true;
    return false;
}

// The lock file that rules files are read under; the runtime reads no rules
// file without it.
void ensure_lock_file(const std::string& root) {
    const std::string path = root + TAVO_LOCK_PATH;
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        remove_pending_copies();
        fail(MSG_CANT_CREATE_0276, path.c_str(), errno, std::strerror(errno));
    }
    close(fd);
}

}  // namespace

int install_command(const command_line& line) {
    workers_view workers;
    if (!workers_of(line, "install", &workers)) return EXIT_BAD_COMMAND_LINE;
    const std::string root = install_root_or_default(line.value("--root"));
    const std::vector<installed_file> set = compiled_files_here();
    const std::string script_list = std::string(TAVO_SCRIPT_RULES_DIR) + TAVO_SCRIPT_LIST_NAME;
    const std::string script_list_file = script_list + TAVO_SCRIPT_LIST_FILE_EXT;
    const std::string script_list_dump = script_list + TAVO_SCRIPT_LIST_DUMP_EXT;
    if (!has(set, TAVO_RULES_PATH) && !has(set, TAVO_PD_PATH) && !has(set, script_list_file))
        fail(MSG_NOTHING_INSTALL_NO_0270);
    require_trusted_installer(workers);
    require_trusted_folder(workers, root, false);
    for (const installed_file& f : set)
        if (folder_of(f.relative) != ".") require_trusted_folder(workers, root + folder_of(f.relative), true);
    take_install_lock(root);
    remove_leftovers(root);

    // Every copy is made and checked before the first rename. A file whose
    // installed copy holds the same bytes is left as it is, so that an
    // install of the same set changes nothing a worker watches; a dump is
    // copied again whenever its rules file is, so that it is never older.
    struct step {
        const installed_file* file;
        std::string temp;  // "" when the installed copy stays
        bool existed;
    };
    std::vector<step> steps;
    bool rules_replaced = false;
    for (const installed_file& f : set) {
        const std::string final_path = root + f.relative;
        struct stat st;
        const bool existed = lstat(final_path.c_str(), &st) == 0;
        const bool dump_follows_rules = f.relative == TAVO_DUMP_PATH && rules_replaced;
        std::string temp;
        std::string reason;
        if (existed && !dump_follows_rules && same_bytes(f.name, final_path)) {
            if (!reader_accepts(final_path, f.kind, &reason)) {
                remove_pending_copies();
                fail(MSG_REFUSED_READER_NOTHING_0274, f.name.c_str(),
                     reason.c_str());
            }
        } else {
            temp = copy_beside(f.name, final_path);
            if (!reader_accepts(temp, f.kind, &reason)) {
                remove_pending_copies();
                fail(MSG_REFUSED_READER_NOTHING_0274, f.name.c_str(),
                     reason.c_str());
            }
            if (f.relative == TAVO_RULES_PATH) rules_replaced = true;
        }
        steps.push_back({&f, temp, existed});
    }
    ensure_lock_file(root);

    // Stale files that would shadow the new set go before the rules file
    // they would shadow is replaced.
    if (has(set, TAVO_RULES_PATH)) {
        if (!has(set, TAVO_PD_PATH)) remove_stale(root, TAVO_PD_PATH);
        if (!has(set, TAVO_DUMP_PATH)) remove_stale(root, TAVO_DUMP_PATH);
    }
    if (has(set, script_list_file) && !has(set, script_list_dump)) remove_stale(root, script_list_dump);

    // A new dump goes in before its new rules file: in between, a worker
    // maps the new dump (it is newer than the old rules file), so that it
    // always sees one whole set, and no dump has to be removed first.
    for (std::size_t i = 0; i + 1 < steps.size(); ++i)
        if (steps[i].file->relative == TAVO_RULES_PATH && steps[i + 1].file->relative == TAVO_DUMP_PATH &&
            !steps[i].temp.empty() && !steps[i + 1].temp.empty())
            std::swap(steps[i], steps[i + 1]);

    for (const step& s : steps) {
        const installed_file& f = *s.file;
        if (!s.temp.empty()) {
            const std::string final_path = root + f.relative;
            if (std::rename(s.temp.c_str(), final_path.c_str()) != 0) {
                const int e = errno;
                remove_pending_copies();
                fail(MSG_CANT_RENAME_0202, s.temp.c_str(), final_path.c_str(), e,
                     std::strerror(e));
            }
            pending_copies.erase(std::find(pending_copies.begin(), pending_copies.end(), s.temp));
        }
        std::printf("%s %s (%s)\n", s.temp.empty() ? "unchanged" : s.existed ? "replaced" : "installed",
                    f.relative.c_str(), kind_name(f.kind));
    }
    sync_folder(root);
    sync_folder(root + TAVO_SCRIPT_RULES_DIR);
    return 0;
}
