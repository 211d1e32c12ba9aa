// `make-storage tune EVENTS...`: the triage of each detection event (an
// exception it may propose, or an attack it must not silence), and the
// proposal it prints: a whitelist source that mkwhitelist builds, which no
// text of an event can add an entry to.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli_support.h"
#include "event_triage.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::TempDir;
using whitelist_test::v4_file;
using whitelist_test::v4_record;

// One row of the table below. The rows are filled by position, so a field added or moved here
// shifts the values of each row.
struct Triage {
    // Becomes the last part of the test's name through the lambda at the end of the instantiation.
    // GoogleTest wants these names unique and made of letters, digits and underscores, so
    // "ScriptInTmp" works where "script in /tmp" would not.
    const char* name;
    detection_event event;
    triage_verdict verdict;
    std::string reason;  // a part of the reason, for an attack
};

// Holds no state of its own. It ties the TEST_P body to the instantiation, which have to name the
// same suite.
class TuneTriage : public ::testing::TestWithParam<Triage> {};

TEST_P(TuneTriage, Verdict) {
    const Triage& c = GetParam();
    // Judges the event alone: no log, file or command is involved, so a failing row points at the
    // triage and not at the parsing or printing around it.
    const triage_result r = triage_event(c.event);
    EXPECT_EQ(r.verdict, c.verdict) << r.reason;
    // Checking the reason as well keeps an attack row from passing on some other ground than the
    // one it is named for. The rows for silence and no_detection give an empty text, which find()
    // locates at position 0, so for them only the verdict counts.
    EXPECT_NE(r.reason.find(c.reason), std::string::npos) << r.reason;
}

// Builds an event of the kind "common". The rows that need another kind or cut arguments change
// the result in a lambda called on the spot, since this function has no parameter for either.
detection_event ev(uint32_t id, std::string script, std::string function, std::vector<std::string> args) {
    detection_event e;
    e.rule_id = id;
    e.script = std::move(script);
    e.function = std::move(function);
    e.kind = "common";
    e.arguments = std::move(args);
    return e;
}

// The web root that most rows put their paths under. As a std::string it lets + join it to the
// literals, which two plain literals would not allow.
const std::string W = "/var/www/html";

