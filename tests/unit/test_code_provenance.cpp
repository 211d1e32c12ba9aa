// Code provenance: which files count as runnable by PHP, and the marks of
// code PHP wrote (written whole, read back with their writer, seen by the
// request that wrote them, and kept apart from the danger marks); the folder
// of written-code marks and the trust rule a mark must meet there.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

std::string mark_name(const std::string& path) {
    char name[65];
    tavo_get_sha256(("written-code:" + path).c_str(), name);
    return name;
}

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

// The names of marks are kept per path for the paths looked up last: far
// more paths than it keeps, looked up in turn, each answer its own.
TEST_F(WrittenCode, ManyPathsEachGetTheirOwnMark) {
    start_request();
    const auto path_of = [](int i) { return "/srv/www/wp-content/plugins/p" + std::to_string(i) + "/x.php"; };
    for (int i = 0; i < 1200; i += 3)
        ASSERT_EQ(tavo_mark_code_written(path_of(i).c_str(), ("/w" + std::to_string(i)).c_str()), 0);
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 1200; ++i)
            ASSERT_EQ(writer_of(path_of(i)), i % 3 == 0 ? "/w" + std::to_string(i) : std::string("(none)")) << i;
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

// The folder of written-code marks: which folders are used, and why the
// others are not. Owners other than root need root to set up.
TEST(WrittenCodeFolder, UsedOnlyWhenRootOwnedSticky1733) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders other owners";
    TempDir dir;
    const std::string marks = dir.file("written-code");
    const struct {
        const char* name;
        mode_t mode;
        uid_t owner;
        const char* refusal;  // "" used
    } cases[] = {
        {"sticky 1733 of root", 01733, 0, ""},
        {"listable 1777", 01777, 0, "mode 1777, not 1733"},
        {"not sticky 0733", 0733, 0, "mode 0733, not 1733"},
        {"closed 1700", 01700, 0, "mode 1700, not 1733"},
        {"owned by a user", 01733, 4242, "owned by neither root nor the rules owner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mkdir(marks.c_str(), 0700), 0);
        ASSERT_EQ(chown(marks.c_str(), c.owner, 0), 0);
        ASSERT_EQ(chmod(marks.c_str(), c.mode), 0);
        const int fd = tavo_set_written_code_directory(marks.c_str(), 1);
        EXPECT_EQ(fd >= 0, c.refusal[0] == '\0');
        EXPECT_EQ(tavo_code_marks_open(), fd >= 0 ? 1 : 0);
        if (c.refusal[0] == '\0')
            EXPECT_STREQ(tavo_written_code_directory_refusal(), "");
        else
            EXPECT_EQ(std::string(tavo_written_code_directory_refusal()).rfind(marks + ": not used: " + c.refusal, 0), 0u)
                << tavo_written_code_directory_refusal();
        ASSERT_EQ(rmdir(marks.c_str()), 0);
    }

    // A link to a good folder, a file, a folder above that others may write.
    const std::string real = dir.file("real");
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(chmod(real.c_str(), 01733), 0);
    ASSERT_EQ(symlink(real.c_str(), marks.c_str()), 0);
    EXPECT_EQ(tavo_set_written_code_directory(marks.c_str(), 1), -1);
    EXPECT_EQ(std::string(tavo_written_code_directory_refusal()), marks + ": not used: a symbolic link");
    ASSERT_EQ(unlink(marks.c_str()), 0);
    write_file(marks, "");
    EXPECT_EQ(tavo_set_written_code_directory(marks.c_str(), 1), -1);
    EXPECT_EQ(std::string(tavo_written_code_directory_refusal()), marks + ": not used: not a directory");
    ASSERT_EQ(unlink(marks.c_str()), 0);
    const std::string open_parent = dir.file("shared");
    ASSERT_EQ(mkdir(open_parent.c_str(), 0777), 0);
    ASSERT_EQ(chmod(open_parent.c_str(), 0777), 0);
    EXPECT_EQ(tavo_set_written_code_directory((open_parent + "/written-code").c_str(), 1), -1);
    EXPECT_NE(std::string(tavo_written_code_directory_refusal()).find("writable by group or others"),
              std::string::npos);
    EXPECT_NE(access((open_parent + "/written-code").c_str(), F_OK), 0);  // not made there

    // Missing: made by root when asked, else refused; "" switches it off.
    EXPECT_EQ(tavo_set_written_code_directory(marks.c_str(), 0), -1);
    EXPECT_EQ(std::string(tavo_written_code_directory_refusal()), marks + ": not used: it does not exist");
    const mode_t old_mask = umask(077);
    EXPECT_GE(tavo_set_written_code_directory(marks.c_str(), 1), 0);
    umask(old_mask);
    struct stat st;
    ASSERT_EQ(lstat(marks.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 01733u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(tavo_set_written_code_directory("", 1), -1);
    EXPECT_STREQ(tavo_written_code_directory_refusal(), "");
    EXPECT_EQ(tavo_code_marks_open(), 0);
    EXPECT_EQ(tavo_set_written_code_directory("relative/marks", 1), -1);

    // By default, written-code/ of the install root.
    ASSERT_EQ(rmdir(marks.c_str()), 0);
    ASSERT_EQ(tavo_set_install_root(dir.path().c_str()), 0);
    EXPECT_GE(tavo_set_written_code_directory(nullptr, 1), 0);
    EXPECT_EQ(lstat(marks.c_str(), &st), 0);
    tavo_set_install_root(nullptr);
    tavo_set_written_code_directory("", 0);
}

class WrittenCodeMarks : public ::testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to give marks and files other owners";
        ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);  // workers reach the site and the folder
        marks = dir.file("written-code");
        site = dir.file("site");
        ASSERT_EQ(mkdir(site.c_str(), 0755), 0);
        ASSERT_GE(tavo_set_written_code_directory(marks.c_str(), 1), 0);
    }
    void TearDown() override {
        tavo_set_written_code_directory("", 0);
        tavo_set_malware_directory_config(nullptr);
    }
    // A file of the site owned by uid.
    std::string site_file(const char* name, uid_t uid) {
        const std::string path = site + "/" + name;
        write_file(path, "<?php echo 1;");
        EXPECT_EQ(chown(path.c_str(), uid, 0), 0);
        return path;
    }
    std::string mark_path(const std::string& path) const { return marks + "/" + mark_name(path); }
    static std::string writer_of(const std::string& path) {
        char out[256];
        return tavo_code_writer(path.c_str(), out, sizeof out) == 1 ? std::string(out) : "(none)";
    }

    TempDir dir;
    std::string marks, site;
};

