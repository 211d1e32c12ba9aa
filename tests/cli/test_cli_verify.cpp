// The build verification as the commands run it: mkbin verifies the file it
// read back before it replaces ".rules", and test verifies a mapped dump
// against the sources of the directory it runs in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_support.h"
#include "global_data.h"
#include "map.h"
#include "region_allocator.h"
#include "rules_file.h"

namespace {

using tavo_test::copy_dir_files;
using tavo_test::file_exists;
using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

std::string fixture(const char* name) { return std::string(FIXTURES_DIR) + "/" + name; }

// The params dump of the verification, in the order of the params map of the
// rules file that mkbin read back and left under its ".raw" name.
std::string params_dump_of(const std::string& raw_file) {
    void* storage = brp_restore_dump(raw_file.c_str(), TAVO_RULES_FILE_KEY);
    EXPECT_NE(storage, nullptr);
    if (storage == nullptr) return "";
    auto* g = static_cast<global_data*>(brp_get_pointer_with_number(storage, 0));
    std::string out;
    const map_base* params = &reinterpret_cast<const map*>(g->params)->base;
    map_iter it = map_iter_();
    while (const char* key = map_next_(params, &it))
        out += "Array --" + std::string(key) + "-- --> --" + static_cast<const char*>(map_value_(&it)) + "--\n";
    std::free(storage);
    return out;
}

TEST(CliVerify, GoodSourcesBuildDumpAndTest) {
    TempDir dir;
    copy_dir_files(fixture("verify-good-sources"), dir.path());

    RunResult r = run_tool(dir.path(), {"mkbin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file_exists(dir.file(".rules")));
    EXPECT_FALSE(file_exists(dir.file(".rules.raw")));

    r = run_tool(dir.path(), {"mkdump", ".rules", ".rulesdump"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Create .rulesdump [.rulesdump.tmp] file... done\n");

    r = run_tool(dir.path(), {"test", ".rulesdump"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "integrity test mmap .rulesdump file... success\n");
    EXPECT_EQ(r.err, "");

    // A dump has no area to look sections up in: a changed section of the
    // rules source goes unnoticed, a changed list file does not.
    std::string rules = read_file(dir.file("rules.yaml"));
    rules.replace(rules.find("signs: 42"), 9, "signs: 43");
    write_file(dir.file("rules.yaml"), rules);
    r = run_tool(dir.path(), {"test", ".rulesdump"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "integrity test mmap .rulesdump file... success\n");
    EXPECT_EQ(r.err, "");

    write_file(dir.file("black_urls_list"), read_file(dir.file("black_urls_list")) + "new.example\n");
    r = run_tool(dir.path(), {"test", ".rulesdump"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "integrity test mmap .rulesdump file... ");
    EXPECT_EQ(r.err, "[0132] Something wrong on finding of new.example, filename: 'black_urls_list'\n");

    // Elsewhere, without any source: the absent lists pass and the rule walk
    // cannot open the rules source.
    TempDir empty;
    const std::string dump = dir.file(".rulesdump");
    r = run_tool(empty.path(), {"test", dump});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "integrity test mmap " + dump + " file... ");
    EXPECT_EQ(r.err, "[0029] Failed to open file!\n");

    // The quick test reads no source.
    r = run_tool(empty.path(), {"qtest", dump});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "quick test mmap " + dump + " file... success\n");
    EXPECT_EQ(r.err, "");
}

// Sources that build but do not survive the verification: mkbin ends with
// the verification's message and leaves the previous ".rules" in place.
TEST(CliVerify, FailedVerificationKeepsPreviousRules) {
    const struct {
        const char* sources;
        const char* message;
        // The params dump that follows the message, in any order; empty
        // when nothing is dumped.
        std::vector<std::string> dumped;
        // What the readers tell before the build's own word.
        std::string told = "";
    } cases[] = {
        {"verify-fp-right-unmatched",
         "[0105] Something wrong with yaml generator check. Can't find info for S\\|:        F|S|\n", {}},
        {"verify-fp-wrong-matches",
         "[0108] Something wrong with yaml generator check. Can't find info for (wrong) S\\|:        S|F|\n", {}},
        {"verify-fp-right-before-detection",
         "[0104] Something wrong with yaml generator check. Can't find info for a.php:      S|\n", {}},
        // The first listing of system wins in the build; the second letter
        // then differs.
        {"verify-preffix-two-letters",
         "[0141] Something wrong in STRING PREPARE\n",
         {"Array --system-- --> --Ss0--\n", "Array --include-- --> --Is0--\n", "Array --fopen-- --> --Fs0--\n"},
         "rules.yaml:5:9: error: function \"system\" is listed under the letters S and X (first at line 2, column 9): "
         "a function has one letter; the build stops with [0141]\n"},
        {"verify-preffix-without-fopen",
         "[0147] Something wrong in STRING PREPARE_file\n",
         {"Array --system-- --> --Ss0--\n", "Array --include-- --> --Is0--\n", "Array --eval-- --> --Es0--\n"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sources);
        TempDir dir;
        copy_dir_files(fixture(c.sources), dir.path());
        write_file(dir.file(".rules"), "previous rules");

        const RunResult r = run_tool(dir.path(), {"mkbin"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        ASSERT_TRUE(file_exists(dir.file(".rules.raw")));
        const std::string dump = params_dump_of(dir.file(".rules.raw"));
        // These sources hold no rule, which the build tells first.
        const std::string no_rules = "rules.yaml: warning: there is no \"rules\" section: the storage has no rules\n";
        if (c.dumped.empty()) {
            EXPECT_EQ(r.err, c.told + no_rules + c.message);
        } else {
            EXPECT_EQ(r.err, c.told + no_rules + c.message + dump);
            for (const auto& line : c.dumped) EXPECT_NE(dump.find(line), std::string::npos) << line;
            EXPECT_EQ(static_cast<std::size_t>(std::count(dump.begin(), dump.end(), '\n')), c.dumped.size());
        }
        EXPECT_EQ(read_file(dir.file(".rules")), "previous rules");
    }
}

}  // namespace
