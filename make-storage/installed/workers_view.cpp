/*
 * Works out which user the PHP workers run as, which owner of rules they accept and where they log
 * events, then judges files from that position. find_workers_view collects candidates from the
 * pool and ini files, lets command-line options override them, and records the source of each
 * answer for display. become_workers applies the result to the current process. It gives up root
 * for good, so event_log_refusal calls it in a forked child and gets the verdict back as text
 * through a pipe. In both refusal functions an empty string means no objection.
 */
#include "workers_view.h"

#include <fcntl.h>
#include <glob.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "installed_set.h"
#include "messages.h"
#include "tavo_storage.h"

namespace {

// No match and a failed glob both give an empty list. Matches come back sorted by glob, which the
// precedence rules in find_workers_view depend on.
std::vector<std::string> matching(const std::string& pattern) {
    std::vector<std::string> out;
    glob_t g{};
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i) out.push_back(g.gl_pathv[i]);
    globfree(&g);
    return out;
}

std::string trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(" \t\r");
    if (a == std::string::npos) return "";
    const std::size_t b = s.find_last_not_of(" \t\r");
    std::string v = s.substr(a, b - a + 1);
    // Removes one pair of matching quotes, so "www" in quotes becomes www; the size test keeps a
    // lone quote character from being taken as a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

// The "key = value" pairs of an ini-style file, comments (';', '#') left out.
template <typename Fn>
void each_setting(const std::string& path, Fn fn) {
    // A file that cannot be opened yields no lines and so no settings, without an error.
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        const std::string t = trimmed(line);
        // Section headers are skipped too, so the callback sees the keys of all sections alike and
        // cannot tell which pool a key came from.
        if (t.empty() || t[0] == ';' || t[0] == '#' || t[0] == '[') continue;
        // Only the first equals sign splits the line; later ones stay in the value.
        const std::size_t eq = t.find('=');
        if (eq == std::string::npos) continue;
        fn(trimmed(t.substr(0, eq)), trimmed(t.substr(eq + 1)));
    }
}

// A setting of the extension in an ini file, or in a pool as
// php_admin_value[name] / php_value[name].
bool names_setting(const std::string& key, const char* name) {
    if (key == name) return true;
    for (const char* form : {"php_admin_value[", "php_value["}) {
        const std::string k = std::string(form) + name + "]";
        if (key == k) return true;
    }
    return false;
}

// Accepts a name or a number. A number succeeds even without a passwd entry, taking the same
// number as group and the text as the shown name; an unknown name returns false and leaves the
// outputs untouched.
bool look_up_user(const std::string& name, uid_t* uid, gid_t* gid, std::string* shown) {
    char buf[4096];
    struct passwd pw, *found = nullptr;
    char* end = nullptr;
    const unsigned long number = std::strtoul(name.c_str(), &end, 10);
    // The whole text must be numeric: "33" is taken as an id, while "33x" goes on to the lookup by
    // name.
    if (!name.empty() && *end == '\0') {
        *uid = static_cast<uid_t>(number);
        *gid = static_cast<gid_t>(number);
        if (getpwuid_r(*uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr) {
            *gid = found->pw_gid;
            *shown = found->pw_name;
        } else {
            *shown = name;
        }
        return true;
    }
    if (getpwnam_r(name.c_str(), &pw, buf, sizeof buf, &found) != 0 || found == nullptr) return false;
    *uid = found->pw_uid;
    *gid = found->pw_gid;
    *shown = found->pw_name;
    return true;
}

std::string config_dir() {
    const char* dir = std::getenv("TAVO_PHP_CONFIG_DIR");
    // A variable set to nothing counts as unset.
    return dir != nullptr && dir[0] != '\0' ? dir : "/etc/php";
}

}  // namespace

bool find_workers_view(const char* user, const char* rules_owner, const char* event_log, workers_view* out,
                       std::string* error) {
    workers_view& w = *out;
    const std::string etc = config_dir();
    std::string pool_user, pool_file;
    for (const std::string& pool : matching(etc + "/*/fpm/pool.d/*.conf")) {
        each_setting(pool, [&](const std::string& k, const std::string& v) {
            // The first user found wins, in sorted file order; users named by later pools are
            // ignored.
            if (k == "user" && pool_user.empty()) {
                pool_user = v;
                pool_file = pool;
            }
        });
    }
    std::string ini_owner, ini_owner_file, ini_log, ini_log_file;
    // Unlike the pool user, later values overwrite earlier ones here, so the order of the list is
    // the precedence: mods-available, then conf.d, then the pools.
    std::vector<std::string> files = matching(etc + "/*/mods-available/tavo.ini");
    for (const std::string& f : matching(etc + "/*/fpm/conf.d/*.ini")) files.push_back(f);
    for (const std::string& f : matching(etc + "/*/fpm/pool.d/*.conf")) files.push_back(f);
    for (const std::string& f : files) {
        each_setting(f, [&](const std::string& k, const std::string& v) {
            // Read once, when PHP starts: a pool's value never reaches it.
            if (k == "tavo.rules_owner") {
                ini_owner = v;
                ini_owner_file = f;
            }
            if (names_setting(k, "tavo.event_log")) {
                ini_log = v;
                ini_log_file = f;
            }
        });
    }

    // A user given on the command line must exist, or the call fails. A pool user that cannot be
    // resolved only falls through to the current user, and user_source says so.
    if (user != nullptr) {
        if (!look_up_user(user, &w.uid, &w.gid, &w.user)) {
            *error = std::string("--user ") + user + " names no user";
            return false;
        }
        w.user_source = "--user";
    } else if (!pool_user.empty() && look_up_user(pool_user, &w.uid, &w.gid, &w.user)) {
        w.user_source = pool_file;
    } else {
        w.uid = geteuid();
        w.gid = getegid();
        std::string name;
        look_up_user(std::to_string(w.uid), &w.uid, &w.gid, &name);
        w.user = name;
        w.user_source = pool_user.empty() ? "assumed, no php-fpm pool names a user; --user NAME names the user of the workers"
                                          : "assumed, the user " + pool_user + " of the pool is unknown here";
    }

    const std::string owner = rules_owner != nullptr ? rules_owner : ini_owner;
    if (!owner.empty()) {
        gid_t ignored;
        if (!look_up_user(owner, &w.owner_uid, &ignored, &w.owner)) {
            // Only an unknown owner from the option is an error; one from an ini file is kept for
            // display with its remark, and owner_named is not set.
            if (rules_owner != nullptr) {
                *error = std::string("--rules-owner ") + rules_owner + " names no user";
                return false;
            }
            w.owner = owner + " (names no user: none is trusted)";
        } else {
            w.owner_named = true;
        }
        w.owner_source = rules_owner != nullptr ? "--rules-owner" : ini_owner_file;
    }
    // The test is for null, so an empty --event-log still overrides the ini value.
    w.event_log = event_log != nullptr ? event_log : ini_log;
    w.event_log_source = event_log != nullptr ? "--event-log" : ini_log_file;
    return true;
}

