// The runtime as a host sees it: the shared library exports exactly the
// operations that tavo_storage.h declares TAVO_API, under the SONAME its
// version names, and a C program built against the installed header and
// library alone links every one of them and runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "tavo_storage.h"

namespace {

using tavo_test::RunResult;
using tavo_test::TempDir;

// Both tests that need the list of operations parse this copy of the header; the C program below
// is compiled against the installed copy instead.
const std::string HEADER = std::string(TAVO_PUBLIC_INCLUDE_DIR) + "/tavo_storage.h";

std::string join(const std::set<std::string>& names) {
    std::string s;
    for (const auto& n : names) s += "  " + n + "\n";
    return s;
}

// Runs a shell command line in dir.
RunResult shell(const std::string& command, const std::string& dir) {
    // Callers that start their command with exec let the tool replace the shell, so the status in
    // the result is the tool's own. They put paths in single quotes, so a path must not hold one.
    return tavo_test::run_program("/bin/sh", {"-c", command}, dir);
}

// The header's text without comments and preprocessor lines, so that only
// declarations remain.
std::string declarations_only(const std::string& text) {
    std::string code;
    for (std::size_t i = 0; i < text.size();) {
        if (text.compare(i, 2, "/*") == 0) {
            const std::size_t end = text.find("*/", i + 2);
            i = end == std::string::npos ? text.size() : end + 2;
            // The space keeps the words on either side of the comment apart. Newlines inside it
            // vanish, so a directive goes on past a multi-line comment, as it does in C.
            code += ' ';
        } else if (text.compare(i, 2, "//") == 0) {
            // The newline itself is left for the next round to copy; without it the following
            // declaration would join this line, and be dropped with it if this is a directive.
            i = text.find('\n', i);
            if (i == std::string::npos) i = text.size();
        } else {
            code += text[i++];
        }
    }
    std::istringstream lines(code);
    std::string out;
    std::string line;
    bool continued = false;
    while (std::getline(lines, line)) {
        const std::size_t first = line.find_first_not_of(" \t");
        // This reads the value of continued left by the previous line, so it must come before the
        // update below. A backslash counts only at the end of a directive line, which is how a
        // whole multi-line macro body is dropped.
        const bool directive = continued || (first != std::string::npos && line[first] == '#');
        continued = directive && !line.empty() && line.back() == '\\';
        if (!directive) out += line + "\n";
    }
    return out;
}

// The cast matters because isalnum is undefined for negative values, which a plain char above 127
// can have.
bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The name each TAVO_API declaration introduces: the identifier before its
// parameter list, or before the end of a data declaration.
std::set<std::string> declared_operations(const std::string& text) {
    const std::string code = declarations_only(text);
    std::set<std::string> names;
    const std::string marker = "TAVO_API";
    for (std::size_t at = code.find(marker); at != std::string::npos; at = code.find(marker, at + 1)) {
        // Only the whole word counts, so TAVO_API_LIKE and TAVO_APIX are passed over. When the
        // marker ends the text, the index equals the size and reads the terminating null, which is
        // no name character.
        if ((at > 0 && is_name_char(code[at - 1])) || is_name_char(code[at + marker.size()])) continue;
        // In "TAVO_API extern const int tavo_table[4];" the stop is the "[", and walking back from
        // there over name characters yields tavo_table.
        const std::size_t stop = code.find_first_of("(;[=", at);
        if (stop == std::string::npos) break;
        // Blanks between the name and the stop are skipped first, as in "tavo_split_over_lines (".
        // Neither backward walk goes past the marker.
        std::size_t end = stop;
        while (end > at && std::isspace(static_cast<unsigned char>(code[end - 1]))) --end;
        std::size_t begin = end;
        while (begin > at && is_name_char(code[begin - 1])) --begin;
        names.insert(code.substr(begin, end - begin));
    }
    return names;
}

// Names of the library's defined dynamic symbols.
std::set<std::string> exported_symbols(const std::string& library) {
    TempDir dir;
    const RunResult r = shell("exec \"" TAVO_NM "\" -D --defined-only --format=posix '" + library + "'", dir.path());
    // EXPECT is used because ASSERT needs a function returning void. After a failure the caller
    // still gets whatever names were printed, perhaps none.
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> names;
    // The posix format puts the symbol's name first on its line, so the first word is kept and the
    // remainder read only to be discarded.
    std::istringstream lines(r.out);
    std::string name;
    std::string rest;
    while (lines >> name && std::getline(lines, rest)) names.insert(name);
    return names;
}

TEST(HeaderDeclarations, ParserFindsEveryFormOfDeclaration) {
    const std::string header = R"(/* TAVO_API in a comment names nothing */
#define TAVO_API __attribute__((visibility("default")))
#define TAVO_API_LIKE(x) \
    TAVO_API int tavo_in_a_macro(void);
// TAVO_API void tavo_commented_out(void);
TAVO_API int tavo_plain(void);
TAVO_API const char*
tavo_split_over_lines (const char* a,
                       int b);
TAVO_API struct tavo_map* tavo_returns_pointer(void);
TAVO_API extern const int tavo_table[4];
TAVO_APIX void tavo_other_macro(void);
)";
    EXPECT_EQ(declared_operations(header),
              (std::set<std::string>{"tavo_plain", "tavo_split_over_lines", "tavo_returns_pointer", "tavo_table"}));
}

