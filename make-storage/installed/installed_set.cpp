/*
 * Lists the files of an installation and judges them one by one. Both listings join the per-script
 * files found by scanning a folder with a table of fixed names, and the position in the vector is
 * the install order. A check of a whitelist runs in this process, while other kinds are opened in
 * a forked child whose exit status is the verdict and whose standard error, collected through a
 * pipe, is the reason. Signatures are read afterwards in the calling process, so a file should
 * have passed the check first.
 */
#include "installed_set.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "area_bounds.h"
#include "byte_io.h"
#include "global_data.h"
#include "mapped_dump.h"
#include "install_paths.h"
#include "pattern_db.h"
#include "pattern_db_format.h"
#include "region_allocator.h"
#include "rules_file.h"
#include "rules_whitelist.h"
#include "script_rules.h"
#include "storage_attach.h"
#include "show.h"
#include "tavo_storage.h"

namespace {

// Every name below comes from the runtime's own installation paths.
const std::string script_dir = TAVO_SCRIPT_RULES_DIR;
// The script list's own files start with this prefix too; the extension tests in script_files_in
// keep them out, and fixed_files adds them.
const std::string script_prefix = std::string(TAVO_SCRIPT_LIST_NAME) + ".";

bool ends_with(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

// Per-script files of a folder (autorules.<sha>.srule / .sruledump), sorted.
std::vector<installed_file> script_files_in(const std::string& dir, const std::string& relative_dir) {
    std::vector<installed_file> out;
    DIR* d = opendir(dir.c_str());
    // A folder that cannot be opened counts as one without script files, not as an error.
    if (d == nullptr) return out;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.rfind(script_prefix, 0) != 0) continue;
        if (ends_with(name, TAVO_SCRIPT_RULES_FILE_EXT))
            out.push_back({name, relative_dir + name, installed_kind::script_rules});
        else if (ends_with(name, TAVO_SCRIPT_RULES_DUMP_EXT))
            out.push_back({name, relative_dir + name, installed_kind::script_rules_dump});
    }
    closedir(d);
    // readdir gives no particular order, so sorting makes the listing repeatable.
    std::sort(out.begin(), out.end(), [](const installed_file& a, const installed_file& b) { return a.name < b.name; });
    return out;
}

// The fixed names after the per-script files, in install order.
std::vector<installed_file> fixed_files() {
    const std::string list = TAVO_SCRIPT_LIST_NAME;
    const std::string list_file = list + TAVO_SCRIPT_LIST_FILE_EXT;
    const std::string list_dump = list + TAVO_SCRIPT_LIST_DUMP_EXT;
    // The list files sit beside the sources under a bare name but go into the script folder when
    // installed; the others keep the same path in both places.
    return {
        {list_file, script_dir + list_file, installed_kind::script_list},
        {list_dump, script_dir + list_dump, installed_kind::script_list_dump},
        {TAVO_WHITELIST_PATH, TAVO_WHITELIST_PATH, installed_kind::whitelist},
        {TAVO_RULES_PATH, TAVO_RULES_PATH, installed_kind::rules_file},
        {TAVO_DUMP_PATH, TAVO_DUMP_PATH, installed_kind::dump},
        {TAVO_PD_PATH, TAVO_PD_PATH, installed_kind::pattern_db},
    };
}

// A whitelist is judged by the runtime's own reader, with its limits: what
// it would drop or read only in part is refused.
bool whitelist_accepts(const std::string& path, std::string* reason) {
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW makes a symbolic link in
    // the last path component fail here.
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (file < 0) {
        *reason = std::string("cannot be opened: ") + std::strerror(errno);
        return false;
    }
    map whitelist{};
    const char* damage = tavo_read_whitelist_from_fd(&whitelist, file, -1);
    close(file);
    tavo_free_rules_whitelist(&whitelist);
    tavo_free_wl_buffer();
    if (damage == nullptr) return true;
    *reason = damage;
    return false;
}

// Makes a child's output fit on one line: "a\nb\n" becomes "a;b".
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    for (char& c : s)
        if (c == '\n') c = ';';
    return s;
}

}  // namespace

std::vector<installed_file> compiled_files_here() {
    std::vector<installed_file> out = script_files_in(".", script_dir);
    for (const installed_file& f : fixed_files()) {
        struct stat st;
        // lstat looks at the name itself, so a dangling symbolic link is listed as present rather
        // than silently left out.
        if (lstat(f.name.c_str(), &st) == 0) out.push_back(f);
    }
    return out;
}

std::vector<installed_file> installed_files_under(const std::string& root) {
    // These three share their name with entries of fixed_files and differ only in relative, so
    // name alone does not identify an entry here. Fixed entries are listed whether or not the file
    // exists.
    std::vector<installed_file> out = {
        {TAVO_RULES_PATH, TAVO_SIGS_RULES_PATH, installed_kind::rules_file},
        {TAVO_DUMP_PATH, TAVO_SIGS_DUMP_PATH, installed_kind::dump},
        {TAVO_PD_PATH, TAVO_PD_SIGS_PATH, installed_kind::pattern_db},
    };
    for (installed_file& f : script_files_in(root + script_dir, script_dir)) out.push_back(std::move(f));
    for (installed_file& f : fixed_files()) out.push_back(std::move(f));
    return out;
}

