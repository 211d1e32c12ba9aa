// What the tool tells a rule author about broken sources: mkbin's failures
// and warnings, and the same through check; a clean source builds the same
// storage as before and prints nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "rules_file.h"
#include "rules_file_decode.h"

namespace {

using tavo_test::file_exists;
using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

// A small source set that builds, verifies and draws no word. Each case
// below changes one thing in it.
const std::string clean_rules =
    "preffix:\n"
    "  - E: [eval]\n"
    "  - S: [system]\n"
    "  - I: [include]\n"
    "  - F: [fopen]\n"
    "fp_rules:\n"
    "  - fp_rule:\n"
    "      fp_id: 1\n"
    "      filename: a.php\n"
    "      detection: 'E\\|'\n"
    "      check_right: 'E|'\n"
    "      check_wrong: 'S|'\n"
    "rules_group:\n"
    "  - group:\n"
    "      group_id: 1\n"
    "      group_name: code\n"
    "      enabled: yes\n"
    "rules:\n"
    "  - rule:\n"
    "      id: 1\n"
    "      detection: 'r:E\\|'\n"
    "      check_buf: 'r:x'\n"
    "      level: 1\n"
    "      group_id: 1\n"
    "      action: BLOCK\n"
    "      check_fp_list: 1\n";
const std::string clean_rce_list = "1|block|eval\\(\n";

// clean_rules with the first occurrence of from replaced by to.
std::string with(const std::string& from, const std::string& to) {
    // Works on a copy, so one row's change never reaches another. The table below calls this while
    // the globals are being initialized, in the order they are defined, so clean_rules has to stay
    // defined above that table.
    std::string s = clean_rules;
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // EXPECT_NE does not leave the function, and replace() throws std::out_of_range when given
    // npos. With this guard a text that no longer occurs is reported as a failure and the
    // unchanged source is returned.
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

const std::string second_rule =
    "  - rule:\n"
    "      id: 1\n"
    "      detection: 'c:S'\n"
    "      group_id: 1\n";

// Writes only these two sources. The other lists that the table mentions, such as
// params_pattern_list and black_urls_list, are left out, so a row that creates one decides
// everything it holds.
void write_clean_sources(const TempDir& dir) {
    write_file(dir.file("rules.yaml"), clean_rules);
    write_file(dir.file("rce_patterns_list"), clean_rce_list);
}

// One row serves two tests: the mkbin test and the check test build the same directory from it and
// compare whole outputs, not fragments. An extra or missing line, or two lines in the other order,
// therefore fails the row.
struct broken_source {
    // Shown through SCOPED_TRACE when an expectation fails, since the loops would otherwise not
    // tell which row it was.
    const char* what;
    std::string rules;                           // the whole "rules.yaml"
    // A plain function pointer, so a lambda given here cannot capture anything. It returns void
    // because ASSERT_EQ, which one row uses inside its lambda, can only be used in a function that
    // returns nothing.
    void (*extra)(const TempDir&);               // one more change, or null
    // Listed in the order they are printed and without their line ends, which lines_of adds. The
    // same strings are expected from both commands, though on different streams.
    std::vector<std::string> warnings;           // told by mkbin (standard error) and check (standard output)
    // An empty string also selects the branch of the mkbin test that expects status 0 and a new
    // storage. The text carries its own line end, unlike the warnings. The defaults on this and
    // the next two fields let a row that only warns stop after its warnings.
    std::string mkbin_failure = "";              // mkbin's failure after the warnings; "" when it builds
    // If the last entry mentions "standard error", the check test also expects mkbin_failure on
    // that stream, so the wording of this entry decides what is compared there.
    std::vector<std::string> check_errors = {};  // check's errors after the warnings
    // Compared only when mkbin_failure is set; a row that builds must leave standard output empty
    // whatever stands here.
    std::string mkbin_out = "";                  // "[0157] ..." when the failure ends the build child
};

// Has no line and column, unlike the other warnings about rules.yaml, because a section that is
// absent has no place to point at. It must be defined before the table, which copies it during
// initialization.
const std::string no_rules_section = "rules.yaml: warning: there is no \"rules\" section: the storage has no rules";

const broken_source broken_sources[] = {
    {"unclosed quote", with("detection: 'E\\|'\n", "detection: 'E\\|\n"), nullptr, {},
     "[0204] Syntax error in rules.yaml at line 11, column 21: did not find expected key (while parsing a block "
     "mapping at line 8, column 7)\n",
     {"rules.yaml:11:21: error: did not find expected key (while parsing a block mapping at line 8, column 7): "
      "mkbin stops here with [0204]"}},
    {"tab indentation", with("      level: 1\n", "\tlevel: 1\n"), nullptr, {},
     "[0204] Syntax error in rules.yaml at line 23, column 1: found character that cannot start any token (while "
     "scanning for the next token at line 23, column 1)\n",
     {"rules.yaml:23:1: error: found character that cannot start any token (while scanning for the next token at "
      "line 23, column 1): mkbin stops here with [0204]"}},
    {"function letter of two characters", with("  - E: [eval]\n", "  - Ev: [eval]\n"), nullptr,
     {"rules.yaml:2:5: warning: preffix key \"Ev\" is not one letter: its functions get \"v\" as their danger "
      "mark and \"s\" as their list mask"}},
    {"misspelt rule key", with("      detection: 'r:", "      detecton: 'r:"), nullptr,
     {"rules.yaml:21:7: warning: unknown rule key \"detecton\" (did you mean \"detection\"?): its value is ignored"}},
    {"misspelt section", "dangr:\n  - shell: [system]\n" + clean_rules, nullptr,
     {"rules.yaml:1:1: warning: unknown section \"dangr\" (did you mean \"danger\"?): it is not read"}},
    {"section after rules", clean_rules + "writeloggers:\n  - fopen\n", nullptr,
     {"rules.yaml:27:1: warning: section \"writeloggers\" after \"rules\": each of its entries starts an empty "
      "rule; \"rules\" must be the last section"},
     "[0124] Something wrong in rule id 0 and group\n",
     {"check: error: mkbin stops with the numbered message told on standard error"},
     "[0157] Child exited with code 255\n"},
    {"unknown action", with("action: BLOCK", "action: DENY"), nullptr,
     {"rules.yaml:25:15: warning: action \"DENY\" names no action (LOG, BLOCK or KILL): the rule takes none"}},
    {"action in small letters", with("action: BLOCK", "action: block"), nullptr,
     {"rules.yaml:25:15: warning: action \"block\" names no action (LOG, BLOCK or KILL in capitals): the rule "
      "takes none"}},
    {"KILL without check_block_excl", with("action: BLOCK", "action: KILL"), nullptr,
     {"rules.yaml:25:15: warning: rule 1: action KILL without check_block_excl is only logged: a rule kills only "
      "with check_block_excl: yes"}},
    {"KILL in the block band without check_block_excl",
     with("      id: 1\n      detection: 'r:E\\|'\n      check_buf: 'r:x'\n      level: 1\n      group_id: 1\n"
          "      action: BLOCK",
          "      id: 80001\n      detection: 'r:E\\|'\n      check_buf: 'r:x'\n      level: 1\n      group_id: 1\n"
          "      action: KILL"),
     nullptr,
     {"rules.yaml:25:15: warning: rule 80001: action KILL without check_block_excl is only blocked (its id is in "
      "the block band): a rule kills only with check_block_excl: yes"}},
    {"BLOCK with an internal id", with("      id: 1\n", "      id: 120000\n"), nullptr,
     {"rules.yaml:25:15: warning: rule 120000: action BLOCK is only logged: the hits of a rule whose id is above "
      "119999 are internal"}},
    {"more than one action name", with("action: BLOCK", "action: LOG_AND_BLOCK"), nullptr,
     {"rules.yaml:25:15: warning: action \"LOG_AND_BLOCK\" holds more than one action name: it is read as LOG"}},
    {"level not a number", with("level: 1", "level: high"), nullptr,
     {"rules.yaml:23:14: warning: level \"high\" is not a number: it is read as 0"}},
    {"group_id with a tail", with("      group_id: 1\n      action", "      group_id: 1x\n      action"), nullptr,
     {"rules.yaml:24:17: warning: group_id \"1x\" is not a number: it is read as 1"}},
    {"duplicate rule id", clean_rules + second_rule, nullptr,
     {"rules.yaml:28:11: warning: duplicate rule id 1 (first given at line 20)"}},
    {"duplicate fp id",
     with("rules_group:\n", "  - fp_rule:\n      fp_id: 1\n      filename: b.php\n      detection: 'S\\|'\n"
                            "rules_group:\n"),
     nullptr,
     {"rules.yaml:14:14: warning: duplicate fp_id 1 (first given at line 8): check_fp_list finds only the first"}},
    {"unknown fp_rule key first in its entry", with("      fp_id: 1\n", "      note: x\n      fp_id: 1\n"), nullptr,
     {"rules.yaml:8:7: warning: unknown fp_rule key \"note\": its value is ignored"}},
    {"unknown group key", with("      enabled: yes\n", "      enabled: yes\n      app_id: 3\n"), nullptr,
     {"rules.yaml:18:7: warning: unknown group key \"app_id\": its value is read as the enabled",
      "rules.yaml:18:15: warning: enabled \"3\" is read as no: only \"yes\" enables a group"}},
    {"enabled true", with("enabled: yes", "enabled: true"), nullptr,
     {"rules.yaml:17:16: warning: enabled \"true\" is read as no: only \"yes\" enables a group"}},
    {"evaluated_code neither yes nor no", with("      level: 1\n", "      level: 1\n      evaluated_code: 1\n"),
     nullptr,
     {"rules.yaml:24:23: warning: evaluated_code \"1\" is read as no: only \"yes\" limits a rule to calls of "
      "evaluated code"}},
    {"unknown target", with("      level: 1\n", "      level: 1\n      target: fpa_negatve\n"), nullptr,
     {"rules.yaml:24:15: warning: unknown target \"fpa_negatve\" (did you mean \"fpa_negative\"?): it is ignored"}},
    {"condition without its type", with("check_buf: 'r:x'", "check_buf: 'wget'"), nullptr,
     {"rules.yaml:22:18: warning: check_buf \"wget\" is ignored: a condition is written r:regex or s:text"}},
    {"detection that does not compile", with("detection: 'r:E\\|'", "detection: 'r:E\\|('"), nullptr,
     {"rules.yaml:21:18: warning: detection expression \"^E\\|(\" does not compile: missing ) at offset 5: it "
      "never matches"}},
    {"check_buf that does not compile", with("check_buf: 'r:x'", "check_buf: 'r:[a-'"), nullptr,
     {"rules.yaml:22:18: warning: check_buf expression \"[a-\" does not compile: missing terminating ] for "
      "character class at offset 3: it never matches"}},
    {"rce line that does not compile", clean_rules,
     [](const TempDir& d) { write_file(d.file("rce_patterns_list"), clean_rce_list + "2|block|(x\n"); },
     {"rce_patterns_list:2:9: warning: expression \"(x\" does not compile: missing ) at offset 2: the runtime "
      "skips it"}},
    {"false-positive detection that does not compile", with("detection: 'E\\|'", "detection: 'E\\|('"), nullptr,
     {"rules.yaml:10:18: warning: detection expression \"E\\|(\" does not compile: missing ) at offset 4: it "
      "never matches"},
     "[0106] Something wrong with yaml generator check. Can't find info for E\\|(:        E|\n",
     {"rules.yaml:11:20: error: check_right \"E|\" cannot be tried: detection \"E\\|(\" does not compile (mkbin "
      "stops here with [0106])",
      "rules.yaml:12:20: error: check_wrong \"S|\" cannot be tried: detection \"E\\|(\" does not compile (mkbin "
      "stops here with [0109])"}},
    {"false-positive sample that fails", with("check_right: 'E|'", "check_right: 'S|'"), nullptr, {},
     "[0105] Something wrong with yaml generator check. Can't find info for E\\|:        S|\n",
     {"rules.yaml:11:20: error: check_right \"S|\" does not match detection \"E\\|\" from its first character: "
      "mkbin stops here with [0105]"}},
    {"params line naming an unknown list", clean_rules,
     [](const TempDir& d) { write_file(d.file("params_pattern_list"), "fopen: suspicious_file_list\n"); },
     {"params_pattern_list:1:1: warning: unknown list \"suspicious_file_list\" (did you mean "
      "\"suspicious_files_list\"?): it is ignored"}},
    {"params line for a function no letter lists", clean_rules,
     [](const TempDir& d) { write_file(d.file("params_pattern_list"), "# hooks\nfopen: black_urls_list\nfopn: black_urls_list\n"); },
     {"params_pattern_list:3:1: warning: function \"fopn\" is listed under no preffix letter: the line has no "
      "effect"},
     "[0134] Something wrong on params checking fopn\n",
     {"check: error: mkbin stops with the numbered message told on standard error"}},
    {"list file that cannot be read", clean_rules,
     [](const TempDir& d) { ASSERT_EQ(mkdir(d.file("black_urls_list").c_str(), 0755), 0); },
     {std::string("black_urls_list: warning: cannot be read (") + std::strerror(EISDIR) +
      "): what was read before the error is kept"}},
    {"danger_files naming no file", with("      level: 1\n", "      level: 1\n      danger_files: uploads\n"),
     nullptr,
     {"rules.yaml:24:21: warning: danger_files names \"uploads\", but there is no file suspicious_files_list.uploads: "
      "it adds no name"}},
    {"no rules section", clean_rules.substr(0, clean_rules.find("\nrules:\n") + 1), nullptr, {no_rules_section}},
    {"rules under the wrong section", with("\nrules:\n", "\nrulez:\n"), nullptr,
     {"rules.yaml:18:1: warning: unknown section \"rulez\" (did you mean \"rules\"?): it is not read",
      no_rules_section,
      "rules.yaml:19:5: warning: key \"rule\" in the rules_group section: each block entry here makes a rules "
      "group, this one without a number; \"rules_group\" belongs right before \"rules\""}},
};

// The order matters: the clean set comes first, then the row's rules.yaml replaces the clean one,
// and extra runs last so that it can overwrite a file already written, as the rce_patterns_list
// row does.
void write_broken_sources(const TempDir& dir, const broken_source& c) {
    write_clean_sources(dir);
    write_file(dir.file("rules.yaml"), c.rules);
    // Most rows change only rules.yaml and leave this null. A failed ASSERT inside extra returns
    // from extra alone, so the calling test goes on with the row.
    if (c.extra) c.extra(dir);
}

// An empty list gives an empty string, so rows without warnings or without check errors need no
// special case in the comparisons.
std::string lines_of(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

std::string summary(std::size_t warnings, std::size_t errors) {
    // Only exactly one takes the singular, zero does not: summary(1, 2) gives "check: 1 warning, 2
    // errors" and summary(0, 0) gives "check: 0 warnings, 0 errors".
    return "check: " + std::to_string(warnings) + (warnings == 1 ? " warning, " : " warnings, ") +
           std::to_string(errors) + (errors == 1 ? " error\n" : " errors\n");
}

// The baseline for the table: a row's expected output holds only what its own change causes, so a
// warning drawn by the clean set itself would also turn up in the rows. If this test fails
// together with them, start here.
TEST(SourceChecks, CleanSourcesBuildSilentlyAndCheckClean) {
    TempDir dir;
    write_clean_sources(dir);
    const RunResult b = run_tool(dir.path(), {"mkbin"});
    EXPECT_EQ(b.status, 0);
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(b.err, "");
    const RunResult c = run_tool(dir.path(), {"check"});
    EXPECT_EQ(c.status, 0);
    EXPECT_EQ(c.out, summary(0, 0));
    EXPECT_EQ(c.err, "");
}

TEST(SourceChecks, BrokenSourcesThroughMkbin) {
    for (const broken_source& c : broken_sources) {
        SCOPED_TRACE(c.what);
        // A new directory for each row, so a list file or a storage left by one row cannot
        // influence the next.
        TempDir dir;
        write_broken_sources(dir, c);
        // A marker that is no real storage. Finding it afterwards shows that mkbin left the file
        // alone, and finding something else shows that it was replaced, which a check for mere
        // existence could not tell apart.
        write_file(dir.file(".rules"), "previous rules");

        const RunResult r = run_tool(dir.path(), {"mkbin"});
        // Warnings and failure share standard error, warnings first. Where the YAML itself does
        // not parse, the warnings are empty and the [0204] message is all that is expected.
        EXPECT_EQ(r.err, lines_of(c.warnings) + c.mkbin_failure);
        if (c.mkbin_failure.empty()) {
            // A warning changes neither the status nor what is built.
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "");
            EXPECT_NE(read_file(dir.file(".rules")), "previous rules");
        } else {
            // A failed build must leave the earlier storage as it was, so the marker has to be
            // still there, byte for byte.
            EXPECT_EQ(r.status, 255);
            // Some failures leave standard output empty, such as [0204] and [0105]. Those that end
            // the build child, [0124] and [0134] in this table, add the [0157] line there.
            EXPECT_EQ(r.out, c.mkbin_out);
            EXPECT_EQ(read_file(dir.file(".rules")), "previous rules");
        }
    }
}

TEST(SourceChecks, BrokenSourcesThroughCheck) {
    for (const broken_source& c : broken_sources) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_broken_sources(dir, c);

        const RunResult r = run_tool(dir.path(), {"check"});
        // A warning alone is enough for status 1 here, while mkbin returns 0 for the same source.
        // A script that runs check before a build therefore stops on warnings too.
        EXPECT_EQ(r.status, 1);
        // check reports on standard output, warnings before errors, and closes with the counts.
        // The counts come from the sizes of the row's lists, so a row cannot state a total that
        // disagrees with its lines.
        EXPECT_EQ(r.out, lines_of(c.warnings) + lines_of(c.check_errors) +
                             summary(c.warnings.size(), c.check_errors.size()));
        // A build that a reader stops tells its numbered message as mkbin does.
        const bool stopped = !c.check_errors.empty() && c.check_errors.back().find("standard error") != std::string::npos;
        // Most failing rows set mkbin_failure as well, but check puts those into its own words on
        // standard output and must leave standard error empty. Only rows such as the one with the
        // unlisted "fopn" expect mkbin's text, here [0134], unchanged.
        EXPECT_EQ(r.err, stopped ? c.mkbin_failure : "");
        // check writes nothing.
        EXPECT_FALSE(file_exists(dir.file(".rules")));
        // Neither file was put into the directory beforehand, so their absence after the run means
        // that check did not leave them there.
        EXPECT_FALSE(file_exists(dir.file(".rules.raw")));
    }
}

// A function listed under two letters stops the build at its verification
// with a message that names neither: check names the function, both letters
// and both places.
TEST(SourceChecks, CheckNamesAFunctionListedUnderTwoLetters) {
    TempDir dir;
    tavo_test::copy_dir_files(std::string(FIXTURES_DIR) + "/verify-preffix-two-letters", dir.path());
    const RunResult r = run_tool(dir.path(), {"check"});
    EXPECT_EQ(r.status, 1);
    // The order is fixed as well: the error about the letters comes first, then the warning that
    // the fixture has no rules section, then the line saying the build stopped. That makes one
    // warning and two errors, hence summary(1, 2).
    EXPECT_EQ(r.out,
              "rules.yaml:5:9: error: function \"system\" is listed under the letters S and X (first at line 2, "
              "column 9): a function has one letter; the build stops with [0141]\n" +
                  no_rules_section + "\ncheck: error: mkbin stops with the numbered message told on standard error\n" +
                  summary(1, 2));
}

// Both fixtures hold the storage that mkbin wrote before the sources were
// checked and warned about; the checks must not change a byte of it.
TEST(SourceChecks, StorageIsTheSameAsBeforeTheChecks) {
    const struct {
        const char* fixture;
        // Whether mkbin is expected to print warnings for this fixture, leaving aside those that
        // without_action_warnings takes out.
        bool warned;
    } cases[] = {
        {"storage-clean-sources", false},
        {"storage-warned-sources", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fixture);
        TempDir dir;
        // expected.rules is copied along with the sources. mkbin writes to .rules, so the stored
        // result stays beside the new one and both are read from the same directory.
        tavo_test::copy_dir_files(std::string(FIXTURES_DIR) + "/" + c.fixture, dir.path());
        const RunResult r = run_tool(dir.path(), {"mkbin"});
        // Without a successful build there is nothing to compare, so this ends the whole test,
        // including a fixture still to come.
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        // The clean fixture is a copy of the examples, which hold rules whose
        // action is not what it says on purpose.
        EXPECT_EQ(tavo_test::without_action_warnings(r.err).empty(), !c.warned) << r.err;
        // Both sides go through portable_storage, so that they are compared in the same form.
        EXPECT_EQ(tavo_test::portable_storage(read_file(dir.file(".rules"))),
                  tavo_test::portable_storage(read_file(dir.file("expected.rules"))));
    }
}

// Invalid YAML is found before any reader runs, by every command that reads
// the rules source; a missing source names the file and the reason.
TEST(SourceChecks, CommandsRefuseInvalidYamlWithItsPosition) {
    const std::string bad = "preffix:\n  - S: [system]\n  - I: 'include\nrules:\n";
    const std::string message =
        "[0204] Syntax error in rules.yaml at line 5, column 1: found unexpected end of stream (while scanning a "
        "quoted scalar at line 3, column 8)\n";

    TempDir dir;
    write_file(dir.file("rules.yaml"), bad);
    RunResult r = run_tool(dir.path(), {"mkbin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);

    // mksbins takes the source as an argument while mkbin finds it by its fixed name; the refusal
    // must be the same text, status and stream.
    r = run_tool(dir.path(), {"mksbins", "rules.yaml"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message);

    // test, on a dump built from good sources that then broke.
    TempDir good;
    write_clean_sources(good);
    // The storage and the dump have to be made while the sources are still good, because mkbin
    // would refuse the broken one. Only then is rules.yaml replaced, which leaves a sound dump
    // beside a source that does not parse.
    ASSERT_EQ(run_tool(good.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(run_tool(good.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
    write_file(good.file("rules.yaml"), bad);
    r = run_tool(good.path(), {"test", ".rulesdump"});
    EXPECT_EQ(r.status, 255);
    // The progress text is printed before the source is refused, so it remains on standard output
    // without a result or a line end after it.
    EXPECT_EQ(r.out, "integrity test mmap .rulesdump file... ");
    EXPECT_EQ(r.err, message);

    TempDir empty;
    r = run_tool(empty.path(), {"mkbin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // The reason comes from strerror and is not written out here, since its wording belongs to the
    // C library and can differ between systems.
    EXPECT_EQ(r.err, std::string("[0085] Failed to open file!\nrules.yaml: ") + std::strerror(ENOENT) +
                         " (make-storage reads its sources from the current directory)\n");
    r = run_tool(empty.path(), {"check"});
    // For the same missing file check differs from mkbin: status 1 instead of 255, the message on
    // standard output in its own form, and a summary that counts it as one error.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, std::string("rules.yaml: error: cannot be read (") + std::strerror(ENOENT) +
                         "): run check in the directory that holds the rule sources\n" + summary(0, 1));
}

// mksbins reads its source once, and that reading tells the warnings; they
// change neither its status nor what it writes.
TEST(SourceChecks, MksbinsTellsTheWarningsOfItsSource) {
    const std::string source =
        "rules:\n"
        "  - rule:\n"
        "      id: 5\n"
        "      script: /a.php\n"
        "      detecton: 'c:E'\n"
        "  - rule:\n"
        "      id: 5\n"
        "      check_buf: 'r:(x'\n";
    // The positions carry the name given on the command line, src.yaml. The offset 2 is the length
    // of "(x", as a check_buf expression is tried exactly as written after its "r:".
    const std::string warnings =
        "src.yaml:5:7: warning: unknown rule key \"detecton\" (did you mean \"detection\"?): its value is ignored\n"
        "src.yaml:7:11: warning: duplicate rule id 5 (first given at line 3)\n"
        "src.yaml:8:18: warning: check_buf expression \"(x\" does not compile: missing ) at offset 2: it never "
        "matches\n";
    TempDir dir;
    write_file(dir.file("src.yaml"), source);
    RunResult r = run_tool(dir.path(), {"mksbins", "src.yaml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, warnings);
    // The list of scripts is still written although the script rule lost its detection to the
    // misspelt key.
    EXPECT_TRUE(file_exists(dir.file("autorules.slist")));

    // Without a script rule: the warnings, then the usual word.
    TempDir none;
    write_file(none.file("src.yaml"), source.substr(0, source.find("      script:")) + "      detection: x(\n");
    r = run_tool(none.path(), {"mksbins", "src.yaml"});
    // Finding no script rule is reported on standard error as [0160] but is not a failure, so the
    // status stays 0.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "src.yaml:4:18: warning: detection expression \"^x(\" does not compile: missing ) at offset 3: it "
              "never matches\n[0160] No host scripts rules find\n");
}

TEST(SourceChecks, VersionIsTheProjectVersion) {
    TempDir dir;
    const RunResult r = run_tool(dir.path(), {"--version"});
    EXPECT_EQ(r.status, 0);
    // TAVO_VERSION is joined to its neighbours by the compiler, so it must be defined as a quoted
    // string. The directory is empty, which shows that --version needs no rule sources.
    EXPECT_EQ(r.out, "make-storage " TAVO_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

}  // namespace
