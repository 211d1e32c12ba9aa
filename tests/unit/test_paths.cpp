// Path normalisation, joining and resolving, the danger mark test, the
// valid-pointer test, and the text and number helpers.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli_support.h"
#include "paths.h"
#include "tavo_storage.h"

namespace {

using tavo_test::TempDir;
using tavo_test::write_file;

// A null return becomes the text "(null)", so that a refusal can be told from the empty result
// that an empty source gives. The call takes no size, which is why the buffer here has to be
// TAVO_PATH_MAX bytes long.
std::string resolve(const char* src) {
    char out[TAVO_PATH_MAX];
    return tavo_resolve_path(src, out) ? std::string(out) : std::string("(null)");
}

// The paths need not exist, since the result follows from the text alone. "/a/b/../../../c" loses
// b, then a, and the third ".." finds nothing left to remove at the root, which gives "/c". In the
// relative "a/../../b" the second ".." is left over and stays, which gives "../b".
TEST(ResolvePath, NormalisesLexically) {
    struct Case {
        const char* src;
        const char* normal;
    };
    const Case cases[] = {
        {"/a//b/./c/../d", "/a/b/d"},
        {"/../x", "/x"},            // never above the root
        {"/a/b/../../../c", "/c"},
        {"/a/..", "/a/.."},         // no "/" after the dots: copied
        {"/a/.", "/a/."},
        {"/a/./", "/a"},
        {"/a/../", "/"},
        {"/", "/"},
        {"//", "/"},
        {"///a///", "/a"},
        {"/a/./././b", "/a/b"},
        {"/a/.b/..c/...", "/a/.b/..c/..."},
        {"", ""},
        {"x.php", "x.php"},
        // Relative paths stay relative and keep the ".." they cannot remove.
        {"a/../b", "b"},
        {"a/b/../c", "a/c"},
        {"../x", "../x"},
        {"a/../../b", "../b"},
        {"../../x/../y", "../../y"},
        {"./../x", "../x"},
        {"a/b/../../../c", "../c"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        EXPECT_EQ(resolve(c.src), c.normal);
    }
}

TEST(ResolvePath, RefusesResultsLongerThanTheBuffer) {
    // The slash and TAVO_PATH_MAX - 2 letters make TAVO_PATH_MAX - 1 characters, which fill the
    // buffer exactly once the terminator is added. One letter more is refused, not cut.
    const std::string longest = "/" + std::string(TAVO_PATH_MAX - 2, 'a');
    EXPECT_EQ(resolve(longest.c_str()), longest);
    EXPECT_EQ(resolve((longest + "b").c_str()), "(null)");
    EXPECT_EQ(resolve((longest + "//").c_str()), longest);  // what is dropped does not count
    // A long source that normalises short still fits.
    std::string shrinking;
    // The source grows to 6000 characters while the result stays at two, so this fails if the
    // limit is ever applied to the source length.
    for (int i = 0; i < 2000; ++i) shrinking += "/./";
    EXPECT_EQ(resolve((shrinking + "x").c_str()), "/x");

    // The buffer starts with other text to show that a null source still leaves an empty string
    // behind, so a caller that ignores the null return does not read stale contents.
    char out[TAVO_PATH_MAX] = "unchanged";
    EXPECT_EQ(tavo_resolve_path(nullptr, out), nullptr);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(tavo_resolve_path("/a", nullptr), nullptr);
}

// The buffer has exactly the size the function is told, but at least one byte, so that data()
// points at a real byte even for size 0. It is filled with '#' so that a missing terminator shows
// up in the compared text.
std::string join(const char* path, const char* base, int size = TAVO_PATH_MAX) {
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '#');
    const char* r = tavo_realpath_local(path, base, out.data(), size);
    if (r == nullptr) return "(null)";
    // The result is the caller's own buffer, not storage of the function's.
    EXPECT_EQ(r, out.data());
    return std::string(r);
}

TEST(RealpathLocal, JoinsRelativePathsWithTheBase) {
    struct Case {
        const char* path;
        const char* base;
        int size;
        std::string joined;
    };
    // This base has TAVO_PATH_MAX - 3 characters. Joined with "/x" it reaches TAVO_PATH_MAX - 1
    // and just fits with its terminator; joined with "/xy" it is one character too long.
    const std::string long_base = "/" + std::string(TAVO_PATH_MAX - 4, 'b');
    const Case cases[] = {
        {"x.php", "/var/www", TAVO_PATH_MAX, "/var/www/x.php"},
        {"x.php", "/var/www/", TAVO_PATH_MAX, "/var/www/x.php"},
        {"x.php", "", TAVO_PATH_MAX, "x.php"},
        {"x.php", "/", TAVO_PATH_MAX, "/x.php"},
        {"../lib/./y.php", "/var/www//app", TAVO_PATH_MAX, "/var/www/lib/y.php"},
        {"x", "rel/dir", TAVO_PATH_MAX, "rel/dir/x"},
        {"/etc//passwd", "/ignored", TAVO_PATH_MAX, "/etc/passwd"},
        {"/abs", nullptr, TAVO_PATH_MAX, "/abs"},   // an absolute path needs no base
        {"x", nullptr, TAVO_PATH_MAX, "(null)"},
        {nullptr, "/", TAVO_PATH_MAX, "(null)"},
        {"x.php", "/var/www", 15, "/var/www/x.php"},  // exactly fits with its terminator
        {"x.php", "/var/www", 14, "(null)"},          // a cut path would name another file
        {"x", "/", 0, "(null)"},
        {"xy", long_base.c_str(), TAVO_PATH_MAX, "(null)"},  // the join does not fit
        {"x", long_base.c_str(), TAVO_PATH_MAX, long_base + "/x"},
    };
    for (const Case& c : cases) {
        // The base is cut to 20 characters because the long one would bury the failure message,
        // and null pointers are replaced because a std::string cannot be built from them.
        SCOPED_TRACE(std::string(c.path ? c.path : "(null)") + " on " + std::string(c.base ? c.base : "(null)").substr(0, 20) +
                     " size " + std::to_string(c.size));
        EXPECT_EQ(join(c.path, c.base, c.size), c.joined);
    }
}

TEST(RealpathLocal, AnAbsolutePathTooLongToNormaliseIsUsedAsItIs) {
    // The path has 5001 characters and needs 5002 bytes, so the case holds only while
    // TAVO_PATH_MAX is smaller than that. The size given by the caller then decides: 8192 takes
    // the text unnormalised, TAVO_PATH_MAX does not.
    const std::string huge = "/" + std::string(5000, 'h');
    EXPECT_EQ(join(huge.c_str(), "/", 8192), huge);
    EXPECT_EQ(join(huge.c_str(), "/", TAVO_PATH_MAX), "(null)");
}

// A path without a separator, or with its only one at the start, gives "/" and not an empty
// string. A trailing separator counts as the last one, so "/var/www/" loses just that.
TEST(ParentDir, CutsBeforeTheLastSeparator) {
    struct Case {
        const char* path;
        const char* dir;
    };
    const Case cases[] = {
        {"/var/www/x.php", "/var/www"}, {"/x.php", "/"}, {"x.php", "/"}, {"a/b", "a"}, {"/var/www/", "/var/www"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        char out[TAVO_PATH_MAX];
        // This must stop the test on failure, because the buffer is not initialised and the
        // comparison below would read whatever it holds.
        ASSERT_TRUE(tavo_parent_dir(c.path, out, sizeof out));
        EXPECT_STREQ(out, c.dir);
    }
    // "/var" needs five bytes with its terminator and gets four. The result is an empty string,
    // not a shortened "/va", which would name another directory.
    char small[4];
    EXPECT_FALSE(tavo_parent_dir("/var/x", small, sizeof small));
    EXPECT_STREQ(small, "");
    EXPECT_FALSE(tavo_parent_dir(nullptr, small, sizeof small));
}

// The temporary directory may itself be reached through a link, so its real path is needed to
// build the results expected of a function that resolves links. A failure gives an empty string.
std::string real_dir(const TempDir& dir) {
    char buf[PATH_MAX];
    return realpath(dir.path().c_str(), buf) ? std::string(buf) : std::string();
}

// The return value is 0 when the resolved path was written and 1 when it was not. After a 1 the
// buffer still holds the joined path, so a caller can go on with that.
TEST(TranslateToRealPath, ResolvesLinksOfTheJoinedPath) {
    TempDir dir;
    const std::string real = real_dir(dir);
    ASSERT_EQ(mkdir((real + "/www").c_str(), 0700), 0);
    write_file(real + "/www/target.php", "");
    // The link's target is relative, so it is looked up beside the link and resolves to
    // www/target.php.
    ASSERT_EQ(symlink("target.php", (real + "/www/link.php").c_str()), 0);
    const std::string base = dir.path() + "/www/sub/..";  // normalised before the system sees it
    ASSERT_EQ(mkdir((real + "/www/sub").c_str(), 0700), 0);

    char out[TAVO_PATH_MAX];
    EXPECT_EQ(tavo_translate_to_real_path("link.php", base.c_str(), out, sizeof out), 0);
    EXPECT_EQ(std::string(out), real + "/www/target.php");

    EXPECT_EQ(tavo_translate_to_real_path("missing.php", base.c_str(), out, sizeof out), 1);
    EXPECT_EQ(std::string(out), dir.path() + "/www/missing.php");  // the joined path stays

    // The resolved path must fit too: here it is longer than the joined one.
    const std::string joined = dir.path() + "/www/link.php";
    // The buffer holds the joined path and its terminator exactly. "target.php" is two characters
    // longer than "link.php", so the resolved path has no room and the joined one must survive
    // untouched.
    std::string small(joined.size() + 1, '#');
    EXPECT_EQ(tavo_translate_to_real_path(joined.c_str(), "/", small.data(), static_cast<int>(small.size())), 1);
    EXPECT_EQ(std::string(small.c_str()), joined);

    EXPECT_EQ(tavo_translate_to_real_path(nullptr, "/", out, sizeof out), 1);
}

// Both calls get the start of the buffer and its full size; room carries the progress from one to
// the next. For "abc" and "de" it goes from 8 to 5 to 3, and the terminator sits in the first of
// the three bytes left without being counted as used.
TEST(Strnadd, AppendsWithinTheRoomLeft) {
    struct Case {
        const char* first;
        std::size_t first_len;
        const char* second;
        std::size_t second_len;
        std::size_t room_after;
        const char* content;  // the buffer's 8 bytes, '#' where nothing was written
    };
    const Case cases[] = {
        {"abc", 3, "de", 2, 3, "abcde\0##"},
        {"abc", 2, "de", 1, 5, "abd\0####"},
        {"abcd", 4, "efgh", 4, 0, "abcdefgh"},   // room 0: no terminator
        {"abcdef", 6, "xyz", 3, 0, "abcdefxy"},  // cut at the room left
        {"ab", 10, "c", 99, 5, "abc\0####"},     // lengths past the terminator stop at it
        {"", 0, "", 0, 8, "\0#######"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " + " + c.second);
        // The ninth byte lies outside the size of 8 passed to the calls and serves as a guard
        // against writing past it.
        char buf[9];
        std::memset(buf, '#', sizeof buf);
        std::size_t room = 8;
        tavo_strnadd(buf, c.first, c.first_len, 8, &room);
        tavo_strnadd(buf, c.second, c.second_len, 8, &room);
        EXPECT_EQ(room, c.room_after);
        EXPECT_EQ(std::string(buf, 8), std::string(c.content, 8));
        EXPECT_EQ(buf[8], '#');  // never past the given size
    }
}

// A refused call changes neither the buffer nor the room. Room above the size has to be caught
// first, as 8 - 9 in unsigned arithmetic wraps round to a huge number.
TEST(Strnadd, RefusesBadArguments) {
    char buf[8] = "keep";
    std::size_t room = 9;  // more room than the buffer has
    tavo_strnadd(buf, "abc", 3, 8, &room);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(room, 9u);
    room = 8;
    tavo_strnadd(buf, nullptr, 3, 8, &room);
    tavo_strnadd(nullptr, "abc", 3, 8, &room);
    EXPECT_EQ(room, 8u);
    tavo_strnadd(buf, "abc", 3, 8, nullptr);
    EXPECT_STREQ(buf, "keep");
}

TEST(Sha256, WritesLowerCaseHex) {
    // The 66 bytes leave two after the 64 digits, so a terminator written by the first function
    // would show in out[64]. The second function does write one, and it turns a null text into an
    // empty string, while the first hashes null with length 0 as empty input.
    char out[66];
    std::memset(out, '#', sizeof out);
    tavo_make_sha256_ex("abc", 3, out);
    EXPECT_EQ(std::string(out, 64), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(out[64], '#');  // no terminator
    tavo_make_sha256_ex(nullptr, 0, out);
    EXPECT_EQ(std::string(out, 64), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    std::memset(out, '#', sizeof out);
    tavo_get_sha256("abc", out);
    EXPECT_STREQ(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    tavo_get_sha256(nullptr, out);
    EXPECT_STREQ(out, "");
}

// A malware directory, and a web root whose files are marked by entries
// named after the hash of their normalised paths.
class DangerMarks : public ::testing::Test {
protected:
    // The marks are found through a descriptor of the malware directory, which stays open for the
    // whole test. The root is a real path, so the hashed paths hold no links from the temporary
    // directory's own location.
    void SetUp() override {
        root = real_dir(dir);
        ASSERT_EQ(mkdir((root + "/malware").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/www").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((root + "/www/lib").c_str(), 0700), 0);
        fd = open((root + "/malware").c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fd, 0);
    }
    void TearDown() override {
        // TearDown also runs after a failed SetUp, when fd may still be -1.
        if (fd >= 0) close(fd);
    }
    // The mark is the mere existence of an entry named by the 64 hex digits; its content is empty.
    // The path must be given in normalised form, because another spelling has another hash and
    // would not be found.
    void mark(const std::string& path) {
        char name[65];
        tavo_get_sha256(path.c_str(), name);
        write_file(root + "/malware/" + name, "");
    }
    // The second argument is the calling script, whose directory is the base for a relative path.
    int check(const std::string& path, const std::string& ref) {
        return tavo_check_if_file_marked_as_danger(path.c_str(), ref.c_str(), fd);
    }

    TempDir dir;
    std::string root;
    int fd = -1;
};

// With the script at www/index.php, "lib/bad.php" joins to www/lib/bad.php and has the marked
// hash, while "bad.php" joins to www/bad.php and has another. A missing descriptor, path or script
// counts as not marked.
TEST_F(DangerMarks, AFileIsMarkedByTheHashOfItsJoinedPath) {
    mark(root + "/www/lib/bad.php");
    const std::string script = root + "/www/index.php";
    EXPECT_EQ(check("lib/bad.php", script), 1);
    EXPECT_EQ(check("./lib//bad.php", script), 1);  // normalised before hashing
    EXPECT_EQ(check(root + "/www/lib/../lib/bad.php", script), 1);
    EXPECT_EQ(check("lib/good.php", script), 0);    // the file need not exist either way
    EXPECT_EQ(check("bad.php", script), 0);
    EXPECT_EQ(tavo_check_if_file_marked_as_danger("lib/bad.php", script.c_str(), -1), 0);
    EXPECT_EQ(tavo_check_if_file_marked_as_danger(nullptr, script.c_str(), fd), 0);
    EXPECT_EQ(tavo_check_if_file_marked_as_danger("lib/bad.php", nullptr, fd), 0);
}

// Neither link's own path is marked, so the answer has to come from the target. The absolute
// target is spelled with "//" and matches only if it is normalised before hashing. The unmarked
// link points at a file that is not there and still gives 0.
TEST_F(DangerMarks, ALinkToAMarkedFileIsMarked) {
    mark(root + "/www/lib/bad.php");
    write_file(root + "/www/lib/bad.php", "");
    ASSERT_EQ(symlink("lib/bad.php", (root + "/www/relative.php").c_str()), 0);
    ASSERT_EQ(symlink((root + "/www//lib/bad.php").c_str(), (root + "/www/absolute.php").c_str()), 0);
    ASSERT_EQ(symlink("lib/other.php", (root + "/www/unmarked.php").c_str()), 0);
    const std::string script = root + "/www/index.php";
    EXPECT_EQ(check("relative.php", script), 1);
    EXPECT_EQ(check("absolute.php", script), 1);
    EXPECT_EQ(check("unmarked.php", script), 0);
    EXPECT_EQ(check("lib/bad.php", script), 1);
}

// The hole is probed at its first and its last byte, and the neighbours next to it, so an answer
// that is off by one page would show.
TEST(ValidPtr, OnlyMappedPagesAreValid) {
    const long page = sysconf(_SC_PAGESIZE);
    auto* pages = static_cast<char*>(mmap(nullptr, 3 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(pages, MAP_FAILED);
    ASSERT_EQ(munmap(pages + page, page), 0);  // a hole between two mapped pages
    EXPECT_EQ(tavo_is_valid_ptr(pages), 1);
    EXPECT_EQ(tavo_is_valid_ptr(pages + 3 * page - 1), 1);
    EXPECT_EQ(tavo_is_valid_ptr(pages + page), 0);
    EXPECT_EQ(tavo_is_valid_ptr(pages + 2 * page - 1), 0);
    EXPECT_EQ(tavo_is_valid_ptr(pages + 17), 1);  // cached: still the mapped page
    int on_stack = 0;
    EXPECT_EQ(tavo_is_valid_ptr(&on_stack), 1);
    EXPECT_EQ(tavo_is_valid_ptr(nullptr), 0);
    EXPECT_EQ(tavo_is_valid_ptr(reinterpret_cast<void*>(page - 1)), 0);  // still page 0
    EXPECT_EQ(tavo_is_valid_ptr(reinterpret_cast<void*>(~std::uintptr_t{0})), 0);
    // The two pages are released one by one, since something else may have been mapped into the
    // hole between them in the meantime.
    munmap(pages, page);
    munmap(pages + 2 * page, page);
}

// A negative value is written as "0", and a base outside 2 to 36 gives length 0 and an empty
// string. The values in the table fit an int, so the casts for the three widths lose nothing and
// one expected text serves them all.
TEST(Numbers, WriteDigitsMostSignificantFirst) {
    struct Case {
        long long value;
        int base;
        const char* text;
    };
    const Case cases[] = {
        {255, 16, "ff"}, {255, 10, "255"}, {-5, 10, "0"}, {0, 10, "0"}, {35, 36, "z"},
        {5, 2, "101"},   {7, 1, ""},       {7, 37, ""},   {7, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.value) + " base " + std::to_string(c.base));
        char out[72];
        const int n = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(tavo_itoa(static_cast<int>(c.value), out, c.base), n);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(tavo_ltoa(static_cast<long>(c.value), out, c.base), n);
        EXPECT_STREQ(out, c.text);
        EXPECT_EQ(tavo_lltoa(c.value, out, c.base), n);
        EXPECT_STREQ(out, c.text);
    }
    char out[72];
    EXPECT_EQ(tavo_itoa(INT_MAX, out, 10), 10);
    EXPECT_STREQ(out, "2147483647");
    // LLONG_MAX is 2^63 - 1, so base 2 gives 63 ones, the longest text here; the 72 bytes leave
    // room for it and its terminator. The 13 digits expected below rely on a 64-bit long.
    EXPECT_EQ(tavo_lltoa(LLONG_MAX, out, 2), 63);
    EXPECT_EQ(std::string(out), std::string(63, '1'));
    EXPECT_EQ(tavo_ltoa(LONG_MAX, out, 36), 13);
    EXPECT_STREQ(out, "1y2p0ij32e8e7");
}

// Zero has no digit left once leading zeros are dropped, so it gives an empty text and length 0,
// unlike tavo_itoa, which writes "0". The 17 bytes hold sixteen digits and the terminator.
TEST(Numbers, HexWithoutLeadingZeros) {
    struct Case {
        uint64_t value;
        const char* text;
    };
    const Case cases[] = {{255, "ff"}, {0, ""}, {1, "1"}, {0x10, "10"}, {UINT64_MAX, "ffffffffffffffff"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[17];
        EXPECT_EQ(tavo_hex(c.value, out), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
    }
}

// Reversing three characters turns "abcde" into "cbade" and leaves the rest alone; zero, negative
// lengths and null change nothing. Swapping the first and the fifth character then gives "ebadc".
TEST(Text, ReverseAndPrefix) {
    char text[] = "abcde";
    tavo_reverse(text, 3);
    EXPECT_STREQ(text, "cbade");
    tavo_reverse(text, 0);
    tavo_reverse(text, -4);
    tavo_reverse(nullptr, 3);
    EXPECT_STREQ(text, "cbade");
    tavo_swap(text, nullptr);
    tavo_swap(text, text + 4);
    EXPECT_STREQ(text, "ebadc");

    struct Case {
        const char* text;
        const char* prefix;
        int result;
    };
    // The result has three values: 1 for a prefix, 0 for none and -1 when either pointer is null.
    // A caller that tests for non-zero would take -1 as a match.
    const Case cases[] = {{"/var/www", "/var", 1}, {"/var/www", "", 1}, {"/va", "/var", 0},
                          {"/var", "/var", 1},     {"x", "y", 0},       {nullptr, "a", -1},
                          {"a", nullptr, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + (c.prefix ? c.prefix : "(null)"));
        EXPECT_EQ(tavo_has_prefix(c.text, c.prefix), c.result);
    }
}

}  // namespace