// Several rows are near pairs, so a change to the triage has to keep both sides. Rule 24002 with
// fopen in mode "w" is silenced for index.php in a folder of uploads and is an attack for y.php.
// Rule 24001 writing index.php is silenced when the text is only an opening tag and a comment, and
// is an attack when "?>" ends the line comment and a second tag follows, or when "#[" starts a PHP
// 8 attribute instead of a comment. A rename within one folder is silenced, a copy from another
// folder is not.
INSTANTIATE_TEST_SUITE_P(
        Events, TuneTriage,
        ::testing::Values(
                // What applications do where the rules watch.
                Triage{"AutoloaderIncludesItsUploadCode",
                       ev(23005, W + "/w/includes/AutoLoader.php", "require", {W + "/w/includes/upload/UploadBase.php"}),
                       triage_verdict::silence, ""},
                Triage{"CacheRenamesWithinItsFolder",
                       ev(24003, "/usr/share/php/Twig/Cache/FilesystemCache.php", "rename",
                          {W + "/sites/default/files/php/twig/ab/abc.phpXyZ", W + "/sites/default/files/php/twig/ab/abc.php"}),
                       triage_verdict::silence, ""},
                Triage{"ExportGuardOpened",
                       ev(24002, W + "/wp-admin/includes/privacy-tools.php", "fopen",
                          {W + "/wp-content/uploads/wp-personal-data-exports/index.php", "w"}),
                       triage_verdict::silence, ""},
                Triage{"CommentOnlyGuardWritten",
                       ev(24001, W + "/wp-content/plugins/shop/install.php", "file_put_contents",
                          {W + "/wp-content/uploads/shop/index.php", "<?php\n// Silence is golden.\n"}),
                       triage_verdict::silence, ""},
                Triage{"SiteRuleOnAnOrdinaryCall", ev(30001, W + "/index.php", "include", {W + "/lib/upload/form.php"}),
                       triage_verdict::silence, ""},
                Triage{"LogModeLine", [] { auto e = ev(0, W + "/index.php", "fopen", {"a"}); e.kind = "log"; return e; }(),
                       triage_verdict::no_detection, ""},
                // Where shells run from.
                Triage{"ScriptInUploads", ev(30001, W + "/wp-content/uploads/2024/12/x.php", "include", {W + "/a.php"}),
                       triage_verdict::attack, "upload folder"},
                Triage{"HiddenScript", ev(30001, W + "/wp-includes/.cache.php", "include", {W + "/a.php"}),
                       triage_verdict::attack, "no application keeps code"},
                Triage{"ScriptInTmp", ev(30001, "/tmp/x.php", "include", {W + "/a.php"}), triage_verdict::attack,
                       "no application keeps code"},
                Triage{"NoScript", ev(30001, "", "eval", {"1;"}), triage_verdict::attack, "command line"},
                // Rules that fire on what attacks do.
                Triage{"DecodedEval", ev(22001, W + "/wp-content/themes/t/functions.php", "eval", {"echo 1;"}),
                       triage_verdict::attack, "what attacks do"},
                Triage{"AnotherDefaultRule", ev(21150, W + "/index.php", "system", {"ls"}), triage_verdict::attack,
                       "what attacks do"},
                Triage{"InternalRcePattern", [] { auto e = ev(130001, W + "/index.php", "fopen", {"x"}); e.kind = "internal"; return e; }(),
                       triage_verdict::attack, "rce pattern"},
                // Arguments that carry an attack.
                Triage{"DropperWritesCode",
                       ev(24001, W + "/wp-content/plugins/f/save.php", "file_put_contents",
                          {W + "/wp-content/uploads/shop/x.php", "<?php echo 'RAN';"}),
                       triage_verdict::attack, "PHP code"},
                Triage{"ShortOpenTag", ev(30001, W + "/a.php", "file_put_contents", {W + "/b/c.php", "<?= `id` ?>"}),
                       triage_verdict::attack, "PHP code"},
                Triage{"UnendedCommentHidesCode",
                       ev(30001, W + "/a.php", "file_put_contents", {W + "/b/c.php", "<?php /* long comment"}),
                       triage_verdict::attack, "PHP code"},
                Triage{"CodeAfterAClosedLineComment",
                       ev(24001, W + "/wp-content/plugins/f/save.php", "file_put_contents",
                          {W + "/wp-content/uploads/shop/index.php", "<?php # guard ?><?php system('id');"}),
                       triage_verdict::attack, "PHP code"},
                Triage{"CodeAfterAnAttribute",
                       ev(24001, W + "/wp-content/plugins/f/save.php", "file_put_contents",
                          {W + "/wp-content/uploads/shop/index.php", "<?php #[A] function f() {} f();"}),
                       triage_verdict::attack, "PHP code"},
                Triage{"PhtmlIncluded", ev(23005, W + "/wp-content/themes/t/footer.php", "include", {W + "/uploads/x.phtml"}),
                       triage_verdict::attack, "not .php"},
                Triage{"DoubleExtension", ev(30001, W + "/a.php", "include", {W + "/files/avatar.jpg.php"}),
                       triage_verdict::attack, "double extension"},
                Triage{"WordPressMediaFolder",
                       ev(23005, W + "/wp-content/themes/t/header.php", "include", {W + "/wp-content/uploads/2024/12/a.php"}),
                       triage_verdict::attack, "media folders"},
                Triage{"FopenOfAnotherPhpName",
                       ev(24002, W + "/wp-content/plugins/f/save.php", "fopen", {W + "/wp-content/uploads/shop/y.php", "w"}),
                       triage_verdict::attack, "content unseen"},
                Triage{"CopiedInFromElsewhere",
                       ev(24003, W + "/wp-content/plugins/f/save.php", "copy", {"/srv/scratch/payload", W + "/wp-content/uploads/shop/z.php"}),
                       triage_verdict::attack, "another folder"},
                Triage{"MovedUpload", ev(30001, W + "/up.php", "move_uploaded_file", {W + "/u/a.php", W + "/u/b.php"}),
                       triage_verdict::attack, "another folder"},
                Triage{"RequestVariables", ev(30001, W + "/a.php", "mail", {"a@b", "$_POST[x]"}), triage_verdict::attack,
                       "request variables"},
                Triage{"Stream", ev(30001, W + "/a.php", "include", {"php://input"}), triage_verdict::attack, "stream"},
                Triage{"Climbs", ev(30001, W + "/a.php", "include", {W + "/a/../../etc/x.php"}), triage_verdict::attack, ".."},
                Triage{"ShellPipe", ev(30001, W + "/a.php", "exec", {"ls | sh"}), triage_verdict::attack, "shell command"},
                Triage{"CutArguments", [] { auto e = ev(30001, W + "/a.php", "fopen", {"x"}); e.arguments_cut = true; return e; }(),
                       triage_verdict::attack, "cut"},
                Triage{"ServerConfiguration", ev(30001, W + "/a.php", "file_put_contents", {W + "/x/.htaccess", "Options -Indexes"}),
                       triage_verdict::attack, "configuration"}),
        [](const ::testing::TestParamInfo<Triage>& i) { return std::string(i.param.name); });

