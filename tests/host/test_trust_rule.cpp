// The trust rule on an install root, as the master (root) and as a worker
// (another user) apply it: every directory from "/" down and the file must
// be owned by root or the named rules' owner, writable by neither group nor
// others unless sticky and root's; the workers' own user is trusted only when
// named. The cases are the ways a local user or code running as the workers
// could switch the workers' rules.
//
// Ownership is given with chown to numeric users, so no account is made;
// the cases need root and are skipped otherwise.
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "cli_support.h"
#include "install_root.h"
#include "installed_files.h"
#include "tavo_storage.h"

namespace {

using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::TempDir;
using tavo_test::write_file;

constexpr uid_t WORKERS = 65534;  // the workers' user (nobody)
constexpr uid_t OTHER = 4242;     // another local user

const std::string FIXTURE = std::string(FIXTURES_DIR) + "/attach-every-expression";

const std::string& rules_bytes() {
    static const std::string bytes = tavo_test::build_rules(
        {{"rules.yaml", read_file(FIXTURE + "/rules.yaml")}, {"rce_patterns_list", read_file(FIXTURE + "/rce_patterns_list")}});
    return bytes;
}

void make_dir(const std::string& path, mode_t mode, uid_t owner) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(chown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// A root at dir holding the rules file and the lock file, owned by owner.
void fill_root(const std::string& dir, uid_t owner) {
    for (const char* name : {".rules", ".tavo-lock"}) {
        const std::string path = dir + "/" + name;
        write_file(path, name[1] == 'r' ? rules_bytes() : "");
        ASSERT_EQ(chown(path.c_str(), owner, owner), 0);
        ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    }
}

// What an attach of root makes, as euid (with the rules' owner named when
// owner is not -1): "attached" or "none", then the attach's notices.
std::string attach_as(uid_t euid, const std::string& root, long owner) {
    const RunResult r = tavo_test::run_in_child(
        [&] {
            if (owner >= 0 && tavo_set_rules_owner(std::to_string(owner).c_str()) != 0) _exit(3);
            if (euid != 0 && (setgroups(0, nullptr) != 0 || setegid(euid) != 0 || seteuid(euid) != 0)) _exit(4);
            if (tavo_set_install_root(root.c_str()) != 0) _exit(5);
            const int rc = tavo_make_global_copy(nullptr);
            std::printf("%s\n%s", rc == 0 ? "attached" : "none", tavo_attach_notices());
            std::fflush(stdout);
        },
        "/");
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

TEST(TrustRule, LocalUsersAndTheWorkersOwnUserCannotSwitchTheRules) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    struct Case {
        const char* name;
        // Lays out base/<name>... and returns the install root.
        std::function<std::string(const std::string& base)> layout;
        long owner;              // the named rules' owner, -1 none
        bool attached;           // by the master and by a worker alike
        const char* notice_tail;  // the end of the notice both get, when not attached
    };
    const Case cases[] = {
        {"a genuine root",
         [](const std::string& b) {
             make_dir(b + "/root", 0755, 0);
             fill_root(b + "/root", 0);
             return b + "/root";
         },
         -1, true, nullptr},
        {"a parent another user owns (who can swap the root)",
         [](const std::string& b) {
             make_dir(b + "/parent", 0755, OTHER);
             make_dir(b + "/parent/root", 0755, 0);
             fill_root(b + "/parent/root", 0);
             return b + "/parent/root";
         },
         -1, false, "/parent above it is owned by neither root nor the rules owner\n"},
        {"a parent writable by others, not sticky",
         [](const std::string& b) {
             make_dir(b + "/parent", 0777, 0);
             make_dir(b + "/parent/root", 0755, 0);
             fill_root(b + "/parent/root", 0);
             return b + "/parent/root";
         },
         -1, false, "/parent above it is writable by group or others\n"},
        {"a sticky parent of root's, as /tmp",
         [](const std::string& b) {
             make_dir(b + "/tmp", 01777, 0);
             make_dir(b + "/tmp/root", 0755, 0);
             fill_root(b + "/tmp/root", 0);
             return b + "/tmp/root";
         },
         -1, true, nullptr},
        {"a root squatted by the workers' user under a sticky parent",
         [](const std::string& b) {
             make_dir(b + "/tmp", 01777, 0);
             make_dir(b + "/tmp/root", 0755, WORKERS);
             fill_root(b + "/tmp/root", WORKERS);
             return b + "/tmp/root";
         },
         -1, false, nullptr},
        {"a root the workers' user can write",
         [](const std::string& b) {
             make_dir(b + "/root", 0755, WORKERS);
             fill_root(b + "/root", 0);
             return b + "/root";
         },
         -1, false, nullptr},
        {"a symbolic link on the path",
         [](const std::string& b) {
             make_dir(b + "/real", 0755, 0);
             make_dir(b + "/real/root", 0755, 0);
             fill_root(b + "/real/root", 0);
             EXPECT_EQ(symlink((b + "/real").c_str(), (b + "/link").c_str()), 0);
             return b + "/link/root";
         },
         -1, false, "/link above it is a symbolic link\n"},
        {"the files of a named rules' owner",
         [](const std::string& b) {
             make_dir(b + "/root", 0755, OTHER);
             fill_root(b + "/root", OTHER);
             return b + "/root";
         },
         OTHER, true, nullptr},
        {"the same files, no owner named",
         [](const std::string& b) {
             make_dir(b + "/root", 0755, OTHER);
             fill_root(b + "/root", OTHER);
             return b + "/root";
         },
         -1, false, "/root/.rules: not used: its directory is owned by neither root nor the rules owner\n"},
        {"the workers' user named as the rules' owner",
         [](const std::string& b) {
             make_dir(b + "/root", 0755, WORKERS);
             fill_root(b + "/root", WORKERS);
             return b + "/root";
         },
         WORKERS, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir base;
        ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
        const std::string root = c.layout(base.path());
        const std::string master = attach_as(0, root, c.owner);
        const std::string worker = attach_as(WORKERS, root, c.owner);
        const std::string verdict = c.attached ? "attached\n" : "none\n";
        EXPECT_EQ(master.substr(0, verdict.size()), verdict) << master;
        EXPECT_EQ(worker.substr(0, verdict.size()), verdict) << worker;
        if (c.attached) {
            EXPECT_EQ(master, "attached\n");
            EXPECT_EQ(worker, "attached\n");
        } else {
            // Each says which file it did not use and why.
            EXPECT_NE(master.find(root + "/.rules: not used: "), std::string::npos) << master;
            EXPECT_NE(worker.find(root + "/.rules: not used: "), std::string::npos) << worker;
        }
        if (c.notice_tail != nullptr) {
            EXPECT_NE(master.find(c.notice_tail), std::string::npos) << master;
            EXPECT_NE(worker.find(c.notice_tail), std::string::npos) << worker;
        }
    }
}

// A worker names its own user when it refuses that user's files.
TEST(TrustRule, AWorkerSaysWhenItsOwnUserCouldHaveWrittenTheRules) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
    TempDir base;
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    make_dir(base.path() + "/root", 0755, 0);
    fill_root(base.path() + "/root", 0);
    const std::string rules = base.path() + "/root/.rules";
    ASSERT_EQ(chown(rules.c_str(), WORKERS, WORKERS), 0);
    EXPECT_EQ(attach_as(WORKERS, base.path() + "/root", -1),
              "none\n" + rules + ": not used: owned by the user the workers run as, whose own code could have written it\n");
    EXPECT_EQ(attach_as(0, base.path() + "/root", -1),
              "none\n" + rules + ": not used: owned by neither root nor the rules owner\n");
}

TEST(TrustRule, TheRulesOwnerIsAUserOrNone) {
    EXPECT_EQ(tavo_set_rules_owner("root"), 0);
    EXPECT_EQ(tavo_set_rules_owner("0"), 0);
    EXPECT_EQ(tavo_set_rules_owner("no-such-user-of-tavo"), -1);
    EXPECT_EQ(tavo_set_rules_owner(""), 0);
    EXPECT_EQ(tavo_set_rules_owner(nullptr), 0);
}

// The walk takes a path as the kernel would: doubled slashes, "." and ".."
// (each directory reached is judged), a relative path from the current
// directory, a directory with a trailing slash.
TEST(TrustRule, TheWalkTakesEveryFormOfAPath) {
    TempDir base;
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(base.file("root").c_str(), 0755), 0);
    write_file(base.file("root/.rules"), "x");
    ASSERT_EQ(chmod(base.file("root/.rules").c_str(), 0644), 0);
    const tavo_trust_policy policy = {geteuid(), geteuid() != 0, geteuid()};
    struct path_case {
        std::string path;
        bool directory;
        bool opened;
    };
    const std::string b = base.path();
    for (const path_case& c : {path_case{b + "//root/.rules", false, true}, path_case{b + "/./root/.rules", false, true},
                               path_case{b + "/root/../root/.rules", false, true},
                               path_case{b + "/root/", true, true}, path_case{b + "/root", false, false},
                               path_case{b + "/root/.rules/", true, false}, path_case{b + "/none/.rules", false, false}}) {
        SCOPED_TRACE(c.path);
        struct stat st;
        const char* reason = nullptr;
        const int fd = tavo_open_trusted(c.path.c_str(), policy, &st, &reason, c.directory);
        EXPECT_EQ(fd >= 0, c.opened) << (reason != nullptr ? reason : "");
        if (fd >= 0) close(fd);
    }
    const RunResult r = tavo_test::run_in_child(
        [&] {
            struct stat st;
            const char* reason = nullptr;
            const int fd = tavo_open_trusted("root/.rules", policy, &st, &reason);
            std::printf("%s", fd >= 0 ? "opened" : reason != nullptr ? reason : "absent");
        },
        b);
    EXPECT_EQ(r.out, "opened");
}

}  // namespace
