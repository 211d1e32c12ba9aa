#include "cli_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace tavo_test {

TempDir::TempDir() : owner_(getpid()) {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tavo-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        ADD_FAILURE() << "mkdtemp(" << tmpl << "): " << std::strerror(errno);
        return;
    }
    path_ = buf.data();
}

TempDir::~TempDir() {
    if (!path_.empty() && getpid() == owner_) remove_tree(path_);
}

namespace {

int remove_entry(const char* path, const struct stat*, int type, struct FTW*) {
    // A test may have taken permissions away from a directory; give them back
    // so its contents can go.
    if (type == FTW_DNR) {
        chmod(path, 0700);
    }
    std::remove(path);
    // A nonzero result would stop nftw, so an entry that cannot be removed does not keep the
    // others from being tried.
    return 0;
}

}  // namespace

void remove_tree(const std::string& path) {
    struct stat st;
    // lstat looks at a symbolic link itself, so the chmod below never reaches a directory that the
    // link points to.
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) chmod(path.c_str(), 0700);
    // FTW_DEPTH visits the contents before their directory, which must be empty to be removed.
    // FTW_PHYS does not follow links, so their targets outside the tree survive.
    nftw(path.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

void write_file(const std::string& path, const std::string& contents) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << contents;
    if (!f) ADD_FAILURE() << "cannot write " << path;
}

std::string read_file(const std::string& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file; file_exists
    // tells the two apart.
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool file_exists(const std::string& path) {
    struct stat st;
    // With lstat a dangling symbolic link counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> dir_entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return names;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    // readdir gives no fixed order, so sorting lets tests compare the list directly.
    std::sort(names.begin(), names.end());
    return names;
}

void copy_dir_files(const std::string& from_dir, const std::string& to_dir) {
    DIR* d = opendir(from_dir.c_str());
    if (!d) {
        ADD_FAILURE() << "cannot read directory " << from_dir << ": " << std::strerror(errno);
        return;
    }
    while (struct dirent* e = readdir(d)) {
        const std::string from = from_dir + "/" + e->d_name;
        struct stat st;
        // stat follows links, so a link to a regular file is copied as that file's contents.
        // Subdirectories are skipped, as are "." and "..".
        if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        write_file(to_dir + "/" + e->d_name, read_file(from));
    }
    closedir(d);
}

namespace {

// Forks; the child gets /dev/null as input and pipes as outputs, changes to
// dir and runs body (which must not return). The parent collects both
// streams and the way the child ended.
RunResult capture(const std::string& dir, const std::function<void()>& body) {
    RunResult r;
    int out_pipe[2], err_pipe[2];
    if (pipe(out_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return r;
    }
    if (pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        close(out_pipe[0]);
        close(out_pipe[1]);
        return r;
    }
    // Output still buffered here would be copied into the child and could be written a second
    // time, into the captured streams.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        return r;
    }
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // Descriptors 0 to 2 now hold the duplicates. A leftover read end in the child would keep
        // the pipe from breaking if the parent stopped reading.
        for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
        // _exit skips the exit handlers and static destructors inherited from the test process.
        if (chdir(dir.c_str()) != 0) _exit(126);
        body();
        _exit(127);
    }
    // While the parent holds a write end, read never reports end of file and the loop below would
    // not finish.
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Drain both pipes together so that neither stream can block the child.
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open_fds = 2;
    char buf[4096];
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // A closed write end may be reported as POLLHUP without POLLIN, and the read is still
            // needed to see the end of file.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll ignores entries with a negative descriptor, so the other stream can go on
                // alone. An interrupted read leaves the entry open for the next round.
                fds[i].fd = -1;
                --open_fds;
            }
        }
    }
    for (auto& p : fds) {
        if (p.fd >= 0) close(p.fd);
    }

    // The child is reaped only after the draining, since one blocked on a full pipe would never
    // exit.
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
        if (errno != EINTR) {
            ADD_FAILURE() << "waitpid: " << std::strerror(errno);
            return r;
        }
    }
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        // After a signal only term_signal is set, and status keeps its initial value.
        r.term_signal = WTERMSIG(wstatus);
    }
    return r;
}

}  // namespace

RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                      const std::string& dir) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return capture(dir, [&] {
        // execv does not search PATH, and a relative program path is resolved against dir, because
        // the child has already changed directory.
        execv(program.c_str(), argv.data());
        _exit(127);
    });
}

std::string shell_quoted(const std::string& s) {
    std::string q = "'";
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

RunResult run_shell(const std::string& command, const std::string& dir) {
    return run_program("/bin/sh", {"-c", command}, dir);
}

RunResult run_in_child(const std::function<void()>& fn, const std::string& dir) {
    return capture(dir, [&] {
        fn();
        // _exit does not flush stdio, so without this the buffered output of fn would be lost.
        std::fflush(nullptr);
        _exit(0);
    });
}

std::string without_action_warnings(const std::string& text) {
    static const char* const marks[] = {"without check_block_excl is only", "holds more than one action name",
                                        "is only logged: the hits of a rule whose id is above"};
    std::string kept;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        // The newline stays with its line, and a last line without one runs to the end of the
        // text, so the kept lines join up unchanged.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(at, end - at);
        bool action_warning = false;
        for (const char* mark : marks) action_warning = action_warning || line.find(mark) != std::string::npos;
        if (!action_warning) kept += line;
        at = end;
    }
    return kept;
}

}  // namespace tavo_test