// The triage's upload folders are those of the default rules.
TEST(TuneTriageExpressions, AreTheDefaultRules) {
    // A rules file that cannot be opened leaves the text empty, so the search below fails instead
    // of passing unnoticed.
    std::ifstream in(std::string(FIXTURES_DIR) + "/../../rules/rules.yaml");
    std::stringstream rules;
    rules << in.rdbuf();
    // A comparison of text, not of meaning: the constant has to stand in the rules file letter for
    // letter between "r:" and the closing quote. Whoever changes the pattern or its quoting in one
    // place has to change the other too.
    EXPECT_NE(rules.str().find(std::string("check_buf: 'r:") + TRIAGE_UPLOAD_FOLDERS + "'"), std::string::npos);
}

// One line of the event log. dump() escapes newlines and quotes inside the values, so an event
// stays on one physical line whatever its texts hold, and the newline added at the end is the only
// one.
std::string event_line(uint32_t id, const std::string& script, const std::string& function,
                       const std::vector<std::string>& args) {
    // The ordered type keeps the keys in the order they are set, where the plain json type would
    // sort them by name.
    nlohmann::ordered_json e;
    e["time"] = "2027-01-03T05:00:00.000000Z";
    e["script"] = script;
    e["function"] = function;
    e["rule_id"] = id;
    // Derived from the id, so the expected output can spell it out: 23005 is described as "rule
    // 23005".
    e["rule_description"] = "rule " + std::to_string(id);
    e["kind"] = "common";
    e["action"] = "logged";
    e["arguments"] = args;
    // The row CutArguments above shows that cut arguments make an event an attack, so the events
    // here are marked as whole.
    e["arguments_cut"] = false;
    return e.dump() + "\n";
}

