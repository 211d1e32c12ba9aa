// Whatever stands where the attach expects a file, a worker never waits on
// it and never sizes anything from it unchecked: FIFOs, sockets, directories
// and symbolic links at every path of the installation, a FIFO as the host's
// configuration file, and a whitelist larger than any whitelist may be.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "cli_support.h"
#include "install_root.h"
#include "rules_whitelist.h"
#include "tavo_storage.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::InstallRoot;
using tavo_test::read_file;
using tavo_test::RunResult;

const std::string FIXTURE = std::string(FIXTURES_DIR) + "/attach-every-expression";

const std::string& good_rules() {
    static const std::string built = tavo_test::build_rules(
        {{"rules.yaml", read_file(FIXTURE + "/rules.yaml")}, {"rce_patterns_list", read_file(FIXTURE + "/rce_patterns_list")}});
    return built;
}

bool make_socket(const char* path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (std::strlen(path) >= sizeof addr.sun_path) {
        close(fd);
        return false;
    }
    std::strcpy(addr.sun_path, path);
    const bool made = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return made;
}

struct kind {
    const char* name;
    std::function<bool(const char*)> make;  // false: cannot be made here
};

const kind KINDS[] = {
    {"FIFO", [](const char* p) { return mkfifo(p, 0644) == 0; }},
    {"socket", make_socket},
    {"directory", [](const char* p) { return mkdir(p, 0755) == 0; }},
    {"symbolic link to a FIFO",
     [](const char* p) {
         const std::string target = std::string(p) + ".fifo";
         return mkfifo(target.c_str(), 0644) == 0 && symlink(target.c_str(), p) == 0;
     }},
};

// Each path the attach opens, replaced by each kind: the attach (and the
// exclude pattern's load) returns within a second in a forked worker, the
// good rules file still attached where one is beside it.
TEST(AttachFileKinds, NothingAtAnyPathMakesTheWorkerWait) {
    const char* paths[] = {".tavo-lock", ".rulesdump", "rules_whitelist", "pd-combined-compiled",
                           "phptavorin.compiled.rules/autorules.slist", "phptavorin.compiled.rules/autorules.slistdump",
                           "sigs/PA_RULES_VERSION/.rules", ".rules.v2", ".rules"};
    for (const char* relative : paths) {
        for (const kind& k : KINDS) {
            SCOPED_TRACE(std::string(relative) + " as a " + k.name);
            InstallRoot root;
            root.put(good_rules(), ".rules");
            root.put("", "phptavorin.compiled.rules/.keep");
            root.put("", "sigs/PA_RULES_VERSION/.keep");
            const std::string path = root.path(relative);
            unlink(path.c_str());
            if (!k.make(path.c_str())) {
                std::printf("[ skipped  ] %s as a %s: cannot be made here\n", relative, k.name);
                continue;
            }
            const bool rules_replaced = std::strcmp(relative, ".rules") == 0;
            const bool lock_replaced = std::strcmp(relative, ".tavo-lock") == 0;
            const auto start = std::chrono::steady_clock::now();
            const RunResult r = tavo_test::run_in_child(
                [&] {
                    alarm(5);
                    const int attached = tavo_make_global_copy(nullptr);
                    tavo_load_exclude_list("");
                    std::printf("%d\n%s", attached, tavo_attach_notices());
                },
                root.path(""));
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            EXPECT_EQ(r.term_signal, 0) << r.err;
            EXPECT_LT(seconds, 1.0);
            // Without a usable rules file or lock there is nothing to attach.
            EXPECT_EQ(r.out.substr(0, 2), rules_replaced || lock_replaced ? "2\n" : "0\n") << r.out;
            EXPECT_NE(r.out.find(path + ": not used: "), std::string::npos) << r.out;
        }
    }
}

// The host's configuration file as a FIFO: read as an empty configuration,
// at once.
TEST(AttachFileKinds, ConfigurationFifoIsNoConfiguration) {
    InstallRoot root;
    const std::string path = root.path("tavo.conf");
    ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
    const RunResult r = tavo_test::run_in_child(
        [&] {
            alarm(5);
            tavo_read_internal_config(path.c_str());
            std::printf("%s", tavo_get_config_key("a") == nullptr ? "empty" : "read");
        },
        root.path(""));
    EXPECT_EQ(r.term_signal, 0);
    EXPECT_EQ(r.out, "empty");
}

// A sparse whitelist of 4 GB is refused before anything is allocated, with a
// notice; one just under the bound is read.
TEST(AttachFileKinds, WhitelistLargerThanAnyIsRefusedWithANotice) {
    using namespace whitelist_test;
    InstallRoot root;
    root.put(good_rules(), ".rules");
    const std::string good = v4_file({v4_record("/var/www/index.php", {7})});
    const std::string path = root.put(good, "rules_whitelist");
    ASSERT_EQ(truncate(path.c_str(), off_t{4} << 30), 0);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.0);
    EXPECT_NE(std::string(tavo_attach_notices()).find(path + ": whitelist refused: larger than a whitelist may be"),
              std::string::npos)
        << tavo_attach_notices();
    EXPECT_FALSE(tavo::wl_buffer_on_heap());
    tavo_free_global_copy();

    // A damaged one is read up to the damage, and said to be damaged.
    root.put(good + std::string("\x05\x00", 2), "rules_whitelist");
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_NE(std::string(tavo_attach_notices()).find(path + ": whitelist damaged"), std::string::npos)
        << tavo_attach_notices();
    tavo_free_global_copy();

    root.put(good, "rules_whitelist");
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_STREQ(tavo_attach_notices(), "");
    tavo_free_global_copy();
    tavo_free_wl_buffer();
}

// The notice hook receives each line as it happens.
TEST(AttachFileKinds, NoticeHookReceivesEachLine) {
    InstallRoot root;
    root.put(good_rules(), ".rules");
    ASSERT_EQ(mkfifo(root.path(".rulesdump").c_str(), 0644), 0);
    std::string got;
    tavo_set_notice_hook([](const char* line, void* arg) { *static_cast<std::string*>(arg) += std::string(line) + "|"; },
                         &got);
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    tavo_set_notice_hook(nullptr, nullptr);
    EXPECT_EQ(got, root.path(".rulesdump") + ": not used: not a regular file|");
    EXPECT_EQ(std::string(tavo_attach_notices()), root.path(".rulesdump") + ": not used: not a regular file\n");
    tavo_free_global_copy();
}

}  // namespace
