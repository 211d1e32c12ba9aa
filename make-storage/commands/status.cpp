#include "status.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>

#include "code_provenance.h"
#include "installed_files.h"
#include "installed_set.h"
#include "script_rules.h"
#include "storage_attach.h"
#include "tavo_storage.h"
#include "workers_view.h"
#include "yaml_writer.h"

namespace {

constexpr int EXIT_BAD_COMMAND_LINE = 2;

// Whether an install holds the root's install lock now.
bool install_running(const std::string& root) {
    const std::string path = root + TAVO_INSTALL_LOCK_PATH;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(fd);
    return held;
}

// What the runtime's own attach makes of the root, run in a child so that a
// file the attach cannot survive ends only the child.
struct attach_view {
    int result = -1;       // tavo_make_global_copy's result; -1 when the child died
    int version = 0;       // 1 pattern database, 0 rules storage
    int64_t signature = 0;
    std::string file;      // the file mapped or read (the dump when a dump is mapped)
    std::string notices;   // what the attach said, one line each
    std::string marks;     // whether the folder of written-code marks is used, and why not
};

attach_view runtime_attach(const std::string& root, const workers_view& workers) {
    attach_view v;
    int fds[2];
    if (pipe(fds) != 0) return v;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return v;
    }
    if (pid == 0) {
        close(fds[0]);
        int rc = !become_workers(workers) ? -1
                 : tavo_set_install_root(root.c_str()) != 0 ? 2
                                                             : tavo_make_global_copy(nullptr);
        std::string marks = "not judged";
        if (rc != -1) {
            // As a worker opens it when its pool names no folder of its own.
            const int folder = tavo_set_written_code_directory(nullptr, 0);
            const std::string why = tavo_written_code_directory_refusal();
            marks = folder >= 0 ? "used" : !why.empty() ? "no: " + why : "no";
        }
        std::string said = std::to_string(rc) + " " + std::to_string(tavo_get_database_version()) + " " +
                           std::to_string(tavo_get_current_db_sig()) + "\n" +
                           (rc == 0 ? tavo_get_attached_file() : "") + "\n" + marks + "\n" + tavo_attach_notices();
        if (write(fds[1], said.data(), said.size())) {
        }
        _exit(0);
    }
    close(fds[1]);
    int status = 0;
    const std::string said = child_output(fds[0], pid, &status);
    long long sig = 0;
    const std::size_t first = said.find('\n');
    const std::size_t second = first == std::string::npos ? first : said.find('\n', first + 1);
    const std::size_t third = second == std::string::npos ? second : said.find('\n', second + 1);
    if (third != std::string::npos && std::sscanf(said.c_str(), "%d %d %lld", &v.result, &v.version, &sig) == 3) {
        v.signature = sig;
        v.file = said.substr(first + 1, second - first - 1);
        v.marks = said.substr(second + 1, third - second - 1);
        v.notices = said.substr(third + 1);
    } else {
        v.result = -1;
    }
    return v;
}

}  // namespace

int status_command(const command_line& line) {
    workers_view workers;
    if (!workers_of(line, "status", &workers)) return EXIT_BAD_COMMAND_LINE;
    const std::string root = install_root_or_default(line.value("--root"));
    bool sound = true;

    yaml_writer out(stdout);
    out.begin_map();
    out.pair("root", root);
    // Whom the root is judged for.
    out.key("workers");
    out.begin_map();
    out.pair("user", workers.user + " (" + workers.user_source + ")");
    out.pair("rules_owner", workers.owner.empty() ? std::string("none (only the files of root are trusted)")
                                                  : workers.owner + " (" + workers.owner_source + ")");
    if (geteuid() != 0 && workers.uid != geteuid())
        out.pair("judged_as", "this user: only root can judge as the workers' user");
    out.end();
    const std::string root_refusal = refusal_for(workers, root, true);
    out.pair("root_trusted", root_refusal.empty() ? std::string("yes") : "no: " + root_refusal);
    if (!root_refusal.empty()) sound = false;

    const attach_view a = runtime_attach(root, workers);
    out.key("worker_attaches");
    out.begin_map();
    if (a.result == 0) {
        const bool dump = a.file.size() >= 4 && a.file.compare(a.file.size() - 4, 4, "dump") == 0;
        out.pair("form", a.version == 1 ? "pattern database" : dump ? "mapped dump" : "rules file");
        out.pair("file", a.file);
        out.pair("signature", a.signature);
    } else {
        out.pair("form", "none");
        out.pair("attach_result", static_cast<int64_t>(a.result));
        sound = false;
    }
    // What a worker logs at this attach.
    out.key("notices");
    out.begin_seq();
    for (std::size_t at = 0; at < a.notices.size();) {
        std::size_t end = a.notices.find('\n', at);
        if (end == std::string::npos) end = a.notices.size();
        if (end > at) out.text(a.notices.substr(at, end - at));
        at = end + 1;
    }
    out.end();
    // Where the workers mark the code PHP writes (rules on code that PHP
    // wrote need it); not a failure of the root when unused.
    out.pair("written_code_marks", std::string(TAVO_WRITTEN_CODE_DIR) + "/: " + a.marks);
    out.end();

    out.key("files");
    out.begin_seq();
    const time_t now = std::time(nullptr);
    for (const installed_file& f : installed_files_under(root)) {
        const std::string path = root + f.relative;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) continue;
        out.begin_map();
        out.pair("file", f.relative);
        out.pair("kind", kind_name(f.kind));
        out.pair("size", static_cast<int64_t>(st.st_size));
        out.pair("age_seconds", static_cast<int64_t>(now - st.st_mtime));
        const std::string trust = refusal_for(workers, path, false);
        out.pair("trusted", trust.empty() ? std::string("yes") : "no: " + trust);
        std::string reason;
        const bool passes = trust.empty() && reader_accepts(path, f.kind, &reason);
        out.pair("checks", passes ? std::string("pass") : "fail: " + (trust.empty() ? reason : trust));
        int64_t signature = 0;
        if (passes && file_signature(path, f.kind, &signature)) out.pair("signature", signature);
        if (!passes) sound = false;
        out.end();
    }
    out.end();

    // The event log the workers write, when one is known.
    if (!workers.event_log.empty()) {
        out.key("event_log");
        out.begin_map();
        out.pair("file", workers.event_log + " (" + workers.event_log_source + ")");
        const std::string refusal = event_log_refusal(workers);
        out.pair("writable_by_workers",
                 refusal.empty() ? std::string("yes") : "no: " + refusal + ": the workers send events to syslog");
        if (!refusal.empty()) sound = false;
        out.end();
    }

    // The copies of a running install are its own; without one, they are
    // what killed installs left (the next install removes them).
    const bool running = install_running(root);
    out.pair("install_running", running ? "yes" : "no");
    out.key(running ? "temporaries" : "stray_temporaries");
    out.begin_seq();
    for (const std::string& dir : {std::string(), std::string(TAVO_SCRIPT_RULES_DIR)})
        for (const std::string& name : temporaries_in(root + dir)) out.text(dir + name);
    out.end();
    out.end();
    if (!out.finish()) return 1;
    return sound ? 0 : 1;
}