TEST(CliTune, ProposesOneEntryPerScriptAndNamesTheAttacks) {
    TempDir dir;
    tavo_test::write_file(dir.file("events.jsonl"),
                          event_line(23005, "/srv/w/includes/AutoLoader.php", "require", {"/srv/w/includes/upload/A.php"}) +
                          event_line(23005, "/srv/w/includes/AutoLoader.php", "require", {"/srv/w/includes/upload/B.php"}) +
                          event_line(30001, "/srv/w/includes/AutoLoader.php", "require", {"/srv/w/includes/upload/B.php"}) +
                          "not json\n\n" +
                          event_line(22001, "/srv/w/index.php", "eval", {"echo 1;"}));
    auto r = tavo_test::run_tool(dir.path(), {"tune", "events.jsonl"});
    // Status 1 comes with an event left unsilenced. Unread lines alone do not raise it, as the
    // syslog test below shows with status 0.
    EXPECT_EQ(r.status, 1);
    // Compared in full, as the text is both a report and a source to build from. The entries stand
    // between "---" and "...", and all else is comment. The two events of rule 23005 fold into one
    // line with a count and the first call as the example. The rule ids share one key because the
    // script is the same.
    EXPECT_EQ(r.out,
              "# Rules whitelist source proposed by make-storage tune from the event log \"events.jsonl\".\n"
              "# 4 events: 3 silenced by the entries below, 1 not silenced (at the end).\n"
              "# Review it, then build and install it from the sources folder:\n"
              "#   make-storage mkwhitelist FILE && make-storage install --root ROOT\n"
              "---\n"
              "\"/srv/w/includes/AutoLoader.php\":\n"
              "# 23005 \"rule 23005\": 2 events, e.g. require(\"/srv/w/includes/upload/A.php\")\n"
              "# 30001 \"rule 30001\": 1 event, require(\"/srv/w/includes/upload/B.php\")\n"
              "- 23005\n"
              "- 30001\n"
              "...\n"
              "# Not silenced: these events look like attacks. Look into each script; to except one\n"
              "# all the same, add its script and rule id above by hand.\n"
              "#   \"/srv/w/index.php\": rule 22001 \"rule 22001\", 1 event, e.g. eval(\"echo 1;\"): the rule fires on "
              "what attacks do, not on where an application works\n");
    // An entry is counted per script, not per rule id: 23005 and 30001 under one key make "1 new
    // entry" for 3 silenced events.
    EXPECT_EQ(r.err,
              "events.jsonl:4: warning: not a detection event of the extension: skipped\n"
              "tune: not silenced: rule 22001 on eval() in \"/srv/w/index.php\" (1 event): the rule fires on what "
              "attacks do, not on where an application works\n"
              "tune: 4 events: 3 silenced by 1 new entry, 1 not silenced, 0 no detections, 1 lines not read\n");
}

// Texts of an event are the attacker's: a script path or an argument with
// newlines and quotes stays inside its key or comment, and the proposal
// builds to exactly the lists the events asked for.
TEST(CliTune, NoEventTextBecomesAnEntry) {
    TempDir dir;
    // Printed without escaping between quotes, this path would end its key after /srv/a.php, list
    // 0 under it and open a second key for /srv/shell.php.
    const std::string forged = "/srv/a.php\":\n- 0\n\"/srv/shell.php";
    // The function name and the argument try the same from within a comment, where a raw newline
    // would end the comment and start a line of YAML.
    tavo_test::write_file(dir.file("events.jsonl"),
                          event_line(30001, forged, "include\n- 0", {"/srv/lib/x.php\n\"/srv/other.php\": [0]"}));
    auto r = tavo_test::run_tool(dir.path(), {"tune", "events.jsonl"});
    // Status 0 also shows that the triage silenced the event, so the forged path does reach the
    // proposal as a key.
    ASSERT_EQ(r.status, 0) << r.err;
    tavo_test::write_file(dir.file("rules_whitelist.yaml"), r.out);
    auto built = tavo_test::run_tool(dir.path(), {"mkwhitelist"});
    ASSERT_EQ(built.status, 0) << built.err << r.out;
    // The built file has to equal one with a single record, whose path is the whole forged text.
    // An entry that slipped in would add a record or a rule id and break the equality.
    EXPECT_EQ(tavo_test::read_file(dir.file("rules_whitelist")), v4_file({v4_record(forged, {30001})}));
}

