// The replay command: a trace of hooked calls driven through the runtime
// over rules the tool builds, with expectations that hold or fail, the
// explanation of each rule tried, the rule timings, and the refusals of a
// bad trace or of a root with nothing to attach.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"
#include "pattern_db_writer.h"

namespace {

using tavo_test::read_file;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

const std::string fixtures = FIXTURES_DIR;

// Rules 21 (E after D, eval only), 22 (S with wget in an argument) and 23
// (F from fopen, level 2), all in one enabled group; a false-positive entry
// spares E after D in lib/zip.php.
class Replay : public ::testing::Test {
protected:
    void SetUp() override {
        write_file(dir.file("rules.yaml"), read_file(fixtures + "/replay-three-rules/rules.yaml"));
        ASSERT_EQ(run_tool(dir.path(), {"mkbin"}).status, 0);
        // An install root: the runtime reads a rules file under the lock
        // file's lock and ignores one that other users can write.
        ASSERT_EQ(chmod(dir.file(".rules").c_str(), 0644), 0);
        write_file(dir.file(".tavo-lock"), "");
    }
    tavo_test::RunResult replay(const std::string& trace, std::vector<std::string> options = {}) {
        write_file(dir.file("t.yaml"), trace);
        std::vector<std::string> args = {"replay"};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back("t.yaml");
        return run_tool(dir.path(), args);
    }
    std::string attached() const { return "attached: " + dir.path() + "/.rules (rules file)\n"; }
    TempDir dir;
};

const char* const DECODED_EVAL =
    "requests:\n"
    "  - script: /srv/site/index.php\n"
    "    calls:\n"
    "      - function: base64_decode\n"
    "        args: [ZXZhbA==]\n"
    "        expect: none\n"
    "      - function: eval\n"
    "        args: [\"$x\"]\n"
    "        expect: {rule: 21, action_hint: 1, kind: common}\n";

TEST_F(Replay, ExpectationsThatHoldExitZero) {
    const auto r = replay(DECODED_EVAL);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, attached() +
                         "t.yaml:4: base64_decode: nothing\n"
                         "t.yaml:7: eval: rule 21, common, action hint 1, \"eval of decoded data\"\n"
                         "2 calls, 1 detections, 0 expectations failed\n");
}

TEST_F(Replay, FailedExpectationsAreNamedCountedAndExitOne) {
    const auto r = replay(
        "level: 2\n"  // rule 21 is of level 1: skipped
        "requests:\n"
        "  - script: /srv/site/index.php\n"
        "    calls:\n"
        "      - function: base64_decode\n"
        "      - function: eval\n"
        "        expect: 21\n"
        "      - function: fopen\n"
        "        args: [/etc/hosts, r]\n"
        "        expect: {rule: 23, action_hint: 1}\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, attached() +
                         "t.yaml:5: base64_decode: nothing\n"
                         "t.yaml:6: eval: nothing\n"
                         "t.yaml:6: expectation failed: expected rule 21\n"
                         "t.yaml:8: fopen: rule 23, common, action hint 0, \"file opened\"\n"
                         "t.yaml:8: expectation failed: expected rule 23, action hint 1\n"
                         "3 calls, 1 detections, 2 expectations failed\n");
}