TEST(SharedLibrary, ExportsExactlyTheHeaderOperations) {
    const std::set<std::string> declared = declared_operations(tavo_test::read_file(HEADER));
    // One operation known to be in the header guards against a parse that finds nothing: two empty
    // sets would otherwise compare as equal.
    ASSERT_TRUE(declared.count("tavo_set_install_root")) << "header parsed to:\n" << join(declared);

    const std::set<std::string> exported = exported_symbols(TAVO_SHARED_LIBRARY);
    std::set<std::string> undeclared;
    std::set<std::string> missing;
    // set_difference needs sorted ranges, which std::set provides. Taking it in both directions
    // tells a stray export from a missing one in the failure message.
    std::set_difference(exported.begin(), exported.end(), declared.begin(), declared.end(),
                        std::inserter(undeclared, undeclared.end()));
    std::set_difference(declared.begin(), declared.end(), exported.begin(), exported.end(),
                        std::inserter(missing, missing.end()));
    EXPECT_TRUE(undeclared.empty()) << "exported but not declared TAVO_API:\n" << join(undeclared);
    EXPECT_TRUE(missing.empty()) << "declared TAVO_API but not exported:\n" << join(missing);
}

TEST(SharedLibrary, SonameCarriesTheMajorVersion) {
    TempDir dir;
    const RunResult r = shell("exec \"" TAVO_OBJDUMP "\" -p '" TAVO_SHARED_LIBRARY "'", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = "libtavo-storage.so." + std::to_string(TAVO_STORAGE_VERSION_MAJOR);
    std::istringstream lines(r.out);
    std::string key;
    // Stays empty if the dump has no SONAME entry, and the comparison then fails. Otherwise it
    // takes the word that follows the key.
    std::string soname;
    while (lines >> key)
        if (key == "SONAME") lines >> soname;
    EXPECT_EQ(soname, expected);
}

// A host program: every operation of the header taken by name (so that each
// must be exported by the library), then a few calls whose results it
// prints. argv[1] is a directory of its own, argv[2] a whitelist file in it.
std::string host_program(const std::set<std::string>& operations) {
    std::string table;
    // Signatures differ, so each name is cast to one common function pointer type. This suits
    // functions only: a data declaration, which the parser would also pick up, does not compile
    // here.
    for (const auto& op : operations) table += "    (void (*)(void))" + op + ",\n";
    // The static table refers to each operation, so a single unresolved name fails the link. The
    // starting root is copied before any set call, to be compared once NULL has restored the
    // default. The flush comes before the read whose listing is expected in the middle of the
    // output, so the earlier lines stay ahead of it even if the listing bypasses this program's
    // buffer.
    return R"(#include <stdio.h>
#include <string.h>
#include <tavo_storage.h>

#if TAVO_STORAGE_VERSION != TAVO_STORAGE_VERSION_MAJOR * 10000 + TAVO_STORAGE_VERSION_MINOR * 100 + TAVO_STORAGE_VERSION_PATCH
#error "inconsistent version macros"
#endif

void (*const operations[])(void) = {
)" + table + R"(};

static int all_zero(const struct tavo_map* m) {
    static const struct tavo_map zero;
    return memcmp(m, &zero, sizeof zero) == 0;
}

int main(int argc, char** argv) {
    char missing[4096];
    char initial_root[4096];
    struct tavo_map m;
    if (argc != 3) return 2;
    printf("operations %u\n", (unsigned)(sizeof operations / sizeof operations[0]));

    snprintf(initial_root, sizeof initial_root, "%s", tavo_get_install_root());
    printf("relative root %d\n", tavo_set_install_root("relative/root"));
    printf("own root %d\n", tavo_set_install_root(argv[1]));
    printf("root is own %d\n", strncmp(tavo_get_install_root(), argv[1], strlen(argv[1])) == 0);
    printf("default root %d\n", tavo_set_install_root(NULL));
    printf("root is initial %d\n", strcmp(tavo_get_install_root(), initial_root) == 0);

    memset(&m, 0, sizeof m);
    snprintf(missing, sizeof missing, "%s/missing_rules_whitelist", argv[1]);
    tavo_read_whitelist_from_file(&m, missing);
    printf("missing file: empty %d, version %u, common %d\n", all_zero(&m),
           (unsigned)tavo_whitelist_api_version(), tavo_common_whitelist_entry() != NULL);

    fflush(stdout);
    tavo_read_whitelist_from_file2(&m, argv[2], 1);
    printf("file: empty %d, version %u, common %d\n", all_zero(&m),
           (unsigned)tavo_whitelist_api_version(), tavo_common_whitelist_entry() != NULL);
    tavo_free_rules_whitelist(&m);
    printf("released: empty %d, common %d\n", all_zero(&m), tavo_common_whitelist_entry() != NULL);
    tavo_free_wl_buffer();
    return 0;
}
)";
}

