// The debug log: the line forms of its modes, a message cut to its buffer,
// the parameter dumps, and the safe open of a file in a shared directory (a
// planted link, a FIFO or another user's file is never written).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "cli_support.h"
#include "tavo_storage.h"

namespace {

using tavo_test::TempDir;

// Gives each test a directory of its own. The tests pass prefix(), but the log adds a dot and the
// process id: trace becomes trace.1234 in process 1234.
class DebugLog : public ::testing::Test {
protected:
    std::string prefix() const { return dir_.file("trace"); }
    // The file a message with prefix() goes to.
    std::string log_file() const { return prefix() + "." + std::to_string(getpid()); }
    std::string logged() const { return tavo_test::read_file(log_file()); }
    TempDir dir_;
};

TEST_F(DebugLog, LineFormsByMode) {
    // Milliseconds are not padded: 5, not 005.
    const std::string stamp = R"(\[[0-9]+\.(0|[1-9][0-9]{0,2})\] )";
    const struct {
        int mode;
        std::string pattern;
    } cases[] = {
        {1, stamp + "call 7\n"},
        {2, stamp + "call 7"},
        {0, "call 7"},
        {3, "call 7\n"},
        {-1, "call 7\n"},
    };
    // Mode 1 writes stamp and newline, 2 the stamp alone, 0 neither, 3 the newline alone, and -1
    // acts like 3.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Messages append, so the previous case's line must go first; regex_match compares the
        // whole file and would fail on a leftover.
        std::remove(log_file().c_str());
        EXPECT_EQ(tavo_write_debug_log(prefix().c_str(), c.mode, "call %d", 7), 0);
        EXPECT_TRUE(std::regex_match(logged(), std::regex(c.pattern))) << logged();
    }
}

TEST_F(DebugLog, MessagesAppendToAPrivateFile) {
    tavo_write_debug_log(prefix().c_str(), 0, "%s", "one ");
    tavo_write_debug_log(prefix().c_str(), 3, "%s", "two");
    EXPECT_EQ(logged(), "one two\n");
    struct stat st;
    ASSERT_EQ(stat(log_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DebugLog, LongMessageIsCutToItsBuffer) {
    const std::string text(20000, 'x');
    tavo_write_debug_log(prefix().c_str(), 3, "%s", text.c_str());
    // The newline is added after the cut, so even a shortened message ends its line: 15999
    // characters and the newline make 16000 bytes.
    EXPECT_EQ(logged(), std::string(15999, 'x') + "\n");
}

TEST_F(DebugLog, RefusedTargetsAreNotWritten) {
    tavo_test::write_file(dir_.file("victim"), "keep");
    // The link stands exactly where the log would be opened, so following it would append to
    // victim.
    ASSERT_EQ(symlink(dir_.file("victim").c_str(), log_file().c_str()), 0);
    tavo_write_debug_log(prefix().c_str(), 1, "through a link");
    EXPECT_EQ(tavo_test::read_file(dir_.file("victim")), "keep");
    // Removes the link, not its target, and frees the name for the next obstacle.
    std::remove(log_file().c_str());

    // A FIFO without a reader would block an open for writing.
    ASSERT_EQ(mkfifo(log_file().c_str(), 0600), 0);
    // There is nothing to compare here: the check is that the call returns instead of waiting for
    // a reader.
    tavo_write_debug_log(prefix().c_str(), 1, "into a fifo");
    std::remove(log_file().c_str());

    ASSERT_EQ(mkdir(log_file().c_str(), 0700), 0);
    tavo_write_debug_log(prefix().c_str(), 1, "into a directory");
    rmdir(log_file().c_str());
}

TEST_F(DebugLog, AnotherUsersFileIsNotWritten) {
    // Root could write the file whatever its mode, so it is the owner, not the permissions, that
    // has to stop the message.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another user";
    tavo_test::write_file(log_file(), "theirs");
    ASSERT_EQ(chown(log_file().c_str(), 4242, 4242), 0);
    tavo_write_debug_log(prefix().c_str(), 3, "mine");
    EXPECT_EQ(logged(), "theirs");
}

TEST_F(DebugLog, UnusablePrefixesWriteNothing) {
    // A refused message returns 0 just like a written one, so the last line looks for the file
    // itself.
    EXPECT_EQ(tavo_write_debug_log(nullptr, 1, "x"), 0);
    EXPECT_EQ(tavo_write_debug_log(dir_.file("missing/trace").c_str(), 1, "x"), 0);
    // A path that does not fit is not cut to another name.
    const std::string long_prefix = dir_.file(std::string(4090, 'p'));
    EXPECT_EQ(tavo_write_debug_log(long_prefix.c_str(), 1, "x"), 0);
    EXPECT_EQ(tavo_write_debug_log(prefix().c_str(), 1, nullptr), 0);
    EXPECT_FALSE(tavo_test::file_exists(log_file()));
}

TEST_F(DebugLog, RegistryParameters) {
    tavo_free_func_params_new();
    tavo_print_params_new("fopen", prefix().c_str());
    EXPECT_FALSE(tavo_test::file_exists(log_file())) << "an empty registry writes nothing, not even the title";

    // The length is passed separately and matches the text: 11 characters for /etc/passwd, 1 for
    // r.
    tavo_add_func_param_value_add_new("/etc/passwd", 11);
    tavo_add_func_param_value_add_new("r", 1);
    // With parameters registered, a null prefix alone is enough to write nothing.
    tavo_print_params_new("fopen", nullptr);
    EXPECT_FALSE(tavo_test::file_exists(log_file()));
    tavo_print_params_new("fopen", prefix().c_str());
    // A comma follows each value, the last one too, before the newline.
    EXPECT_TRUE(std::regex_match(logged(), std::regex(R"(\[[0-9]+\.[0-9]+\] FUNC PARAMS fopen:/etc/passwd,r,\n)")))
        << logged();
    tavo_free_func_params_new();
}

TEST_F(DebugLog, ListParameters) {
    tavo_param_list list = {};
    // The 9 is the length of HTTP_HOST. The name given with it does not appear in the dump, which
    // shows values only.
    ASSERT_EQ(tavo_add_func_param_value_add(&list, "HTTP_HOST", "name", 9, 0), 0);
    ASSERT_EQ(tavo_add_func_param_value_add(&list, "example.net", nullptr, 11, 0), 0);
    tavo_print_params(&list, "server", nullptr);
    EXPECT_FALSE(tavo_test::file_exists(log_file()));
    tavo_print_params(&list, "server", prefix().c_str());
    EXPECT_TRUE(std::regex_match(logged(), std::regex(R"(\[[0-9]+\.[0-9]+\] FUNC PARAMS server:HTTP_HOST,example.net,\n)")))
        << logged();
    // This list belongs to the test, apart from the registry, and is freed through its own call.
    tavo_free_func_params(&list);
}

}  // namespace
