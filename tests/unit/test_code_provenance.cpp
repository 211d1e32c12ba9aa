// Code provenance: which files count as runnable by PHP, and the marks of
// code PHP wrote (written whole, read back with their writer, seen by the
// request that wrote them, and kept apart from the danger marks).
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>

#include "cli_support.h"
#include "exclude_pattern.h"
#include "tavo_storage.h"

namespace {

using tavo_test::TempDir;
using tavo_test::write_file;

TEST(PhpRunnable, ByNameOrOpenTag) {
    const struct {
        const char* name;
        const char* head;
        int short_tags;
        int runnable;
    } cases[] = {
        {"/srv/www/x.php", "", 0, 1},
        {"/srv/www/x.PHP", "", 0, 1},
        {"x.php7", "", 0, 1},
        {"x.php9", "", 0, 0},
        {"x.phtml", "", 0, 1},
        {"x.pht", "", 0, 1},
        {"x.phar", "", 0, 1},
        {"x.phps", "", 0, 0},  // shows the source
        {"image.jpg.php", "", 0, 1},
        {"x.php.bak", "", 0, 0},
        {"php", "", 0, 0},
        {"/srv/www/.php", "", 0, 1},
        {"/srv/www/.user.ini", "", 0, 1},
        {".htaccess", "", 0, 1},
        {"/srv/www/x.htaccess", "", 0, 0},
        {"/srv/www/my.user.ini", "", 0, 0},
        {"/srv/www/.htaccess/x", "", 0, 0},
        {"/tmp/phpA1b2C3", "<?php system($_GET['c']);", 0, 1},
        {"/tmp/x", "GIF89a\x01\x02<?PhP echo 1;", 0, 1},
        {"/tmp/x", "<?= 1 ?>", 0, 1},
        {"/tmp/x", "<? echo 1;", 0, 0},
        {"/tmp/x", "<? echo 1;", 1, 1},
        {"/tmp/x", "<?xml version=\"1.0\"?>", 1, 0},
        {"/tmp/x", "<?ph", 0, 0},
        {"/tmp/x", "<", 0, 0},
        {"/tmp/x.txt", "plain text", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " / " + c.head);
        EXPECT_EQ(tavo_is_php_runnable(c.name, std::strlen(c.name), c.head, std::strlen(c.head), c.short_tags),
                  c.runnable);
    }
    // The head is looked at to its length, NUL bytes included.
    const char polyglot[] = "\x89PNG\r\n\x1a\n\0\0\0<?php x";
    EXPECT_EQ(tavo_is_php_runnable("a.png", 5, polyglot, sizeof polyglot - 1, 0), 1);
    EXPECT_EQ(tavo_is_php_runnable("a.png", 5, polyglot, 12, 0), 0);
    EXPECT_EQ(tavo_is_php_runnable(nullptr, 10, nullptr, 10, 1), 0);
}

class WrittenCode : public ::testing::Test {
protected:
    void SetUp() override {
        root = dir.path();
        marks = root + "/marks";
        ASSERT_EQ(mkdir(marks.c_str(), 0700), 0);
        ASSERT_GE(tavo_set_malware_directory_config(marks.c_str()), 0);
    }
    void TearDown() override { tavo_set_malware_directory_config(nullptr); }

    static void start_request() {
        tavo_recognizer_result r;
        tavo_check_chain_rinit(&r, 0, 0, 0, "/srv/app/index.php");
    }
    static std::string writer_of(const std::string& path) {
        char out[256];
        return tavo_code_writer(path.c_str(), out, sizeof out) == 1 ? std::string(out) : "(none)";
    }
    int entries() const {
        int n = 0;
        DIR* d = opendir(marks.c_str());
        while (const dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
        return n;
    }

    TempDir dir;
    std::string root, marks;
};

TEST_F(WrittenCode, MarkRecordsTheWriterAndIsSeenAtOnce) {
    // A settled directory read at request start: the table answers, and
    // must learn of the mark this request writes.
    write_file(marks + "/README", "");
    const struct timespec earlier[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
    utimensat(AT_FDCWD, marks.c_str(), earlier, 0);
    start_request();
    EXPECT_EQ(writer_of("/srv/www/shell.php"), "(none)");
    ASSERT_EQ(tavo_mark_code_written("/srv/www/shell.php", "/srv/www/wp-content/plugins/forms/upload.php"), 0);
    EXPECT_EQ(writer_of("/srv/www/shell.php"), "/srv/www/wp-content/plugins/forms/upload.php");
    EXPECT_EQ(writer_of("/srv/www/shell.php.txt"), "(none)");
    EXPECT_EQ(entries(), 2);  // the mark, renamed into place, and README: no temporary left

    // Written again by another script: the newest writer.
    ASSERT_EQ(tavo_mark_code_written("/srv/www/shell.php", ""), 0);
    EXPECT_EQ(writer_of("/srv/www/shell.php"), "");
    start_request();
    EXPECT_EQ(writer_of("/srv/www/shell.php"), "");

    // Not a danger mark: an operator's malware marks are another name.
    EXPECT_EQ(tavo_check_if_file_marked_as_danger("/srv/www/shell.php", "/srv/www/index.php", tavo_malware_dir.fd), 0);

    // A writer's name is cut to the buffer, and a null buffer still answers.
    char small[8];
    ASSERT_EQ(tavo_mark_code_written("/srv/www/b.php", "/a/very/long/writer.php"), 0);
    EXPECT_EQ(tavo_code_writer("/srv/www/b.php", small, sizeof small), 1);
    EXPECT_STREQ(small, "/a/very");
    EXPECT_EQ(tavo_code_writer("/srv/www/b.php", nullptr, 0), 1);
}

TEST_F(WrittenCode, RefusedWithoutADirectoryOrWithBadArguments) {
    EXPECT_EQ(tavo_mark_code_written(nullptr, "w"), -1);
    EXPECT_EQ(tavo_mark_code_written("/x.php", nullptr), -1);
    const std::string too_long(TAVO_PATH_MAX + 10, 'a');
    EXPECT_EQ(tavo_mark_code_written(too_long.c_str(), "w"), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    EXPECT_EQ(tavo_code_writer(too_long.c_str(), nullptr, 0), 0);
    // A directory the worker cannot write: no mark, and nothing half done.
    if (geteuid() != 0) {
        ASSERT_EQ(chmod(marks.c_str(), 0500), 0);
        EXPECT_EQ(tavo_mark_code_written("/x.php", "w"), -1);
        chmod(marks.c_str(), 0700);
        EXPECT_EQ(entries(), 0);
    }
    tavo_set_malware_directory_config(nullptr);
    EXPECT_EQ(tavo_mark_code_written("/x.php", "w"), -1);
    EXPECT_EQ(tavo_code_writer("/x.php", nullptr, 0), 0);
}

}  // namespace