std::string u32le(uint32_t v) {
    // Built from a list of characters, the string keeps its zero bytes: 9 becomes 09 00 00 00.
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

TEST(SharedLibrary, CProgramLinksTheInstalledHeaderAndLibraryAlone) {
    TempDir dir;
    const std::string prefix = dir.file("prefix");
    // The library and its development files: the header and the .so link.
    std::string install_command;
    // Each install step ends in "&&", so the first failure stops the chain and gives its status;
    // the final "true" completes the command.
    for (const char* component : {"runtime", "dev"})
        install_command += std::string("\"" TAVO_CMAKE_COMMAND "\" --install '" TAVO_BUILD_DIR "' --component ") +
                           component + " --prefix '" + prefix + "' && ";
    const RunResult install = shell(install_command + "true", dir.path());
    ASSERT_EQ(install.status, 0) << install.out << install.err;

    const std::set<std::string> operations = declared_operations(tavo_test::read_file(HEADER));
    tavo_test::write_file(dir.file("host.c"), host_program(operations));
    const std::string libdir = prefix + "/" TAVO_INSTALL_LIBDIR;
    // The strict flags make the build fail if the header draws a warning in C11. The rpath lets
    // the program find the library under the temporary prefix at run time.
    const RunResult build = shell("exec \"" TAVO_HOST_CC "\" -std=c11 -pedantic-errors -Wall -Wextra -Werror " TAVO_HOST_C_FLAGS
                                  " -I'" + prefix + "/" TAVO_INSTALL_INCLUDEDIR "' host.c -o host -L'" + libdir +
                                  "' -ltavo-storage -Wl,-rpath,'" + libdir + "'",
                                  dir.path());
    ASSERT_EQ(build.status, 0) << build.err;

    // A version 4 whitelist: the common list {5} and "/a.php" with {7, 9};
    // each record is its path's size, the path, the count and the ids.
    const std::string common = std::string("\x01\x00\x00\x01", 4) + u32le(5);
    // The size counts the terminating null, so "/a.php" has 7. The explicit length of 10 (2 for
    // the size, 7 for the path, 1 for the count) is needed because the literal holds zero bytes.
    const std::string one = std::string("\x07\x00/a.php\x00\x02", 10) + u32le(7) + u32le(9);
    // The version comes first, then the common record: 4 + 8 + 18 bytes, 30 in all.
    tavo_test::write_file(dir.file("rules_whitelist"), u32le(4) + common + one);

    const RunResult run = tavo_test::run_program(dir.file("host"), {dir.path(), dir.file("rules_whitelist")}, dir.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string head = "operations " + std::to_string(operations.size()) +
                             "\n"
                             "relative root -1\n"
                             "own root 0\n"
                             "root is own 1\n"
                             "default root 0\n"
                             "root is initial 1\n"
                             "missing file: empty 1, version 3, common 0\n"
                             "---\n"
                             "# API_VER: 4\n"
                             "\"\":\n";
    // Only the start and end of the output are compared exactly; the listing between them is
    // searched for the path and its ids.
    EXPECT_EQ(run.out.substr(0, head.size()), head);
    EXPECT_NE(run.out.find("\"/a.php\":\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("- 7\n- 9\n...\n"), std::string::npos) << run.out;
    const std::string end =
        "file: empty 0, version 4, common 1\n"
        "released: empty 1, common 0\n";
    // Without this check a shorter output would make the subtraction below wrap around, and substr
    // would throw.
    ASSERT_GE(run.out.size(), end.size());
    EXPECT_EQ(run.out.substr(run.out.size() - end.size()), end);
}

}  // namespace
