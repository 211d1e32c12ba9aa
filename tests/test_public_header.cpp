// The host header is plain C: a C translation unit that includes it and
// takes every operation's address must compile cleanly as strict C.
#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"

namespace {

using tavo_test::RunResult;
using tavo_test::TempDir;
using tavo_test::write_file;

// The test writes C_UNIT to a temporary directory as host.c and has a C compiler check it once per
// language standard, passing only when the compiler succeeds without a word. Each pointer in the
// unit is initialised with an operation of the header, so a changed return or parameter type
// becomes an incompatible initialiser and stops the compile. Nothing is linked or run, so the test
// covers declarations and says nothing about definitions. This path climbs two levels from the
// fixtures directory to reach the header.
const std::string INCLUDE_DIR = std::string(FIXTURES_DIR) + "/../../shared-storage/include";

// Each operation is bound to a pointer of the exact C type, so a changed
// signature fails here as well.
const char* const C_UNIT = R"(#include "tavo_storage.h"
#include "tavo_storage.h" /* include guard */

void (*read_whitelist)(struct tavo_map*, const char*) = tavo_read_whitelist_from_file;
void (*read_whitelist2)(struct tavo_map*, const char*, int) = tavo_read_whitelist_from_file2;
void (*free_whitelist)(struct tavo_map*) = tavo_free_rules_whitelist;
void (*free_buffer)(void) = tavo_free_wl_buffer;
uint32_t (*api_version)(void) = tavo_whitelist_api_version;
const unsigned char* (*common_entry)(void) = tavo_common_whitelist_entry;

int main(void) { return 0; }
)";

// A separate compiler run is needed because this test file is itself C++, and a header can be
// valid there yet fail in C, for example through a default argument, a reference parameter or a
// struct named without its keyword. The unit lists the operations by hand. An operation newly
// added to the header goes unchecked until a pointer for it is added to C_UNIT, since nothing here
// compares the two lists. A removed or renamed operation does fail, because its initialiser then
// names something undeclared.
TEST(PublicHeader, CompilesAsStrictC) {
    // Declared outside the loop because both compiler runs read the same host.c from this
    // directory, so it has to outlive the last of them.
    TempDir dir;
    // The text goes out exactly as it stands in the raw literal, so quotes and line breaks in the
    // unit need no escaping. The one sequence the unit must not contain is a closing parenthesis
    // directly followed by a double quote, as that ends the literal early. The main function at
    // its end is never executed; the file is only parsed and type-checked.
    write_file(dir.file("host.c"), C_UNIT);
    // C99 is the lowest usable standard, since the declarations use long long and the fixed-width
    // integer types, which C90 lacks. Running it as well as C11 catches features that came later:
    // an anonymous struct member or a repeated typedef is legal in C11 but an error under c99 with
    // -pedantic-errors. The "c" names, unlike the "gnu" ones, also turn off GNU keywords such as
    // typeof.
    for (const char* standard : {"c99", "c11"}) {
        // Both rounds report from the same lines, so the trace tells which standard a failure
        // belongs to.
        SCOPED_TRACE(standard);
        // The shell picks the compiler: CC when it is set and not empty, otherwise cc. The double
        // quotes keep CC as one word, so it has to name a program alone, without options. With
        // exec the compiler replaces the shell, and its exit status is the one the test sees.
        // -Werror turns warnings into failures, and -fsyntax-only leaves no object file behind.
        // The single quotes let the include path contain spaces, but it must not contain a single
        // quote itself.
        const std::string command = "exec \"${CC:-cc}\" -std=" + std::string(standard) +
                                    " -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I'" + INCLUDE_DIR +
                                    "' host.c";
        // The command names host.c without a directory, so it relies on being run inside the
        // temporary directory. For that reason the include path has to hold from there too, which
        // an absolute FIXTURES_DIR ensures. Going through /bin/sh is what makes the CC fallback
        // work, as that expansion is shell syntax.
        const RunResult r = tavo_test::run_program("/bin/sh", {"-c", command}, dir.path());
        // A shell answers 127 when it cannot find the command, so a machine without a C compiler
        // skips the test instead of failing it. The check has to come before the expectations
        // below, which would otherwise report 127 as a broken header. The skip returns from the
        // whole test, so the second standard is not tried either, and the shell's own message is
        // kept as the reason.
        if (r.status == 127) GTEST_SKIP() << "no C compiler: " << r.err;
        // The compiler's messages are attached to the failure, because the status alone would not
        // tell which declaration was refused. EXPECT lets the loop go on, so a failure under c99
        // still leaves c11 to be tried, and the two results together show whether the problem
        // depends on the standard.
        EXPECT_EQ(r.status, 0) << r.err;
        // A zero status is not enough: a compiler can print a remark that -Werror does not turn
        // into an error, for instance about an option it ignores. Comparing with the empty text
        // makes such output fail the test as well.
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
