// The install root: what a host may set, what is refused, and the paths
// formed from it.
#include <gtest/gtest.h>

#include <string>

#include "install_paths.h"
#include "tavo_storage.h"

namespace {

// The trailing separator is part of the root, because relative names are appended to it directly.
const std::string DEFAULT_ROOT = "/usr/share/tavo-php-opts/";

class InstallRoot : public ::testing::Test {
protected:
    // The root is shared by the process, and null restores the default. Without this a root set in
    // one test would carry over into DefaultIsTheInstallationDirectory.
    void TearDown() override { tavo_set_install_root(nullptr); }
};

TEST_F(InstallRoot, DefaultIsTheInstallationDirectory) {
    EXPECT_EQ(tavo_get_install_root(), DEFAULT_ROOT);
}

TEST_F(InstallRoot, SetAndRestore) {
    struct Case {
        const char* dir;
        int result;
        std::string root_after;
    };
    const std::string too_long = "/" + std::string(TAVO_PATH_BUFFER - TAVO_RELATIVE_PATH_ROOM - 1, 'a');
    // With B for the buffer and R for the room kept free, this path has B - R - 2 characters. The
    // added separator and the terminator bring it to exactly B - R. The path in too_long is two
    // characters longer.
    const std::string longest = "/" + std::string(TAVO_PATH_BUFFER - TAVO_RELATIVE_PATH_ROOM - 3, 'a');
    const Case cases[] = {
        {"/tmp/root/", 0, "/tmp/root/"},
        {"/tmp/root", 0, "/tmp/root/"},   // the separator is added
        {"/", 0, "/"},
        {"", -1, "/tmp/x/"},
        {"relative/dir", -1, "/tmp/x/"},  // would follow the current directory
        {too_long.c_str(), -1, "/tmp/x/"},
        {longest.c_str(), 0, longest + "/"},
        {nullptr, 0, DEFAULT_ROOT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir ? std::string(c.dir).substr(0, 40) : "(null)");
        // Starting from a known root shows that a refused directory leaves the previous root in
        // place, "/tmp/x/".
        ASSERT_EQ(tavo_set_install_root("/tmp/x"), 0);
        EXPECT_EQ(tavo_set_install_root(c.dir), c.result);
        EXPECT_EQ(tavo_get_install_root(), c.root_after);
    }
}

TEST_F(InstallRoot, PathsAreFormedFromTheRoot) {
    ASSERT_EQ(tavo_set_install_root("/srv/tavo"), 0);
    char out[TAVO_PATH_BUFFER];
    ASSERT_TRUE(tavo_install_path(out, sizeof out, ".tavo-lock"));
    EXPECT_STREQ(out, "/srv/tavo/.tavo-lock");

    char small[16];
    EXPECT_TRUE(tavo_install_path(small, sizeof small, "rules"));  // 15 bytes + NUL
    EXPECT_STREQ(small, "/srv/tavo/rules");
    // One more character needs 17 bytes. The call then empties the buffer instead of leaving a cut
    // path that might name another file.
    EXPECT_FALSE(tavo_install_path(small, sizeof small, "rules_"));
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(tavo_install_path(out, sizeof out, nullptr));
}

}  // namespace