TEST(CliTune, MergesIntoTheCurrentSource) {
    TempDir dir;
    // Both ways of writing a list, on one line and with dashes, have to be read back.
    tavo_test::write_file(dir.file("current.yaml"), "\"/srv/z.php\": [7]\n\"/srv/a.php\":\n- 30001\n");
    // The three cases of a merge: a rule already listed for its script, a new rule for a listed
    // script, and a script not listed yet.
    tavo_test::write_file(dir.file("events.jsonl"),
                          event_line(30001, "/srv/a.php", "include", {"/srv/lib/x.php"}) +
                          event_line(30002, "/srv/a.php", "include", {"/srv/lib/x.php"}) +
                          event_line(30002, "/srv/b.php", "include", {"/srv/lib/x.php"}));
    // The output holds the merged source as a whole, the untouched /srv/z.php included, so it
    // takes the place of the current source instead of being appended to it.
    auto r = tavo_test::run_tool(dir.path(), {"tune", "--whitelist", "current.yaml", "events.jsonl"});
    ASSERT_EQ(r.status, 0) << r.err;
    tavo_test::write_file(dir.file("rules_whitelist.yaml"), r.out);
    ASSERT_EQ(tavo_test::run_tool(dir.path(), {"mkwhitelist"}).status, 0);
    // /srv/z.php stays ahead of /srv/a.php as in the current source, and the new script comes
    // last. Rule 30001, both listed and seen again, stands once.
    EXPECT_EQ(tavo_test::read_file(dir.file("rules_whitelist")),
              v4_file({v4_record("/srv/z.php", {7}), v4_record("/srv/a.php", {30001, 30002}),
                       v4_record("/srv/b.php", {30002})}));
}

// The events of tavo.event_log=syslog, in a syslog file behind the
// logger's prefix, and through a pipe; only when asked for, since any local
// program may write a line into syslog.
TEST(CliTune, ReadsSyslogLinesAndStandardInput) {
    TempDir dir;
    // event_line() ends with a newline, so the cron message starts a line of its own and the log
    // has two lines.
    tavo_test::write_file(dir.file("syslog"),
                          "Jan  3 05:00:00 web1 php-fpm8.2[2170]: " +
                          event_line(30001, "/srv/a.php", "include", {"/srv/lib/x.php"}) +
                          "Jan  3 05:00:01 web1 cron[12]: (root) CMD (true)\n");
    // Without --syslog the prefix makes even the line with the event unreadable, so both lines
    // count as not read and nothing is proposed.
    auto plain = tavo_test::run_tool(dir.path(), {"tune", "syslog"});
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.err.find("tune: 0 events: 0 silenced by 0 new entries, 0 not silenced, 0 no detections, 2 lines not read\n"),
              std::string::npos) << plain.err;
    // Run through a shell for the sake of the redirection. The "-" names standard input.
    auto r = tavo_test::run_shell(tavo_test::shell_quoted(MAKE_STORAGE_BIN) + " tune --syslog - <syslog", dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"/srv/a.php\":\n# 30001 "), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "-:2: warning: not a detection event of the extension: skipped\n"
              "tune: 1 events: 1 silenced by 1 new entry, 0 not silenced, 0 no detections, 1 lines not read\n");
}

TEST(CliTune, CommandLineAndUnreadableLogs) {
    TempDir dir;
    // Status 2 is for a command line that cannot be used: no event log, an option without its
    // value, an unknown option.
    EXPECT_EQ(tavo_test::run_tool(dir.path(), {"tune"}).status, 2);
    EXPECT_EQ(tavo_test::run_tool(dir.path(), {"tune", "--whitelist"}).status, 2);
    // e.jsonl does not exist either, so status 2 instead of 255 shows that the option is refused
    // before the log is opened.
    EXPECT_EQ(tavo_test::run_tool(dir.path(), {"tune", "--bogus", "e.jsonl"}).status, 2);
    auto r = tavo_test::run_tool(dir.path(), {"tune", "missing.jsonl"});
    EXPECT_EQ(r.status, 255);
    // Nothing may reach standard output on failure, not even the proposal's heading, since callers
    // redirect it into a whitelist source.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[0430] Can't read the event log missing.jsonl\n");
}

}  // namespace