std::string install_root_or_default(const char* root) {
    std::string r = root != nullptr ? root : tavo_get_install_root();
    // A relative root is resolved once, here: the runtime takes only
    // absolute roots. An absolute one is used as given.
    if (r.empty() || r[0] != '/') {
        char resolved[PATH_MAX];
        // realpath needs an existing path. For a root not yet created the current directory is put
        // in front instead: "new" given in /srv becomes "/srv/new", and the slash is added below.
        if (realpath(r.empty() ? "." : r.c_str(), resolved) != nullptr) {
            r = resolved;
        } else {
            char cwd[TAVO_PATH_BUFFER];
            if (getcwd(cwd, sizeof cwd) != nullptr) r = std::string(cwd) + "/" + r;
        }
    }
    if (r.empty() || r.back() != '/') r += '/';
    return r;
}

std::vector<std::string> temporaries_in(const std::string& dir) {
    std::vector<std::string> out;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return out;
    while (const dirent* e = readdir(d)) {
        if (std::strncmp(e->d_name, TAVO_INSTALL_TEMP_PREFIX, std::strlen(TAVO_INSTALL_TEMP_PREFIX)) != 0) continue;
        struct stat st;
        const std::string path = dir + e->d_name;
        // Directories with the prefix are skipped, as are names that vanish between readdir and
        // lstat.
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) out.push_back(e->d_name);
    }
    closedir(d);
    std::sort(out.begin(), out.end());
    return out;
}

std::string child_output(int fd, pid_t pid, int* status) {
    std::string said;
    char buf[512];
    ssize_t n;
    // The pipe is drained before waiting: a child blocked on a full pipe would never exit, and
    // waiting first would hang both. The caller must already have closed its own copy of the write
    // end, or end of file never comes.
    while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) said.append(buf, static_cast<std::size_t>(n));
    close(fd);
    *status = 0;
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return said;
}

bool reader_accepts(const std::string& path, installed_kind kind, std::string* reason) {
    reason->clear();
    if (kind == installed_kind::whitelist) return whitelist_accepts(path, reason);
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        *reason = "no pipe for the check";
        return false;
    }
    // Empties the stdio buffers so that the child does not inherit pending text and write it a
    // second time.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        *reason = "no process for the check";
        return false;
    }
    if (pid == 0) {
        // The listing proves every address it would print; only its verdict
        // and its refusal text matter here.
        const int null_fd = open("/dev/null", O_WRONLY);
        if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        // _exit ends the child without running the exit handlers it inherited from the parent.
        _exit(show_storage_file(path.c_str()) == 0 ? 0 : 1);
    }
    close(pipe_fds[1]);
    int status = 0;
    const std::string said = child_output(pipe_fds[0], pid, &status);
    // Only a normal exit with status 0 passes. Otherwise the child's own text is preferred as the
    // reason, and the fixed texts serve a child that died or refused silently.
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *reason = said.empty() ? (WIFSIGNALED(status) ? "the check was killed by a signal" : "refused") : trimmed(said);
    return false;
}

// Leaves *signature untouched when it returns false. The pattern database needs only its header,
// while the other two kinds are loaded whole to reach their root record.
bool file_signature(const std::string& path, installed_kind kind, int64_t* signature) {
    void* storage = nullptr;
    brp_release_fn release = nullptr;
    switch (kind) {
    case installed_kind::rules_file:
        storage = brp_restore_dump(path.c_str(), TAVO_RULES_FILE_KEY);
        // A rules file is restored into a heap block, whereas the mapped dump supplies its own
        // release function; the shared exit below works for both.
        release = std::free;
        break;
    case installed_kind::dump:
        storage = brp_restore_mmap_dump(path.c_str(), &release);
        break;
    case installed_kind::pattern_db: {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (f == nullptr) return false;
        pd_file_header h{};
        const bool whole = std::fread(&h, 1, sizeof h, f) == sizeof h;
        std::fclose(f);
        if (!whole) return false;
        *signature = h.signature;
        return true;
    }
    default:
        return false;
    }
    if (storage == nullptr) return false;
    const auto* root = static_cast<const global_data*>(brp_checked_root(storage, ROOT_OF_RULES_STORAGE));
    const bool found = root != nullptr;
    // Must be copied out before release, since root points into the storage being given back.
    if (found) *signature = tavo::load<int64_t>(reinterpret_cast<const unsigned char*>(root) + offsetof(global_data, signs));
    release(storage);
    return found;
}

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a kind is added.
const char* kind_name(installed_kind k) {
    switch (k) {
    case installed_kind::rules_file: return "rules file";
    case installed_kind::dump: return "mapped dump";
    case installed_kind::script_rules: return "script rules";
    case installed_kind::script_rules_dump: return "script rules dump";
    case installed_kind::script_list: return "script list";
    case installed_kind::script_list_dump: return "script list dump";
    case installed_kind::whitelist: return "rules whitelist";
    case installed_kind::pattern_db: return "pattern database";
    }
    return "";
}