// Sets the accepted rules owner for this process, then takes on the workers' ids. Returns false
// when a required step fails; the process may then be partly switched and should not go on
// judging.
bool become_workers(const workers_view& w) {
    if (w.owner_named && tavo_set_rules_owner(std::to_string(w.owner_uid).c_str()) != 0) return false;
    if (!w.owner_named) tavo_set_rules_owner(nullptr);
    // Only root can switch. Any other caller keeps its own ids and still gets true, so later
    // checks reflect that caller's rights.
    if (geteuid() != 0 || w.uid == 0) return true;
    // Root's supplementary groups go first, or they would grant access the workers lack. Groups
    // and gid must be changed before setuid, which takes away the right to change them.
    if (setgroups(0, nullptr) != 0) return false;
    struct passwd pw, *found = nullptr;
    char buf[4096];
    if (getpwuid_r(w.uid, &pw, buf, sizeof buf, &found) == 0 && found != nullptr)
        initgroups(found->pw_name, w.gid);
    return setgid(w.gid) == 0 && setuid(w.uid) == 0;
}

std::string event_log_refusal(const workers_view& w) {
    if (w.event_log.empty() || w.event_log == "syslog") return "";
    int fds[2];
    if (pipe(fds) != 0) return "cannot be judged (no pipe)";
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return "cannot be judged (no process)";
    }
    if (pid == 0) {
        close(fds[0]);
        std::string why;
        if (!become_workers(w)) {
            why = "cannot be judged as the workers' user";
        } else {
            // As a worker opens it, without creating it and without writing.
            const int fd = open(w.event_log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            struct stat st;
            if (fd >= 0) {
                // On Linux character device 1:7 is /dev/full: it opens normally, but every write
                // fails with ENOSPC, so a successful open proves nothing.
                if (fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) == 1 && minor(st.st_rdev) == 7)
                    why = "a device that is always full";
                close(fd);
            } else if (errno == ENOENT) {
                // A worker creates it: it needs to write its folder.
                std::string dir = w.event_log.substr(0, w.event_log.rfind('/') + 1);
                // A log name without a slash gives an empty folder, because rfind's npos plus one
                // wraps to 0; "/var/log/x" gives "/var/log/".
                if (dir.empty()) dir = ".";
                // access tests the real ids, which setuid called by root has changed along with
                // the effective one. Creating a file needs both write and search permission on the
                // folder.
                if (access(dir.c_str(), W_OK | X_OK) != 0)
                    why = std::string("missing, and its folder cannot be written: ") + std::strerror(errno);
            } else {
                why = std::strerror(errno);
            }
        }
        // The empty body only absorbs write's result. Sending nothing is how the child reports
        // that the log is acceptable.
        if (!why.empty() && write(fds[1], why.data(), why.size())) {
        }
        _exit(0);
    }
    // Without this close the read in child_output would never reach end of file.
    close(fds[1]);
    int status = 0;
    return child_output(fds[0], pid, &status);
}

// Prints the error under the command's name itself, so a caller only has to stop on false.
bool workers_of(const command_line& line, const char* command, workers_view* w) {
    std::string error;
    if (find_workers_view(line.value("--user"), line.value("--rules-owner"), line.value("--event-log"), w, &error))
        return true;
    std::fprintf(stderr, MSG_BAD_WORKERS_OPTION_0277, command, error.c_str());
    return false;
}

// Opens the path under the workers' policy just to learn the verdict and closes it at once.
std::string refusal_for(const workers_view& w, const std::string& path, bool directory) {
    struct stat st;
    const char* reason = nullptr;
    const int fd = tavo_open_trusted(path.c_str(), w.policy(), &st, &reason, directory);
    if (fd >= 0) {
        close(fd);
        return "";
    }
    if (reason == nullptr) return "missing";
    std::string r = reason;
    const std::string lead = "not used: ";
    // Drops the lead that callers would repeat: "not used: x" becomes "x", and other texts pass
    // unchanged.
    return r.compare(0, lead.size(), lead) == 0 ? r.substr(lead.size()) : r;
}