// A local user who can add entries to the folder must not be able to mark
// another user's files: a mark counts when root or the marked file's owner
// owns it, and it is a plain file with one name.
TEST_F(WrittenCodeMarks, MarkCountsForRootOrTheFilesOwner) {
    const uid_t site_user = 1001, other_user = 1002, unknown = static_cast<uid_t>(-1);
    const struct {
        const char* name;
        uid_t file_owner;  // unknown: the marked file does not exist
        uid_t mark_owner;
        bool counts;
    } cases[] = {
        {"the file's owner", site_user, site_user, true},
        {"root for a user's file", site_user, 0, true},
        {"root for root's file", 0, 0, true},
        {"another user", site_user, other_user, false},
        {"a user for root's file", 0, site_user, false},
        {"root for a missing file", unknown, 0, true},
        {"a user for a missing file", unknown, site_user, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = site + "/f" + std::to_string(n++) + ".php";
        if (c.file_owner != unknown) {
            write_file(file, "<?php");
            ASSERT_EQ(chown(file.c_str(), c.file_owner, 0), 0);
        }
        write_file(mark_path(file), "/site/writer.php\n");
        ASSERT_EQ(chown(mark_path(file).c_str(), c.mark_owner, 0), 0);
        EXPECT_EQ(writer_of(file), c.counts ? "/site/writer.php" : "(none)");
        EXPECT_EQ(tavo_code_writer(file.c_str(), nullptr, 0), c.counts ? 1 : 0);
    }

    // Not a plain file of one name: a link (even to a good mark), a folder,
    // a second name of a file.
    const std::string good = site_file("good.php", site_user);
    ASSERT_EQ(tavo_mark_code_written(good.c_str(), "/site/w.php"), 0);
    const std::string linked = site_file("linked.php", site_user);
    ASSERT_EQ(symlink(mark_path(good).c_str(), mark_path(linked).c_str()), 0);
    EXPECT_EQ(writer_of(linked), "(none)");
    const std::string folder = site_file("folder.php", site_user);
    ASSERT_EQ(mkdir(mark_path(folder).c_str(), 0755), 0);
    EXPECT_EQ(writer_of(folder), "(none)");
    const std::string second = site_file("second.php", site_user);
    ASSERT_EQ(link(mark_path(good).c_str(), mark_path(second).c_str()), 0);
    EXPECT_EQ(writer_of(second), "(none)");
    EXPECT_EQ(writer_of(good), "(none)");  // the first name of the same file now has two
}

// Workers of any user add marks through the folder the root master opened
// (and through one they open themselves), and read their own back; the mark
// goes there and not into the malware directory, which is still read.
TEST_F(WrittenCodeMarks, WorkersOfAnyUserMarkAndMalwareDirectoryIsStillRead) {
    const uid_t worker = 65534;
    const std::string shell = site_file("shell.php", worker);
    const std::string malware = dir.file("malware");
    ASSERT_EQ(mkdir(malware.c_str(), 0700), 0);
    ASSERT_GE(tavo_set_malware_directory_config(malware.c_str()), 0);
    for (const bool reopen : {false, true}) {
        SCOPED_TRACE(reopen ? "opened by the worker" : "opened by root");
        unlink(mark_path(shell).c_str());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            if (setgid(worker) != 0 || setuid(worker) != 0) _exit(10);
            if (reopen && tavo_set_written_code_directory(marks.c_str(), 1) < 0) _exit(11);
            if (tavo_mark_code_written(shell.c_str(), "/site/upload.php") != 0) _exit(12);
            char out[64];
            if (tavo_code_writer(shell.c_str(), out, sizeof out) != 1 || std::strcmp(out, "/site/upload.php") != 0)
                _exit(13);
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
        struct stat st;
        ASSERT_EQ(lstat(mark_path(shell).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, worker);
    }
    EXPECT_EQ(tavo_test::dir_entries(malware).size(), 0u);

    // An older set-up's mark in the malware directory still counts.
    const std::string old = site_file("old.php", worker);
    write_file(malware + "/" + mark_name(old), "/site/old-writer.php\n");
    EXPECT_EQ(writer_of(old), "/site/old-writer.php");
}

// The folder cannot be listed: names found absent are kept across requests
// while it is unchanged, and must not hide a mark added since.
TEST_F(WrittenCodeMarks, AbsentNamesAreForgottenWhenTheFolderChanges) {
    const std::string shell = site_file("later.php", 0);
    const auto settle = [this](time_t ago) {
        const struct timespec earlier[2] = {{time(nullptr) - ago, 0}, {time(nullptr) - ago, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, marks.c_str(), earlier, 0), 0);
    };
    const auto start_request = [] {
        tavo_recognizer_result r;
        tavo_check_chain_rinit(&r, 0, 0, 0, "/srv/app/index.php");
    };
    settle(3600);
    start_request();
    EXPECT_EQ(writer_of(shell), "(none)");  // now known absent
    // Another worker marks it: a request started since sees the folder
    // changed, whether it changed within the last second or before.
    write_file(mark_path(shell), "/site/upload.php\n");
    start_request();
    EXPECT_EQ(writer_of(shell), "/site/upload.php");
    const std::string other = site_file("other.php", 0);
    EXPECT_EQ(writer_of(other), "(none)");
    settle(3000);
    start_request();
    EXPECT_EQ(writer_of(other), "(none)");  // known absent again
    write_file(mark_path(other), "/site/upload.php\n");
    settle(1800);
    start_request();
    EXPECT_EQ(writer_of(other), "/site/upload.php");

    // This process's own mark is seen in the request that wrote it, even
    // from a settled folder whose absent names were kept.
    const std::string own = site_file("own.php", 0);
    settle(3600);
    start_request();
    EXPECT_EQ(writer_of(own), "(none)");
    ASSERT_EQ(tavo_mark_code_written(own.c_str(), "/site/w.php"), 0);
    EXPECT_EQ(writer_of(own), "/site/w.php");
}

}  // namespace
