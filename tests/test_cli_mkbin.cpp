// The command dispatch and the mkbin command, run through the built tool.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_support.h"

namespace {

// The result is compared byte for byte, so spelling, tabs, the seven spaces before the last
// description and the missing final newline all matter.
std::string usage(const std::string& n) {
    return "Usage:\n  " + n + " mkbin\n\tcreate .rules file from sources\n  " + n +
           " mkdump binfile dumpfile\n\tcreate dump for mmap from the preivous step .rules file\n  " + n +
           " qtest dumpfile\n\tdumpfile quicktest\n  " + n +
           " test dumpfile\n\tdumpfile more thourough integrity test\n  " + n +
           " rwldump rules_whitelist_file\n\tdump rules whitelist file (v3, v4) content as yaml\n  " + n +
           " mksbins rulesfile\n       create per script rules files";
}

TEST(CliUsage, PrintsUsageWithBaseNameAndStatusZero) {
    // Covers no command, unknown words, near misses of mkbin in case or length, and known commands
    // with too few file arguments.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"build"},
        {"MKBIN"},
        {"mkbinx"},
        {"mkbi"},
        {""},
        {"mkdump", "only-one-file"},
        {"qtest"},
        {"test"},
        {"rwldump"},
        {"mksbins"},
        {"Test", "dumpfile"},
    };
    // One directory serves all the runs, so the file checks after the loop cover every case.
    tavo_test::TempDir dir;
    for (const auto& args : cases) {
        std::string joined;
        // Brackets keep an empty argument visible in the trace: {""} gives "[]", while {} gives
        // nothing.
        for (const auto& a : args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        auto r = tavo_test::run_tool(dir.path(), args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage("make-storage"));
        EXPECT_EQ(r.err, "");
    }
    // Nothing was built by any of them.
    EXPECT_FALSE(tavo_test::file_exists(dir.file(".rules")));
    // Checked separately, so a raw file left without a .rules file also fails the test.
    EXPECT_FALSE(tavo_test::file_exists(dir.file(".rules.raw")));
}

}  // namespace