// For each call the rules tried and the test that ended each one.
TEST_F(Replay, ExplainNamesTheTestEachRuleFailedAt) {
    const auto r = replay(
        "requests:\n"
        "  - script: /srv/site/lib/zip.php\n"
        "    calls:\n"
        "      - function: base64_decode\n"
        "      - function: eval\n"          // spared by the false positive
        "      - function: system\n"        // no wget in its argument
        "        args: [ls -la]\n"
        "      - function: file_put_contents\n"  // F, but not fopen
        "        args: [/tmp/x, y]\n",
        {"--explain"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, attached() +
                         "t.yaml:4: base64_decode: nothing\n"
                         "  rule 21: failed at detection\n"
                         "  rule 22: failed at detection\n"
                         "  rule 23: failed at detection\n"
                         "t.yaml:5: eval: nothing\n"
                         "  rule 21: failed at false-positive exception\n"
                         "  rule 22: failed at detection\n"
                         "  rule 23: failed at detection\n"
                         "t.yaml:6: system: nothing\n"
                         "  rule 21: failed at detection\n"
                         "  rule 22: failed at precheck check_buf\n"
                         "  rule 23: failed at detection\n"
                         "t.yaml:8: file_put_contents: nothing\n"
                         "  rule 21: failed at detection\n"
                         "  rule 22: failed at detection\n"
                         "  rule 23: failed at precheck funcname\n"
                         "4 calls, 0 detections, 0 expectations failed\n");
}

TEST_F(Replay, StatsListTheRulesThatRan) {
    const auto r = replay(DECODED_EVAL, {"--stats"});
    EXPECT_EQ(r.status, 0);
    const std::size_t head = r.out.find("rule time, slowest first:\n");
    ASSERT_NE(head, std::string::npos) << r.out;
    // Every rule tried has a line; rule 21 ran on both calls.
    for (const char* id : {"  rule 21: ", "  rule 22: ", "  rule 23: "})
        EXPECT_NE(r.out.find(id, head), std::string::npos) << id << "\n" << r.out;
}

// The trace's whitelist is the one the checks consult: rule 21 whitelisted
// for the script stays quiet there, and --explain says why.
TEST_F(Replay, TheTracesWhitelistSparesItsRules) {
    // Version 4: one record, path size (2), path, rule count (1), ids (4 each).
    const std::string script = "/srv/site/index.php";
    std::string wl("\x04\x00\x00\x00", 4);
    wl += static_cast<char>(script.size());
    wl += '\0';
    wl += script;
    wl += std::string("\x01\x15\x00\x00\x00", 5);
    write_file(dir.file("site.whitelist"), wl);
    const auto r = replay(std::string("whitelist: site.whitelist\n") + DECODED_EVAL, {"--explain"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("t.yaml:8: eval: nothing\n  rule 21: failed at whitelist\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("t.yaml:8: expectation failed: expected rule 21, action hint 1, common\n"),
              std::string::npos)
        << r.out;
}

// What the registry cannot hold is said, and the rest of the call still runs.
TEST_F(Replay, ArgumentsTheRegistryCutAreReported) {
    std::string args;
    for (int i = 0; i < 12; ++i) args += std::string(i ? ", " : "") + "a" + std::to_string(i);
    const auto r = replay("requests:\n"
                          "  - script: /srv/site/index.php\n"
                          "    calls:\n"
                          "      - function: system\n"
                          "        args: [" + args + "]\n"
                          "      - function: system\n"
                          "        args: [" + std::string(2000, 'w') + "]\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, attached() +
                         "t.yaml:4: note: arguments 11 to 12 are dropped: the registry holds 10\n"
                         "t.yaml:4: system: nothing\n"
                         "t.yaml:6: note: argument 1 is cut to 1023 of its 2000 bytes\n"
                         "t.yaml:6: system: nothing\n"
                         "2 calls, 0 detections, 0 expectations failed\n");
}

TEST_F(Replay, ARulesFileCanBeForced) {
    ASSERT_EQ(std::rename(dir.file(".rules").c_str(), dir.file("other.rules").c_str()), 0);
    write_file(dir.file("t.yaml"), DECODED_EVAL);
    const auto again = run_tool(dir.path(), {"replay", "--rules-file", "other.rules", "t.yaml"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out.substr(0, again.out.find('\n') + 1), "attached: " + dir.path() + "/other.rules (rules file)\n");
}

// Bad input: one numbered message naming the file, and where in it.
TEST_F(Replay, BadTracesAreRefusedWithTheirPlace) {
    const struct {
        const char* what;
        std::string trace;
        std::string err;
    } cases[] = {
        {"syntax error", "requests:\n  - script: [a\n",
         "[0242] Syntax error in t.yaml at line 3, column 1: did not find expected ',' or ']'\n"},
        {"unknown call key", "requests:\n  - script: /a.php\n    calls:\n      - function: eval\n        expct: none\n",
         "[0241] t.yaml:5:9: unknown key \"expct\" (known: function, args, script, expect)\n"},
        {"unknown top key", "request:\n  - script: /a.php\n",
         "[0241] t.yaml:1:1: unknown key \"request\" (known: level, group, log_mode, application, whitelist, "
         "requests)\n"},
        {"number expected", "level: high\nrequests: []\n", "[0241] t.yaml:1:8: level: a number\n"},
        {"bad expectation", "requests:\n  - calls:\n      - function: eval\n        expect: {kind: loud}\n",
         "[0241] t.yaml:4:24: kind: common, internal or log\n"},
        {"call without function", "requests:\n  - calls:\n      - args: [x]\n",
         "[0241] t.yaml:3:9: a call names its function\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = replay(c.trace);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// One trace, both engines: the rules storage built from the fixture and a
// pattern database that holds the same rule 21 (E after D on eval).
TEST(ReplayEngines, BothEnginesGiveTheSameVerdictsOnOneTrace) {
    TempDir storage_root, pd_root;
    write_file(storage_root.file("rules.yaml"), read_file(fixtures + "/replay-three-rules/rules.yaml"));
    ASSERT_EQ(run_tool(storage_root.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(run_tool(storage_root.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);

    pd_description d;
    d.words = 1;
    d.groups = {pd_group{.id = 1}};
    pd_function& eval = d.functions.emplace_back();
    eval.name = "eval";
    eval.letter = 'E';
    eval.flags = PD_FLAG_CALL_TEXT;
    eval.call_text = {pd_pattern{"^E\\|D\\|", 0, 20, "", 0}};
    eval.rules.push_back({.id = 21, .action = 1, .level = 1, .group = 0, .description = "eval of decoded data",
                          .mask_bits = {20}});
    pd_function& decode = d.functions.emplace_back();
    decode.name = "base64_decode";
    decode.letter = 'D';
    std::string error;
    ASSERT_TRUE(write_pattern_database(d, pd_root.file(".rules.v2"), &error)) << error;

    const std::string trace = "requests:\n"
                              "  - script: /srv/site/index.php\n"
                              "    calls:\n"
                              "      - function: eval\n"
                              "        expect: none\n"
                              "      - function: base64_decode\n"
                              "        expect: none\n"
                              "      - function: eval\n"
                              "        expect: 21\n";
    for (const TempDir* root : {&storage_root, &pd_root}) {
        write_file(root->file("t.yaml"), trace);
        const auto r = run_tool(root->path(), {"replay", "t.yaml"});
        SCOPED_TRACE(root->path());
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        const std::string form = root == &pd_root ? "/.rules.v2 (pattern database)" : "/.rulesdump (mapped dump)";
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "attached: " + root->path() + form + "\n");
        EXPECT_NE(r.out.find("t.yaml:8: eval: rule 21, common, "), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("3 calls, 1 detections, 0 expectations failed\n"), std::string::npos) << r.out;
    }
}

// The evaluated-code condition, in both forms built from one source: a rule
// with it fires only while the current script is code PHP compiled from a
// string, whose name keeps the evaluating file for the script conditions.
TEST(ReplayEngines, EvaluatedCodeRulesFireOnlyForEvaluatedCode) {
    TempDir storage_root, pd_root;
    for (const TempDir* root : {&storage_root, &pd_root})
        write_file(root->file("rules.yaml"), read_file(fixtures + "/evaluated-code-rule/rules.yaml"));
    ASSERT_EQ(run_tool(storage_root.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(chmod(storage_root.file(".rules").c_str(), 0644), 0);
    write_file(storage_root.file(".tavo-lock"), "");
    const auto built = run_tool(pd_root.path(), {"mkpd"});
    ASSERT_EQ(built.status, 0) << built.err;
    const auto shown = run_tool(storage_root.path(), {"show", ".rules"});
    EXPECT_NE(shown.out.find("evaluated_code: 1"), std::string::npos) << shown.out;

    const std::string trace = "requests:\n"
                              "  - script: /srv/site/admin/tool.php\n"
                              "    calls:\n"
                              "      - function: system\n"
                              "        expect: none\n"
                              "      - function: system\n"
                              "        script: \"/srv/site/admin/tool.php(3) : eval()'d code\"\n"
                              "        expect: 31\n"
                              "      - function: mail\n"
                              "        script: \"/srv/site/admin/tool.php(3) : eval()'d code\"\n"
                              "        expect: 32\n"
                              "      - function: mail\n"
                              "        script: \"/srv/site/index.php(9) : runtime-created function\"\n"
                              "        expect: 33\n"
                              "      - function: system\n"
                              "        script: /srv/site/admin/tool.php\n"
                              "        expect: none\n";
    for (const TempDir* root : {&storage_root, &pd_root}) {
        SCOPED_TRACE(root->path());
        write_file(root->file("t.yaml"), trace);
        const auto r = run_tool(root->path(), {"replay", "t.yaml"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("5 calls, 3 detections, 0 expectations failed\n"), std::string::npos) << r.out;
    }
}

// A root without rules, and one whose only rules file other users can write.
TEST(ReplayRoot, NothingToAttachSaysWhatItLookedFor) {
    TempDir dir;
    write_file(dir.file("t.yaml"), DECODED_EVAL);
    auto r = run_tool(dir.path(), {"replay", "t.yaml"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    const std::string looked = "[0245] Nothing to attach in " + dir.path() +
                               "/: looked for sigs/PA_RULES_VERSION/.rules.v2, .rules.v2, "
                               "sigs/PA_RULES_VERSION/.rulesdump, sigs/PA_RULES_VERSION/.rules, .rulesdump and "
                               ".rules\n";
    EXPECT_EQ(r.err, looked);

    write_file(dir.file("rules.yaml"), read_file(fixtures + "/replay-three-rules/rules.yaml"));
    ASSERT_EQ(run_tool(dir.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(chmod(dir.file(".rules").c_str(), 0644), 0);
    r = run_tool(dir.path(), {"replay", "t.yaml"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, dir.path() + "/.rules: not used: a rules file is read under the lock of " + dir.path() +
                         "/.tavo-lock, which is missing\n" + looked);
    write_file(dir.file(".tavo-lock"), "");
    ASSERT_EQ(chmod(dir.file(".rules").c_str(), 0666), 0);
    r = run_tool(dir.path(), {"replay", "t.yaml"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, dir.path() + "/.rules: not used: writable by group or others\n" + looked);
}

}  // namespace

namespace {

// The example traces of examples/ hold against the example rules, as the
// main command replays them: over the mapped dump, with no lock file.
TEST(ReplayExamples, EveryExpectationOfTheExampleTracesHolds) {
    TempDir dir;
    tavo_test::copy_dir_files(EXAMPLES_DIR, dir.path());
    ASSERT_EQ(run_tool(dir.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(run_tool(dir.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
    for (const char* trace : {"attacks.trace.yaml", "benign.trace.yaml"}) {
        SCOPED_TRACE(trace);
        const auto r = run_tool(dir.path(), {"replay", trace});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), "attached: " + dir.path() + "/.rulesdump (mapped dump)\n");
        EXPECT_NE(r.out.find(" detections, 0 expectations failed\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("expectation failed:"), std::string::npos) << r.out;
    }
}

}  // namespace
