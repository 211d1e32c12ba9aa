// `make-storage mkwhitelist [SOURCE]`: the rules whitelist file (version 4)
// written from its YAML source, the form rwldump prints; refused sources
// leave no file behind and the installed one as it was.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::TempDir;
using whitelist_test::v3_file;
using whitelist_test::v3_record;
using whitelist_test::v4_file;
using whitelist_test::v4_record;

// One entry for each way a list can be written: block items flush with the key, indented block
// items, flow lists with ids, an empty flow list and an empty path as key. Comments between a key
// and its items, and the document markers, must not count as entries.
TEST(CliMkwhitelist, WritesEveryListFormAsVersion4) {
    TempDir dir;
    tavo_test::write_file(dir.file("rules_whitelist.yaml"),
                          "# the site's exceptions\n"
                          "---\n"
                          "\"/var/www/w/includes/AutoLoader.php\":\n"
                          "# the autoloader includes includes/upload/\n"
                          "- 23005\n"
                          "- 30001\n"
                          "\"/var/www/a b.php\":\n"
                          "  - 7\n"
                          "\"/var/www/flow.php\": [24001, 0]\n"
                          "\"/var/www/none.php\": []\n"
                          "\"\": [4294967295]\n"
                          "...\n");
    // With no source argument the tool takes rules_whitelist.yaml from the directory it is run on,
    // and the summary names that file.
    auto r = tavo_test::run_tool(dir.path(), {"mkwhitelist"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // A script with an empty list still counts as a script: the ids add up as 2 + 1 + 2 + 0 + 1 =
    // 6 over 5 scripts.
    EXPECT_EQ(r.out, "rules_whitelist: 5 scripts, 6 rule ids, from rules_whitelist.yaml\n");
    // Records and ids are expected in source order, unsorted: 24001 stays before 0. The last id,
    // 4294967295, is the largest that fits 32 bits; the refusal table tries the next number up.
    EXPECT_EQ(tavo_test::read_file(dir.file("rules_whitelist")),
              v4_file({v4_record("/var/www/w/includes/AutoLoader.php", {23005, 30001}), v4_record("/var/www/a b.php", {7}),
                       v4_record("/var/www/flow.php", {24001, 0}), v4_record("/var/www/none.php", {}),
                       v4_record("", {4294967295u})}));
    // Comparing the whole directory also catches a working file left behind after a successful
    // run.
    EXPECT_EQ(tavo_test::dir_entries(dir.path()), (std::vector<std::string>{"rules_whitelist", "rules_whitelist.yaml"}));
}

// What rwldump prints is a source: any whitelist, version 3 too, comes back
// as the same lists.
TEST(CliMkwhitelist, RebuildsWhatRwldumpPrints) {
    TempDir dir;
    // The ids 7, 5 are out of numeric order, so a rebuild that sorted them would fail, and the
    // quotes in the last path force the dump to escape them.
    tavo_test::write_file(dir.file("old"), v3_file({v3_record("/var/www/a.php", {7, 5}), v3_record("/b.php", {}),
                                                    v3_record("", {3, 4}), v3_record("/\"quoted\".php", {9})}));
    auto dump = tavo_test::run_tool(dir.path(), {"rwldump", "old"});
    // The dump's output becomes the next source, so a failed dump has to stop the test here.
    ASSERT_EQ(dump.status, 0);
    tavo_test::write_file(dir.file("source.yaml"), dump.out);
    // Only the input name changes with the argument; the result is still written to
    // rules_whitelist.
    auto r = tavo_test::run_tool(dir.path(), {"mkwhitelist", "source.yaml"});
    ASSERT_EQ(r.status, 0) << r.err;
    // A version 3 list of no id is an empty version 4 list; the paths keep
    // their bytes through the dump's quoting.
    EXPECT_EQ(tavo_test::read_file(dir.file("rules_whitelist")),
              v4_file({v4_record("/var/www/a.php", {7, 5}), v4_record("/b.php", {}), v4_record("", {3, 4}),
                       v4_record("/\"quoted\".php", {9})}));
}

// A source of comments alone holds no mapping, yet it is accepted and a file with no records is
// written, unlike a list at top level, which is refused.
TEST(CliMkwhitelist, AnEmptySourceIsAnEmptyWhitelist) {
    TempDir dir;
    tavo_test::write_file(dir.file("rules_whitelist.yaml"), "# nothing excepted yet\n");
    auto r = tavo_test::run_tool(dir.path(), {"mkwhitelist"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tavo_test::read_file(dir.file("rules_whitelist")), v4_file({}));
}

struct Refused {
    // Used as the suffix of the generated test name, so it must be unique in the table and made of
    // letters, digits or underscores.
    const char* name;
    std::string source;
    std::string message;  // the start of standard error
};

class CliMkwhitelistRefuses : public ::testing::TestWithParam<Refused> {};

TEST_P(CliMkwhitelistRefuses, WithItsMessageAndNothingWritten) {
    const Refused& c = GetParam();
    TempDir dir;
    // The text is no whitelist; it only has to be recognisable, so that any write to the file
    // shows up.
    tavo_test::write_file(dir.file("rules_whitelist"), "installed");
    tavo_test::write_file(dir.file("rules_whitelist.yaml"), c.source);
    auto r = tavo_test::run_tool(dir.path(), {"mkwhitelist"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // Only the prefix is compared, which lets a row stop before the wording that does not matter
    // to it. An error shorter than the prefix fails the comparison.
    EXPECT_EQ(r.err.substr(0, c.message.size()), c.message) << r.err;
    EXPECT_EQ(tavo_test::read_file(dir.file("rules_whitelist")), "installed");
    EXPECT_FALSE(tavo_test::file_exists(dir.file("rules_whitelist.raw")));
}

std::string many_ids(int n) {
    std::string s = "\"/a.php\":\n";
    for (int i = 1; i <= n; ++i) s += "- " + std::to_string(i) + "\n";
    return s;
}

// Lines and columns count from 1: the quoted key, colon and space fill columns 1 to 10, so a value
// starts at column 11 and the first item inside a bracket at 12. The NUL row passes a backslash
// and a zero for YAML to unescape, so the C++ literal itself is not cut short. The unclosed quote
// fails in the YAML syntax itself, hence its different message number.
INSTANTIATE_TEST_SUITE_P(
        Sources, CliMkwhitelistRefuses,
        ::testing::Values(
                Refused{"NotAMapping", "- 23005\n", "[0420] Whitelist source rules_whitelist.yaml, line 1, column 1: "},
                Refused{"ASingleValue", "\"/a.php\": 23005\n",
                        "[0420] Whitelist source rules_whitelist.yaml, line 1, column 11: a single value where"},
                Refused{"NoValue", "\"/a.php\":\n\"/b.php\": [1]\n", "[0420] Whitelist source rules_whitelist.yaml, line 2"},
                Refused{"NestedList", "\"/a.php\": [[1]]\n", "[0420] Whitelist source rules_whitelist.yaml, line 1, column 12"},
                Refused{"NestedMapping", "\"/a.php\":\n  b: [1]\n", "[0420] Whitelist source rules_whitelist.yaml, line 2"},
                Refused{"IdNotANumber", "\"/a.php\": [all]\n",
                        "[0420] Whitelist source rules_whitelist.yaml, line 1, column 12: rule id \"all\" is not a number"},
                Refused{"IdNegative", "\"/a.php\": [-1]\n", "[0420] Whitelist source rules_whitelist.yaml, line 1, column 12: rule id \"-1\""},
                Refused{"IdBeyond32Bits", "\"/a.php\": [4294967296]\n",
                        "[0420] Whitelist source rules_whitelist.yaml, line 1, column 12: rule id \"4294967296\""},
                Refused{"MoreIdsThanARecordHolds", many_ids(256),
                        "[0420] Whitelist source rules_whitelist.yaml, line 257, column 3: more than 255 rule ids"},
                Refused{"ScriptTwice", "\"/a.php\": [1]\n\"/a.php\": [2]\n",
                        "[0420] Whitelist source rules_whitelist.yaml, line 2, column 1: script \"/a.php\" is listed twice"},
                Refused{"NulInPath", "\"/a\\0.php\": [1]\n",
                        "[0420] Whitelist source rules_whitelist.yaml, line 1, column 1: a script path holds a NUL byte"},
                Refused{"Alias", "\"/a.php\": &x [1]\n\"/b.php\": *x\n",
                        "[0420] Whitelist source rules_whitelist.yaml, line 1, column 11: anchors, aliases and tags"},
                Refused{"UnendedList", "\"/a.php\": [1\n",
                        "[0420] Whitelist source rules_whitelist.yaml, line 1, column 12: the source ends inside an entry"},
                Refused{"MalformedYaml", "\"/a.php: [1]\n", "[0204] Syntax error in rules_whitelist.yaml at line 2"}),
        [](const ::testing::TestParamInfo<Refused>& i) { return std::string(i.param.name); });

// Here the whole message is compared, and the empty directory shows that neither a source nor a
// whitelist was created.
TEST(CliMkwhitelist, AMissingSourceIsRefused) {
    TempDir dir;
    auto r = tavo_test::run_tool(dir.path(), {"mkwhitelist", "nowhere.yaml"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[0422] Failed to open the whitelist source!\n");
    EXPECT_EQ(tavo_test::dir_entries(dir.path()), std::vector<std::string>{});
}

}  // namespace
