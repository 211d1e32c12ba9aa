// The malware directory's names, read once at a request start: the calls of
// the request get the answers the file system gives, a change of the
// directory between requests is seen at the next one, and a directory the
// table cannot hold, or a newly configured one, is asked directly.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "cli_support.h"
#include "exclude_pattern.h"
#include "request_paths.h"
#include "tavo_storage.h"

namespace {

using tavo_test::TempDir;
using tavo_test::write_file;

class MarkTable : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        malware = root + "/malware";
        ASSERT_EQ(mkdir(malware.c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/www").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/www/lib").c_str(), 0700), 0);
        write_file(root + "/www/lib/bad.php", "");
        ASSERT_GE(tavo_set_malware_directory_config(malware.c_str()), 0);
    }
    void TearDown() override { tavo_set_malware_directory_config(nullptr); }

    static std::string hash(const std::string& path) {
        char hex[65];
        tavo_get_sha256(path.c_str(), hex);
        return hex;
    }
    void mark(const std::string& path) const { write_file(malware + "/" + hash(path), ""); }
    void unmark(const std::string& path) const { unlink((malware + "/" + hash(path)).c_str()); }
    // Dates the directory an hour back, as a scanner's earlier run leaves it.
    void settle() const {
        const struct timespec earlier[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, malware.c_str(), earlier, 0);
    }
    static void start_request() {
        tavo_recognizer_result r;
        tavo_check_chain_rinit(&r, 0, 0, 0, "/srv/app/index.php");
    }
    int check(const std::string& path) const {
        return tavo_check_if_file_marked_as_danger(path.c_str(), (root + "/www/index.php").c_str(),
                                                   tavo_malware_dir.fd);
    }

    TempDir dir;
    std::string root, malware;
};

TEST_F(MarkTable, AnswersAsTheFileSystemDoes) {
    mark(root + "/www/lib/bad.php");
    ASSERT_EQ(symlink("lib/bad.php", (root + "/www/link.php").c_str()), 0);
    // Entries that are links: a mark while their target exists.
    write_file(root + "/target", "");
    ASSERT_EQ(symlink((root + "/target").c_str(), (malware + "/" + hash(root + "/www/linked-mark.php")).c_str()), 0);
    ASSERT_EQ(symlink((root + "/gone").c_str(), (malware + "/" + hash(root + "/www/dangling-mark.php")).c_str()), 0);
    write_file(malware + "/README", "");  // no hash names it
    settle();
    const struct {
        const char* path;
        int marked;
    } cases[] = {
        {"lib/bad.php", 1}, {"./lib//bad.php", 1}, {"link.php", 1},          {"lib/good.php", 0},
        {"bad.php", 0},     {"linked-mark.php", 1}, {"dangling-mark.php", 0}, {"README", 0},
    };
    for (int request = 0; request < 2; ++request) {
        start_request();  // the first read, then the table kept
        for (const auto& c : cases) {
            SCOPED_TRACE(c.path);
            EXPECT_EQ(check(c.path), c.marked);
        }
    }
    // A link entry's target is asked again in the next request, though the
    // directory itself did not change.
    unlink((root + "/target").c_str());
    start_request();
    EXPECT_EQ(check("linked-mark.php"), 0);
}

TEST_F(MarkTable, AChangeBetweenRequestsIsSeenAtTheNextOne) {
    const std::string file = root + "/www/lib/bad.php";
    for (bool settled : {false, true}) {
        SCOPED_TRACE(settled);
        if (settled) settle();
        start_request();
        EXPECT_EQ(check("lib/bad.php"), 0);
        mark(file);
        start_request();
        EXPECT_EQ(check("lib/bad.php"), 1);
        if (settled) settle();
        start_request();
        unmark(file);
        start_request();
        EXPECT_EQ(check("lib/bad.php"), 0);
    }
}

TEST_F(MarkTable, MoreNamesThanTheTableHoldsAreAskedDirectly) {
    for (int i = 0; i < 4200; ++i) mark(root + "/www/other-" + std::to_string(i) + ".php");
    mark(root + "/www/lib/bad.php");
    settle();
    start_request();
    EXPECT_EQ(check("lib/bad.php"), 1);
    EXPECT_EQ(check("other-4199.php"), 1);
    EXPECT_EQ(check("lib/good.php"), 0);
}

TEST_F(MarkTable, ANewlyConfiguredDirectoryIsAskedUntilTheNextRequest) {
    mark(root + "/www/lib/bad.php");
    settle();
    start_request();
    ASSERT_EQ(check("lib/bad.php"), 1);
    const std::string other = root + "/other-malware";
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_GE(tavo_set_malware_directory_config(other.c_str()), 0);
    EXPECT_EQ(check("lib/bad.php"), 0);
    ASSERT_GE(tavo_set_malware_directory_config(malware.c_str()), 0);
    EXPECT_EQ(check("lib/bad.php"), 1);
}

// The answers are kept for the request: the same path asked again gives
// the first answer until the next request start, and a host that never
// starts a request gets the file system's answer every time.
TEST_F(MarkTable, AnswersAreKeptForTheRequest) {
    ASSERT_EQ(symlink("lib/bad.php", (root + "/www/link.php").c_str()), 0);
    start_request();
    EXPECT_EQ(check("link.php"), 0);
    mark(root + "/www/lib/bad.php");
    EXPECT_EQ(check("link.php"), 0);  // asked already in this request
    EXPECT_EQ(check("lib/bad.php"), 0);  // the directory was read at the start
    start_request();
    EXPECT_EQ(check("link.php"), 1);
    EXPECT_EQ(check("lib/bad.php"), 1);
}

TEST_F(MarkTable, RealPathsAreKeptForTheRequest) {
    const std::string base = root + "/www";
    char out[TAVO_PATH_MAX];
    start_request();
    EXPECT_EQ(tavo::real_path_for_request("lib/new.php", base.c_str(), out, sizeof out), 1);
    write_file(base + "/lib/new.php", "");
    EXPECT_EQ(tavo::real_path_for_request("lib/new.php", base.c_str(), out, sizeof out), 1);
    EXPECT_EQ(tavo::real_path_for_request("lib/bad.php", base.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, (base + "/lib/bad.php").c_str());
    start_request();
    EXPECT_EQ(tavo::real_path_for_request("lib/new.php", base.c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, (base + "/lib/new.php").c_str());
    out[0] = '\0';
    EXPECT_EQ(tavo::real_path_for_request("lib/new.php", base.c_str(), out, sizeof out), 0);  // kept
    EXPECT_STREQ(out, (base + "/lib/new.php").c_str());
    // A base of its own is another question.
    EXPECT_EQ(tavo::real_path_for_request("new.php", (base + "/lib").c_str(), out, sizeof out), 0);
    EXPECT_STREQ(out, (base + "/lib/new.php").c_str());
}

}  // namespace
