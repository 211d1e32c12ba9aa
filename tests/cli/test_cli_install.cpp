// install and status: the compiled files of a sources directory reach an
// install root whole, checked, in order, or not at all; status tells what a
// worker would attach there.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "cli_support.h"
#include "tavo_storage.h"

namespace {

using tavo_test::dir_entries;
using tavo_test::file_exists;
using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

const std::string examples = EXAMPLES_DIR;
const std::string fixtures = FIXTURES_DIR;

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Starts `make-storage install --root root` in dir, its output discarded.
pid_t start_install(const std::string& dir, const std::string& root) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        dup2(null_fd, STDERR_FILENO);
        if (chdir(dir.c_str()) != 0) _exit(127);
        execl(MAKE_STORAGE_BIN, MAKE_STORAGE_BIN, "install", "--root", root.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

int wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// The names of install's temporary copies left in the root and its script folder.
std::vector<std::string> temporaries(const std::string& root) {
    std::vector<std::string> out;
    for (const std::string& dir : {root, root + "/phptavorin.compiled.rules"})
        for (const std::string& name : dir_entries(dir))
            if (name.rfind(".tmp-", 0) == 0) out.push_back(name);
    return out;
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A sources directory with the examples compiled (.rules, .rulesdump) and a
// trusted, empty install root.
class Install : public ::testing::Test {
protected:
    void SetUp() override {
        // No php-fpm configuration: the workers' user is the tool's own.
        setenv("TAVO_PHP_CONFIG_DIR", php_config.path().c_str(), 1);
        tavo_test::copy_dir_files(examples, src.path());
        ASSERT_EQ(run_tool(src.path(), {"mkbin"}).status, 0);
        ASSERT_EQ(run_tool(src.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
        chmod(root.path().c_str(), 0755);
    }
    RunResult install() { return run_tool(src.path(), {"install", "--root", root.path()}); }
    // Fills dir with the examples compiled under another signature.
    void other_set(const TempDir& dir, const char* signs) {
        tavo_test::copy_dir_files(src.path(), dir.path());
        write_file(dir.file("rules.yaml"),
                   replace_all(read_file(dir.file("rules.yaml")), "signs: 20261220", std::string("signs: ") + signs));
        ASSERT_EQ(run_tool(dir.path(), {"mkbin"}).status, 0);
        ASSERT_EQ(run_tool(dir.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
    }
    RunResult status() { return run_tool(src.path(), {"status", "--root", root.path()}); }

    TempDir php_config;
    TempDir src;
    TempDir root;
};

TEST_F(Install, PutsEveryFileInPlaceWholeAndTellsWhatAWorkerAttaches) {
    const RunResult r = install();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "installed .rulesdump (mapped dump)\ninstalled .rules (rules file)\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir_entries(root.path()),
              (std::vector<std::string>{".rules", ".rulesdump", ".tavo-install-lock", ".tavo-lock"}));
    for (const char* name : {".rules", ".rulesdump"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(root.file(name)), read_file(src.file(name)));
        EXPECT_EQ(mode_of(root.file(name)), 0644u);
    }

    const RunResult s = status();
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_NE(s.out.find("root_trusted: yes\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("worker_attaches:\n  form: mapped dump\n  file: " + root.path() + "/.rulesdump\n"
                         "  signature: 20261220\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("- file: .rules\n  kind: rules file\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("  trusted: yes\n  checks: pass\n  signature: 20261220\n"), std::string::npos) << s.out;
}

TEST_F(Install, ScriptFilesGoToTheScriptFolderBeforeTheirList) {
    tavo_test::copy_dir_files(fixtures + "/mksbins-two-scripts", src.path());
    ASSERT_EQ(run_tool(src.path(), {"mksbins", "rules.yaml"}).status, 0);
    const RunResult r = install();
    ASSERT_EQ(r.status, 0) << r.err;
    // The list is renamed after every per-script file it names.
    const std::size_t list = r.out.find("installed phptavorin.compiled.rules/autorules.slist ");
    const std::size_t last_script = r.out.rfind(".srule (script rules)");
    ASSERT_NE(list, std::string::npos) << r.out;
    ASSERT_NE(last_script, std::string::npos) << r.out;
    EXPECT_LT(last_script, list);
    const std::string dir = root.file("phptavorin.compiled.rules");
    EXPECT_EQ(mode_of(dir), 0755u);
    EXPECT_EQ(read_file(dir + "/autorules.slist"), read_file(src.file("autorules.slist")));
    const RunResult s = status();
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("kind: script list\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("kind: script rules\n"), std::string::npos) << s.out;
}

// Each refused copy stops the install before any rename: the installation
// stays as it was and no temporary file is left.
TEST_F(Install, ARefusedFileInstallsNothing) {
    ASSERT_EQ(install().status, 0);
    const std::string old_rules = read_file(root.file(".rules"));
    const std::string old_dump = read_file(root.file(".rulesdump"));
    struct damage {
        const char* name;
        const char* file;
        std::size_t offset;
    };
    // A byte of the area (under the rules file's checksum), a byte of the
    // dump's area (under its checksum), a whitelist of no known version.
    for (const damage& d : {damage{"rules file", ".rules", 300}, damage{"dump", ".rulesdump", 200}}) {
        SCOPED_TRACE(d.name);
        ASSERT_EQ(run_tool(src.path(), {"mkbin"}).status, 0);
        ASSERT_EQ(run_tool(src.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
        std::string bytes = read_file(src.file(d.file));
        bytes[d.offset] = static_cast<char>(bytes[d.offset] ^ 0x5a);
        write_file(src.file(d.file), bytes);
        const RunResult r = install();
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.rfind(std::string("[0274] ") + d.file + " is refused by the reader (", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("): nothing was installed\n"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(root.file(".rules")), old_rules);
        EXPECT_EQ(read_file(root.file(".rulesdump")), old_dump);
        EXPECT_EQ(dir_entries(root.path()),
                  (std::vector<std::string>{".rules", ".rulesdump", ".tavo-install-lock", ".tavo-lock"}));
    }
    ASSERT_EQ(run_tool(src.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(run_tool(src.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
    // Whitelists are judged by the runtime's reader, with its limits: one of
    // no known version, one cut inside a record, one over its 64 MiB.
    struct whitelist_case {
        const char* name;
        std::string bytes;
        off_t sparse_size;  // the file is extended to this size when not 0
        const char* reason;
    };
    const std::string v4_cut = std::string("\x04\0\0\0\x05\0a.ph", 9);
    for (const whitelist_case& c :
         {whitelist_case{"no known version", std::string("\x07\0\0\0", 4), 0,
                         "whitelist damaged: not read, or read only up to the damage"},
          whitelist_case{"record cut", v4_cut, 0, "whitelist damaged: not read, or read only up to the damage"},
          whitelist_case{"65 MiB", std::string("\x04\0\0\0", 4), off_t{65} << 20,
                         "whitelist refused: larger than a whitelist may be"}}) {
        SCOPED_TRACE(c.name);
        write_file(src.file("rules_whitelist"), c.bytes);
        if (c.sparse_size != 0) {
            ASSERT_EQ(truncate(src.file("rules_whitelist").c_str(), c.sparse_size), 0);
        }
        const RunResult r = install();
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, std::string("[0274] rules_whitelist is refused by the reader (") + c.reason +
                             "): nothing was installed\n");
        EXPECT_FALSE(file_exists(root.file("rules_whitelist")));
        EXPECT_EQ(temporaries(root.path()), std::vector<std::string>{});
    }
    unlink(src.file("rules_whitelist").c_str());

    // One put in place by other means fails status's checks as it fails the
    // runtime's.
    write_file(root.file("rules_whitelist"), "\x04\0\0\0");
    chmod(root.file("rules_whitelist").c_str(), 0644);
    ASSERT_EQ(truncate(root.file("rules_whitelist").c_str(), off_t{65} << 20), 0);
    const RunResult s = status();
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("- file: rules_whitelist\n  kind: rules whitelist\n  size: 68157440\n"), std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("checks: 'fail: whitelist refused: larger than a whitelist may be'\n"), std::string::npos)
        << s.out;
}

TEST_F(Install, AnUntrustedRootOrNothingToInstallIsRefused) {
    chmod(root.path().c_str(), 0777);
    RunResult r = install();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[0271] Install root " + root.path() +
                         "/ can't be used: writable by group or others (the workers, as root, would not trust it)\n");
    EXPECT_EQ(dir_entries(root.path()), std::vector<std::string>{});
    chmod(root.path().c_str(), 0755);

    TempDir empty;
    r = run_tool(empty.path(), {"install", "--root", root.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[0270] Nothing to install: no .rules, .rules.v2 or autorules.slist in the current directory\n");

    r = run_tool(src.path(), {"install", "--rot", root.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "[0277] Bad option --rot of install (the options are --root DIR, --user NAME, --rules-owner NAME, "
              "--event-log FILE)\n");
    r = run_tool(src.path(), {"install", "--root", root.path(), "--user", "no-such-user-of-tavo"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "[0277] Bad option of install: --user no-such-user-of-tavo names no user\n");
    EXPECT_EQ(dir_entries(root.path()), std::vector<std::string>{});
}

// A dump or pattern database of an earlier set would shadow the new rules
// file (a dump of the same second reads as current; a database always wins).
TEST_F(Install, FormsTheNewSetLacksAreRemoved) {
    ASSERT_EQ(install().status, 0);
    write_file(root.file(".rules.v2"), "an earlier pattern database");
    chmod(root.file(".rules.v2").c_str(), 0644);
    unlink(src.file(".rulesdump").c_str());
    const RunResult r = install();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "removed .rules.v2 (not in the new set)\nremoved .rulesdump (not in the new set)\n"
              "unchanged .rules (rules file)\n");
    EXPECT_EQ(dir_entries(root.path()), (std::vector<std::string>{".rules", ".tavo-install-lock", ".tavo-lock"}));
    const RunResult s = status();
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("  form: rules file\n"), std::string::npos) << s.out;
}

TEST_F(Install, APatternDatabaseGoesLastAndIsWhatAWorkerAttaches) {
    ASSERT_EQ(run_tool(src.path(), {"mkpd", "--partial"}).status, 0);
    const RunResult r = install();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "installed .rulesdump (mapped dump)\ninstalled .rules (rules file)\n"
              "installed .rules.v2 (pattern database)\n");
    const RunResult s = status();
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("worker_attaches:\n  form: pattern database\n  file: " + root.path() + "/.rules.v2\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("- file: .rules.v2\n  kind: pattern database\n"), std::string::npos) << s.out;
}

TEST_F(Install, StatusNamesWhatTheRuntimeWouldNotUse) {
    RunResult s = status();
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("worker_attaches:\n  form: none\n  attach_result: 2\n"), std::string::npos) << s.out;

    ASSERT_EQ(install().status, 0);
    chmod(root.file(".rulesdump").c_str(), 0664);
    write_file(root.file(".rules"), "not a rules file");
    s = status();
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("- file: .rules\n  kind: rules file\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("checks: 'fail: "), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("trusted: 'no: writable by group or others'\n"), std::string::npos) << s.out;
}

// Each file is reported once, as installed, replaced or unchanged; a set
// identical to the installed one changes nothing a worker watches.
TEST_F(Install, SaysOnceWhatItReplacedAndLeavesAnIdenticalSetAlone) {
    ASSERT_EQ(install().status, 0);
    struct stat before_rules {}, before_dump {};
    ASSERT_EQ(stat(root.file(".rules").c_str(), &before_rules), 0);
    ASSERT_EQ(stat(root.file(".rulesdump").c_str(), &before_dump), 0);
    RunResult r = install();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "unchanged .rules (rules file)\nunchanged .rulesdump (mapped dump)\n");
    struct stat after {};
    ASSERT_EQ(stat(root.file(".rules").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before_rules.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before_rules.st_mtim.tv_nsec);
    ASSERT_EQ(stat(root.file(".rulesdump").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before_dump.st_ino);

    // Another dump of the same rules: only the dump is replaced.
    ASSERT_EQ(run_tool(src.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
    std::string dump = read_file(src.file(".rulesdump"));
    r = install();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == "unchanged .rules (rules file)\nunchanged .rulesdump (mapped dump)\n" ||
                r.out == "unchanged .rules (rules file)\nreplaced .rulesdump (mapped dump)\n")
        << r.out;

    // New rules: the dump goes in again with them, so that it is never older.
    write_file(src.file("rules.yaml"), replace_all(read_file(src.file("rules.yaml")), "signs: 20261220",
                                                              "signs: 20261229"));
    ASSERT_EQ(run_tool(src.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(run_tool(src.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
    r = install();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "replaced .rulesdump (mapped dump)\nreplaced .rules (rules file)\n");
    EXPECT_NE(status().out.find("  signature: 20261229\n"), std::string::npos);
}

TEST_F(Install, StatusTakesARelativeRoot) {
    ASSERT_EQ(install().status, 0);
    TempDir here;
    const std::string relative = "../" + root.path().substr(root.path().rfind('/') + 1);
    const RunResult s = run_tool(here.path(), {"status", "--root", relative});
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_NE(s.out.find("worker_attaches:\n  form: mapped dump\n  file: " + root.path() + "/.rulesdump\n"),
              std::string::npos)
        << s.out;
}

// Installs killed at random points leave copies under temporary names only
// (never a partial file under a final name); status lists them, and the next
// install removes them all and leaves a whole set.
TEST_F(Install, TheNextInstallRemovesWhatKilledInstallsLeft) {
    // Two sets by turns, so that every install has files to copy.
    TempDir other;
    other_set(other, "20261231");
    // Kills land anywhere in an install's run: its time is measured first
    // (a sanitized build runs much slower).
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(wait_for(start_install(other.path(), root.path())), 0);
    ASSERT_EQ(wait_for(start_install(src.path(), root.path())), 0);
    const auto one_install = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::steady_clock::now() - started) / 2;
    std::mt19937 random(20270103);
    std::uniform_int_distribution<long> delay_us(0, std::max<long>(1000, one_install.count()));
    int killed = 0;
    std::size_t left_behind = 0;  // by each killed install, before the next one ran
    for (int i = 0; i < 100; ++i) {
        const pid_t pid = start_install(i % 2 == 0 ? other.path() : src.path(), root.path());
        usleep(static_cast<useconds_t>(delay_us(random)));
        kill(pid, SIGKILL);
        if (WIFSIGNALED(wait_for(pid))) ++killed;
        left_behind += temporaries(root.path()).size();
    }
    EXPECT_GT(left_behind, 0u) << "no install was killed while it held a copy";
    const std::vector<std::string> left = temporaries(root.path());
    RunResult s = status();
    for (const std::string& name : left) EXPECT_NE(s.out.find("- " + name + "\n"), std::string::npos) << s.out;
    const RunResult r = install();
    EXPECT_EQ(r.status, 0) << r.err;
    if (!left.empty()) {
        EXPECT_EQ(r.out.rfind("removed " + std::to_string(left.size()) + " temporary file", 0), 0u) << r.out;
    }
    EXPECT_EQ(temporaries(root.path()), std::vector<std::string>{});
    s = status();
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("install_running: no\nstray_temporaries: []\n"), std::string::npos) << s.out;
    EXPECT_EQ(read_file(root.file(".rules")), read_file(src.file(".rules")));
    EXPECT_EQ(read_file(root.file(".rulesdump")), read_file(src.file(".rulesdump")));
    std::printf("%d of 100 installs killed before they ended, %zu temporary files left behind in all\n", killed,
                left_behind);
}

// Two installs of different sets into one root at once run one after the
// other: the root ends with one whole set, never one set's rules file
// beside the other's dump.
TEST_F(Install, ConcurrentInstallsNeverMixTwoSets) {
    TempDir other;
    other_set(other, "20261231");
    const std::string a_rules = read_file(src.file(".rules")), a_dump = read_file(src.file(".rulesdump"));
    const std::string b_rules = read_file(other.file(".rules")), b_dump = read_file(other.file(".rulesdump"));
    ASSERT_NE(a_rules, b_rules);
    int mixed = 0, failed = 0;
    for (int i = 0; i < 60; ++i) {
        const pid_t a = start_install(src.path(), root.path());
        const pid_t b = start_install(other.path(), root.path());
        const int sa = wait_for(a), sb = wait_for(b);
        if (!WIFEXITED(sa) || WEXITSTATUS(sa) != 0 || !WIFEXITED(sb) || WEXITSTATUS(sb) != 0) ++failed;
        const std::string rules = read_file(root.file(".rules")), dump = read_file(root.file(".rulesdump"));
        if (!((rules == a_rules && dump == a_dump) || (rules == b_rules && dump == b_dump))) ++mixed;
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(temporaries(root.path()), std::vector<std::string>{});
}

// While one install holds the root, another waits for it and says so.
TEST_F(Install, ASecondInstallWaitsForTheFirst) {
    ASSERT_EQ(install().status, 0);
    const int fd = open(root.file(".tavo-install-lock").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    const RunResult s = status();
    EXPECT_NE(s.out.find("install_running: yes\ntemporaries: []\n"), std::string::npos) << s.out;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipe_fds[1], STDERR_FILENO);
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(null_fd, STDOUT_FILENO);
        if (chdir(src.path().c_str()) != 0) _exit(127);
        execl(MAKE_STORAGE_BIN, MAKE_STORAGE_BIN, "install", "--root", root.path().c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipe_fds[1]);
    char said[256] = {};
    const ssize_t n = read(pipe_fds[0], said, sizeof said - 1);  // the waiting line comes first
    EXPECT_GT(n, 0);
    EXPECT_EQ(std::string(said), "waiting for another install into " + root.path() + "/ to finish\n");
    int status_word = 0;
    EXPECT_EQ(waitpid(pid, &status_word, WNOHANG), 0);  // still waiting
    flock(fd, LOCK_UN);
    close(fd);
    status_word = wait_for(pid);
    close(pipe_fds[0]);
    EXPECT_TRUE(WIFEXITED(status_word) && WEXITSTATUS(status_word) == 0);
}

// status and install judge the root for the workers' user: the pool's
// (php-fpm's configuration) unless --user names one; its own files are not
// trusted unless it is named the rules' owner.
TEST_F(Install, StatusAndInstallJudgeForTheWorkersUser) {
    RunResult s = status();
    EXPECT_NE(s.out.find("workers:\n  user: root (assumed, no php-fpm pool names a user; --user NAME names the "
                         "user of the workers)\n  rules_owner: none (only the files of root are trusted)\n"),
              std::string::npos)
        << s.out;
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the root to another user";
    const std::string pool_dir = php_config.file("8.2/fpm/pool.d");
    ASSERT_EQ(tavo_test::run_shell("mkdir -p '" + pool_dir + "'", "/").status, 0);
    write_file(pool_dir + "/www.conf", "[www]\n; user = root\nuser = nobody\ngroup = nogroup\n");
    ASSERT_EQ(chown(root.path().c_str(), 65534, 65534), 0);

    RunResult r = install();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[0271] Install root " + root.path() +
                         "/ can't be used: owned by the user the workers run as, whose own code could have written it (the "
                         "workers, as nobody, would not trust it)\n");
    // Put in place by other means, the same files: the workers refuse them.
    for (const char* name : {".rules", ".rulesdump", ".tavo-lock"}) {
        write_file(root.file(name), name[1] == 't' ? "" : read_file(src.file(name)));
        chmod(root.file(name).c_str(), 0644);
    }
    s = status();
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("  user: nobody (" + pool_dir + "/www.conf)\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("root_trusted: 'no: owned by the user the workers run as, whose own code could have written it'\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("  form: none\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("  trusted: 'no: its directory is owned by the user the workers run as, whose own code could "
                         "have written it'\n"),
              std::string::npos)
        << s.out;
    // As root judges it, the root is only another user's.
    s = run_tool(src.path(), {"status", "--root", root.path(), "--user", "root"});
    EXPECT_NE(s.out.find("root_trusted: 'no: owned by neither root nor the rules owner'\n"), std::string::npos)
        << s.out;

    // Named the rules' owner, the workers' user is trusted: what that costs
    // is that their own code can install rules.
    // (A pool's value is never read: the setting is read once, when PHP
    // starts.)
    write_file(php_config.file("8.2/fpm/pool.d/www.conf"),
               "[www]\nuser = nobody\nphp_admin_value[tavo.rules_owner] = root\n");
    ASSERT_EQ(tavo_test::run_shell("mkdir -p '" + php_config.file("8.2/fpm/conf.d") + "'", "/").status, 0);
    write_file(php_config.file("8.2/fpm/conf.d/90-tavo.ini"), "tavo.rules_owner = nobody\n");
    s = status();
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("  rules_owner: nobody (" + php_config.file("8.2/fpm/conf.d/90-tavo.ini") + ")\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("worker_attaches:\n  form: mapped dump\n"), std::string::npos) << s.out;
}

// install refuses to write files the workers would not trust for their owner.
TEST_F(Install, AnInstallerTheWorkersDoNotTrustIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the tool as another user";
    chmod(src.path().c_str(), 0755);
    const RunResult r = tavo_test::run_in_child(
        [&] {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            execl(MAKE_STORAGE_BIN, MAKE_STORAGE_BIN, "install", "--root", root.path().c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        },
        src.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "[0279] Files installed by user 65534 would not be trusted by the workers (nobody): they trust root and "
              "the rules' owner (tavo.rules_owner, --rules-owner), named none\n");
}

// status says whether the workers could write the event log (from the
// extension's settings, or --event-log).
TEST_F(Install, StatusSaysWhetherTheWorkersCanWriteTheEventLog) {
    ASSERT_EQ(install().status, 0);
    TempDir logs;
    struct log_case {
        const char* name;
        std::string file;
        const char* verdict;
    };
    for (const log_case& c : {log_case{"a file in a folder it can write", logs.file("events.jsonl"), "yes"},
                              log_case{"a directory", logs.path(), "'no: Is a directory: the workers send events to "
                                                                   "syslog'"},
                              log_case{"a full disk", "/dev/full", "'no: a device that is always full: the workers "
                                                                   "send events to syslog'"}}) {
        SCOPED_TRACE(c.name);
        const RunResult s = run_tool(src.path(), {"status", "--root", root.path(), "--event-log", c.file});
        EXPECT_NE(s.out.find("event_log:\n  file: " + c.file + " (--event-log)\n  writable_by_workers: " +
                             c.verdict + "\n"),
                  std::string::npos)
            << s.out;
        EXPECT_EQ(s.status, std::string(c.verdict) == "yes" ? 0 : 1);
    }
    // Named in the extension's ini file.
    ASSERT_EQ(tavo_test::run_shell("mkdir -p '" + php_config.file("8.2/mods-available") + "'", "/").status, 0);
    write_file(php_config.file("8.2/mods-available/tavo.ini"),
               "extension=tavo.so\n;tavo.event_log = /nowhere\ntavo.event_log = " + logs.path() + "\n");
    const RunResult s = status();
    EXPECT_NE(s.out.find("  file: " + logs.path() + " (" + php_config.file("8.2/mods-available/tavo.ini") + ")\n"),
              std::string::npos)
        << s.out;
}

// The folder of written-code marks as a worker would open it: status names
// it and says why it is not used, without failing the root for it.
TEST_F(Install, StatusSaysWhetherTheMarksOfWrittenCodeCanBeKept) {
    ASSERT_EQ(install().status, 0);
    const std::string folder = root.file("written-code");
    struct marks_case {
        const char* name;
        const char* make;  // shell commands on the folder, which $d names
        std::string said;
    };
    std::vector<marks_case> cases = {
        {"missing", ":", "'written-code/: no: " + folder + ": not used: it does not exist'"},
        {"every user may list it", "mkdir \"$d\" && chmod 1777 \"$d\"",
         "'written-code/: no: " + folder + ": not used: mode 1777, not 1733 (sticky, every user may add, none may list)'"},
    };
    if (geteuid() == 0) cases.push_back({"root's, mode 1733", "mkdir \"$d\" && chmod 1733 \"$d\"", "'written-code/: used'"});
    for (const marks_case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(tavo_test::run_shell("d='" + folder + "'; rm -rf \"$d\"; " + c.make, "/").status, 0);
        const RunResult s = status();
        EXPECT_EQ(s.status, 0) << s.out << s.err;
        EXPECT_NE(s.out.find("  written_code_marks: " + c.said + "\n"), std::string::npos) << s.out;
    }
}

// A damaged rules file newer than the dump of the set in use (renamed into
// place by hand): a worker that starts attaches that dump, and status says
// so, with what the worker logs.
TEST_F(Install, StatusShowsTheSetAWorkerFallsBackTo) {
    ASSERT_EQ(install().status, 0);
    write_file(root.file(".rules.new"), "not a rules file");
    chmod(root.file(".rules.new").c_str(), 0644);
    ASSERT_EQ(rename(root.file(".rules.new").c_str(), root.file(".rules").c_str()), 0);
    struct timespec times[2] = {{2000000000, 0}, {2000000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, root.file(".rules").c_str(), times, 0), 0);
    const RunResult s = status();
    EXPECT_EQ(s.status, 1);  // the rules file fails its checks
    EXPECT_NE(s.out.find("worker_attaches:\n  form: mapped dump\n  file: " + root.path() +
                         "/.rulesdump\n  signature: 20261220\n  notices:\n  - '" + root.path() +
                         "/.rules: rules file refused: damaged, truncated or of another kind'\n  - '" + root.path() +
                         "/.rulesdump: attached in place of the newer rules file beside it, which is refused'\n"),
              std::string::npos)
        << s.out;
}

// A worker attached to the installed set sees no change when the same set
// is installed again, and the new set once another is.
TEST_F(Install, ReinstallingTheSameSetMakesNoWorkerAttachAgain) {
    ASSERT_EQ(install().status, 0);
    ASSERT_EQ(tavo_set_install_root(root.path().c_str()), 0);
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_UNCHANGED);
    ASSERT_EQ(install().status, 0);
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_UNCHANGED);
    TempDir other;
    other_set(other, "20261231");
    ASSERT_EQ(run_tool(other.path(), {"install", "--root", root.path()}).status, 0);
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    EXPECT_EQ(tavo_get_current_db_sig(), 20261231);
    tavo_free_global_copy();
    tavo_set_install_root(nullptr);
}

}  // namespace
