// The mkpd command: the built tool compiles rule sources into ".rules.v2",
// the runtime's reader attaches the result, and calls judged through the
// public header pin the mapping from rules to masks.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "pd_descriptors.h"
#include "tavo_storage.h"

namespace {

using tavo_test::copy_dir_files;
using tavo_test::file_exists;
using tavo_test::read_file;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

using result_record = tavo_recognizer_result;

// Sources around one rule section: two functions, one enabled group.
std::string sources_with_rules(const std::string& rules, const std::string& fp_rules = "") {
    // The fragments are joined as plain text, so each caller must bring the right indentation.
    // fp_rules needs its own "fp_rules:" header because none is added here, while rules holds only
    // list items under the "rules:" header. That section comes last, so several rule strings can
    // be appended one after another.
    return "preffix:\n  - E: [eval]\n  - F: [fopen]\n  - S: [system]\n  - I: [include]\n" + fp_rules +
           "rules_group:\n  - group:\n      group_id: 1\n      group_name: g\n      enabled: yes\n"
           "rules:\n" +
           rules;
}

// The "target" key makes mkpd refuse this rule. Its id 7 is repeated in the expected messages, so
// the two must change together.
const char* const TARGET_RULE =
    "  - rule:\n      id: 7\n      detection: 'c:F'\n      target: fpa_negative\n      group_id: 1\n";
// Without a "target" key this rule can be carried, so it stands beside refused rules to show that
// they alone decide the outcome.
const char* const PLAIN_RULE = "  - rule:\n      id: 8\n      detection: 'c:E'\n      group_id: 1\n";

// The message code is left off and added where the text is compared. The partial build words its
// message differently ("left out of"), so that test spells out its own text.
const std::string TARGET_REFUSAL =
    "Rule 7 can't be carried by the pattern database: \"target\" resolves the call's paths against the "
    "exclude files, which the database cannot\n";

// One rule that cannot be carried fails the whole build, even when a good rule precedes it in the
// source.
TEST(CliMkpd, RefusesARuleItCannotCarryAndLeavesThePreviousDatabase) {
    TempDir dir;
    write_file(dir.file("rules.yaml"), sources_with_rules(std::string(PLAIN_RULE) + TARGET_RULE));
    // The marker text is no real database; it only lets the last checks tell an untouched file
    // from one that was truncated or rewritten.
    write_file(dir.file(".rules.v2"), "previous");
    const auto r = run_tool(dir.path(), {"mkpd"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[0252] " + TARGET_REFUSAL);
    EXPECT_EQ(read_file(dir.file(".rules.v2")), "previous");
    EXPECT_FALSE(file_exists(dir.file(".rules.v2.raw")));
}

// The refused rules 7 and 9 stand on either side of rule 8. The build must therefore go on after
// the first omission, report in source order and say nothing of the rule it keeps.
TEST(CliMkpd, PartialBuildListsEveryRuleItLeavesOut) {
    TempDir dir;
    const std::string second_target =
        "  - rule:\n      id: 9\n      detection: 'c:E'\n      target: fpa_negative_only\n      group_id: 1\n";
    // One operand has to be a std::string, since two character pointers cannot be added.
    write_file(dir.file("rules.yaml"), sources_with_rules(TARGET_RULE + std::string(PLAIN_RULE) + second_target));
    const auto r = run_tool(dir.path(), {"mkpd", "--partial"});
    // Omissions are reported on stderr but do not count as failure, so the status stays 0.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "[0253] Rule 7 left out of the pattern database: \"target\" resolves the call's paths against the "
              "exclude files, which the database cannot\n"
              "[0253] Rule 9 left out of the pattern database: \"target\" resolves the call's paths against the "
              "exclude files, which the database cannot\n");
    EXPECT_TRUE(file_exists(dir.file(".rules.v2")));
    EXPECT_FALSE(file_exists(dir.file(".rules.v2.raw")));
}

// Each case breaks one condition: a pattern with an unclosed parenthesis, two exception files
// where "/x/a.php" ends with "a.php", and a check_buf pattern opening with "(*UTF8)".
TEST(CliMkpd, NamesTheReasonOfEachRefusal) {
    const struct {
        const char* what;
        std::string rule;
        // Left empty when the case needs no false-positive section; otherwise it includes the
        // "fp_rules:" header.
        std::string fp_rules;
        std::string message;
    } cases[] = {
        {"a detection neither engine compiles",
         "  - rule:\n      id: 11\n      detection: 'r:E\\|('\n      group_id: 1\n", "",
         "[0252] Rule 11 can't be carried by the pattern database: its detection does not compile\n"},
        {"false-positive files where one ends the other",
         "  - rule:\n      id: 12\n      detection: 'c:E'\n      check_fp_list: 1, 2\n      group_id: 1\n",
         "fp_rules:\n  - fp_rule:\n      fp_id: 1\n      filename: a.php\n      detection: 'E'\n"
         "  - fp_rule:\n      fp_id: 2\n      filename: /x/a.php\n      detection: 'E'\n",
         "[0252] Rule 12 can't be carried by the pattern database: its false-positive files \"a.php\" and "
         "\"/x/a.php\" overlap\n"},
        {"an option verb that cannot be confirmed as a search",
         "  - rule:\n      id: 13\n      detection: 'c:E'\n      check_buf: 'r:(*UTF8)x'\n      group_id: 1\n", "",
         "[0252] Rule 13 can't be carried by the pattern database: \"check_buf\" starts with a PCRE option verb\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case ensures that a database found below could only come from
        // this run.
        TempDir dir;
        write_file(dir.file("rules.yaml"), sources_with_rules(c.rule, c.fp_rules));
        const auto r = run_tool(dir.path(), {"mkpd"});
        EXPECT_EQ(r.status, 255);
        // Warnings of the sources may come first; the refusal ends the output.
        ASSERT_GE(r.err.size(), c.message.size()) << r.err;
        // Only the tail is compared: with 120 bytes of output and a 90-byte message, the
        // comparison starts at byte 30. The size check before it keeps the subtraction from
        // wrapping below zero.
        EXPECT_EQ(r.err.substr(r.err.size() - c.message.size()), c.message);
        EXPECT_FALSE(file_exists(dir.file(".rules.v2")));
        EXPECT_FALSE(file_exists(dir.file(".rules.v2.raw")));
    }
}

// Sources mkbin refuses are refused by mkpd with the reader's same message.
TEST(CliMkpd, RefusesWhatMkbinRefusesTheSameWay) {
    const struct {
        const char* what;
        const char* rules_yaml;  // null: no rules source at all
    } cases[] = {
        {"no rules source", nullptr},
        {"YAML syntax error", "rules:\n  - rule: [\n"},
        {"exception id that no false-positive rule has",
         "rules_group:\n  - group:\n      group_id: 1\n      enabled: yes\n"
         "rules:\n  - rule:\n      id: 1\n      detection: 'c:E'\n      check_fp_list: 5\n      group_id: 1\n"},
        // The samples of a false-positive rule are verified on the storage
        // built, which mkbin does on the one it reads back.
        {"false-positive rule whose check_wrong sample matches its own detection",
         "preffix:\n  - E: [eval]\n  - S: [system]\n  - I: [include]\n  - F: [fopen]\n"
         "fp_rules:\n  - fp_rule:\n      fp_id: 1\n      filename: a.php\n      detection: 'E\\|'\n"
         "      check_right: 'E|F|'\n      check_wrong: 'E|S|'\n"
         "rules_group:\n  - group:\n      group_id: 1\n      enabled: yes\n"
         "rules:\n  - rule:\n      id: 1\n      detection: 'c:E'\n      level: 1\n      action: LOG\n      group_id: 1\n"},
        {"false-positive rule whose check_right sample does not match",
         "preffix:\n  - E: [eval]\n  - S: [system]\n  - I: [include]\n  - F: [fopen]\n"
         "fp_rules:\n  - fp_rule:\n      fp_id: 1\n      filename: a.php\n      detection: 'E\\|F'\n"
         "      check_right: 'E|S|'\n      check_wrong: 'S|'\n"
         "rules_group:\n  - group:\n      group_id: 1\n      enabled: yes\n"
         "rules:\n  - rule:\n      id: 1\n      detection: 'c:E'\n      level: 1\n      action: LOG\n      group_id: 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each command gets its own directory, so neither can pick up files the other has written.
        TempDir mkbin_dir, mkpd_dir;
        // For a null source both directories stay empty, which makes the missing file itself the
        // failure under test.
        if (c.rules_yaml != nullptr) {
            write_file(mkbin_dir.file("rules.yaml"), c.rules_yaml);
            write_file(mkpd_dir.file("rules.yaml"), c.rules_yaml);
        }
        const auto bin = run_tool(mkbin_dir.path(), {"mkbin"});
        const auto pd = run_tool(mkpd_dir.path(), {"mkpd"});
        // Both statuses are checked because equal stderr alone would also hold if both commands
        // succeeded silently.
        EXPECT_EQ(bin.status, 255);
        EXPECT_EQ(pd.status, 255);
        // Comparing the two outputs with each other, not with fixed text, lets the wording change
        // as long as both commands share it.
        EXPECT_EQ(pd.err, bin.err);
        EXPECT_FALSE(file_exists(mkpd_dir.file(".rules.v2")));
    }
}

// The ids 1003 and 1006 belong to rules in the examples directory, so renumbering them there
// breaks this test. Searching for fragments leaves room for other messages.
TEST(CliMkpd, ExamplesBuildWithTheirTargetRulesLeftOut) {
    TempDir dir;
    copy_dir_files(EXAMPLES_DIR, dir.path());
    const auto r = run_tool(dir.path(), {"mkpd", "--partial"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("[0253] Rule 1003 left out"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[0253] Rule 1006 left out"), std::string::npos) << r.err;
    EXPECT_TRUE(file_exists(dir.file(".rules.v2")));
}

// ---- the mapping, judged by the runtime ----

class MkpdMapping : public ::testing::Test {
protected:
    // Builds and attaches the database once for the whole suite; the tests then share it through
    // the library's process-wide state.
    static void SetUpTestSuite() {
        dir = new TempDir;
        copy_dir_files(FIXTURES_DIR "/mkpd-condition-kinds", dir->path());
        // Run without --partial, so a fixture rule that the database cannot carry fails the setup
        // instead of silently vanishing from the mapping.
        const auto r = run_tool(dir->path(), {"mkpd"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string path = dir->file(".rules.v2");
        // The paths must be set before the init call that opens them. The named string keeps both
        // pointers valid through that call.
        tavo_pd_set_v2_database_paths(path.c_str(), path.c_str());
        ASSERT_EQ(tavo_pd_database_init(), 1);
    }
    // Detaches the database before its paths are cleared and its directory object is deleted, then
    // drops the parameters and script name left by the last case.
    static void TearDownTestSuite() {
        tavo_pd_database_deinit();
        tavo_pd_set_v2_database_paths("", "");
        tavo_free_func_params_new();
        tavo_set_cur_php_fname(nullptr, nullptr, 1);
        delete dir;
    }

    static const void* descriptor(const char* name) { return tavo_test::pd_descriptor(name); }

    static TempDir* dir;
};
TempDir* MkpdMapping::dir = nullptr;

TEST_F(MkpdMapping, EveryHookedFunctionHasADescriptorWithItsLetter) {
    // Being static, the string can be used by the lambda without a capture.
    static std::string listed;
    // A static keeps its content if the test is repeated in one process, so it is emptied first.
    listed.clear();
    tavo_pd_database_func_foreach([](const char* n, const char*, int has_letter, int, const void* d) {
        char info[3];
        tavo_pd_database_make_info(d, info);
        // Entries read like "eval:E ", with "-" in place of a missing letter. The letter comes
        // from the descriptor's info, and the closing space stops a longer value from matching.
        listed += std::string(n) + ":" + (has_letter ? std::string(1, info[0]) : "-") + " ";
    });
    for (const char* f : {"eval:E ", "fopen:F ", "mail:M ", "system:S "})
        EXPECT_NE(listed.find(f), std::string::npos) << listed;
    EXPECT_EQ(tavo_get_current_db_sig(), 77);
}

// Each case sets up one call (parameters, script, text), has it judged, and compares the rule and
// the hint. Hits and near misses are paired so that a condition that is ignored shows up as a
// wrong rule id.
TEST_F(MkpdMapping, JudgesEachConditionKindAsTheRulesSay) {
    const struct {
        const char* what;
        const char* function;
        const char* text;
        std::vector<std::string> params;
        const char* script;
        // The same eval call gives rule 101 at levels 0 and 2 but nothing at 3. Group 0 asks for
        // no particular group, while 2 brings in rule 100 from a disabled one.
        int level, group_id;
        // Zero means that no detection is expected.
        int32_t rule_id;
        uint32_t action_hint;
    } cases[] = {
        {"regular expression on the call text", "eval", "E|D|", {}, "/w/index.php", 0, 0, 101, 1},
        {"level above the rule's", "eval", "E|D|", {}, "/w/index.php", 3, 0, 0, 0},
        {"level of the rule", "eval", "E|D|", {}, "/w/index.php", 2, 0, 101, 1},
        {"global exception of the script", "eval", "E|E|", {}, "/w/admin/tool.php", 0, 0, 0, 0},
        {"global exception, another script", "eval", "E|E|", {}, "/w/other.php", 0, 0, 101, 1},
        {"own exception list", "system", "S|", {"ls"}, "/w/lib/safe.php", 0, 0, 0, 0},
        {"own exception list, another script", "system", "S|", {"ls"}, "/w/a.php", 0, 0, 102, 0},
        {"disabled group asked for by id", "eval", "S|", {"rm -rf /"}, "/w/a.php", 0, 2, 100, 0},
        {"disabled group not asked for", "eval", "S|", {"rm -rf /"}, "/w/a.php", 0, 0, 0, 0},
        {"global exception in a disabled group", "eval", "S|", {"rm -rf /"}, "/w/lib/safe.php", 0, 2, 0, 0},
        {"script ending", "eval", "S|", {}, "/w/cron.php", 0, 0, 106, 0},
        {"script ending missed", "eval", "S|", {}, "/w/cron.phpx", 0, 0, 0, 0},
        {"first and second parameter", "fopen", "F|", {"/etc/passwd", "w"}, "/w/a.php", 0, 0, 103, 0},
        {"second parameter missed", "fopen", "F|", {"/etc/passwd", "r"}, "/w/a.php", 0, 0, 0, 0},
        {"second parameter absent", "fopen", "F|", {"/etc/passwd"}, "/w/a.php", 0, 0, 0, 0},
        {"parameter ending and script expression", "fopen", "F|", {"x.phtml", "r"}, "/w/upload12.php", 0, 0, 104,
         0},
        {"script expression missed", "fopen", "F|", {"x.phtml", "r"}, "/w/upload.php", 0, 0, 0, 0},
        {"mail heuristic", "mail", "M|", {"to"}, "/w/a.php", 0, 0, 105, 0},
        {"mail heuristic of another function", "fopen", "M|", {"x", "r"}, "/w/a.php", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Parameters stay in the library between calls, so those of the previous case must go
        // before new ones are added.
        tavo_free_func_params_new();
        // The order of adding gives the position: "/etc/passwd" is the first parameter and "w" the
        // second.
        for (const std::string& p : c.params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
        tavo_set_cur_php_fname(c.script, nullptr, 1);
        const void* d = descriptor(c.function);
        // A failure here ends the whole test, not just this case, so a null descriptor never
        // reaches the check.
        ASSERT_NE(d, nullptr);
        std::string text = c.text;
        result_record r;
        // Filling the record with 0xAB bytes exposes any compared field that the check leaves
        // unwritten; a zeroed record would pass as "nothing detected".
        std::memset(&r, 0xAB, sizeof r);
        tavo_pd_database_check(&r, d, text.data(), text.size(), 0,
                               c.level, c.group_id);
        // The rule id counts only when detected is set; otherwise it is taken as 0 to match the
        // table. The hint is compared in both situations, so a miss must also write 0 there.
        EXPECT_EQ(r.detected != 0 ? r.rule_id : 0, c.rule_id);
        EXPECT_EQ(r.action_hint, c.action_hint);
    }
}

}  // namespace
