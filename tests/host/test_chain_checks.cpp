// The verdict on hooked calls, judged through the host header against a
// storage that the real tool builds from a small rule-source folder: each
// rule of tests/fixtures/verdict-scenarios shows one behaviour, and each case
// is one hooked call (its queue letters, arguments, script and settings) with
// the result record it must give.
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "installed_rules.h"
#include "tavo_storage.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::installed_rules;

const std::string SOURCES = std::string(FIXTURES_DIR) + "/verdict-scenarios";

// The exclude pattern the host installs: a compiled PCRE block.
constexpr const char* EXCLUDE_PATTERN = "^/srv/pattern-excluded/";
// A file the malware directory marks as danger, and a script next to it.
constexpr const char* MARKED_FILE = "/srv/app/marked.php";


// The whitelist of the scenarios in either file version: rule 79999 for one
// script, every rule for another (first id 0), rule 2019 for all scripts.
std::string scenario_whitelist(uint32_t version) {
    using namespace whitelist_test;
    // Both versions hold the same entries but for two differences. Version 3 lists the ids of
    // wl.php in falling order and version 4 in rising order, and only version 4 has none.php, an
    // entry without ids, which the Whitelist test therefore judges in that version alone.
    if (version == 3)
        return v3_file({v3_record("/srv/app/wl.php", {79999, 2004}), v3_record("/srv/app/all.php", {0}),
                        v3_record("", {2019})});
    return v4_file({v4_record("/srv/app/wl.php", {2004, 79999}), v4_record("/srv/app/all.php", {0}),
                    v4_record("/srv/app/none.php", {}), v4_record("", {2019})});
}

// One hooked call and the result it must give. Letters go into the queue
// buffer oldest first, so the last letter is the call's own.
struct call_case {
    // Label of the case, shown by SCOPED_TRACE when an expectation fails.
    const char* what;
    // For example "DE" becomes the call text "E|D|": the queue puts the newest letter first and a
    // bar after each.
    const char* letters;
    const char* function = "fn";
    std::vector<std::string> params = {};
    const char* script = "/srv/app/index.php";
    // The level asked for: a rule takes part when its own level is at least this, so 0 leaves the
    // level 3 rule in and 4 drops it.
    int level = 0;
    // Id of a group to ask in addition to the enabled ones; it brings in a group that is disabled
    // in the storage.
    int group = 0;
    int log_mode = 0;
    // Expected.
    int rule_id = 0;  // 0: nothing fired
    // 0 when nothing was detected. A log entry has a kind but no rule, so rule_id 0 with
    // TAVO_KIND_LOG is a valid expectation.
    uint32_t kind = 0;
    uint32_t hint = 0;
    // Tells whether the check changed the case of the call's letter, as from 'e' to 'E'. With 0
    // the text is not looked at.
    char first_after = 0;  // the call text's first byte afterwards, when set
};

constexpr uint32_t COMMON = TAVO_KIND_COMMON;
constexpr uint32_t INTERNAL = TAVO_KIND_INTERNAL;

// The recognizer name that belongs to a kind. A null return, as for kind 0, makes expect_result
// demand a null recognizer in the record as well.
const char* recognizer_for(uint32_t kind) {
    switch (kind) {
        case TAVO_KIND_COMMON: return "Common recognizer";
        case TAVO_KIND_INTERNAL: return "Internal recognizer";
        case TAVO_KIND_LOG: return "Log recognizer";
        default: return nullptr;
    }
}

// What the shared fixture needs to know of this scenario. The exclude pattern and the marked file
// set up in prepare are what the inclusion cases of rules 2008 and 2009 depend on.
struct scenario_root {
    static std::string sources() { return SOURCES; }
    static const char* script_rules() { return "script_rules.yaml"; }
    static void prepare(const installed_rules& rules) {
        rules.install_exclude_pattern(EXCLUDE_PATTERN);
        rules.mark_as_danger(MARKED_FILE);
    }
};

// Runs every test once for each whitelist version; the parameter is the version number, and the
// verdicts have to be the same unless a test asks for the version.
class ChainChecks
    : public tavo_test::installed_rules_test<scenario_root, ::testing::TestWithParam<uint32_t>> {
protected:
    // The whitelist has to be in place before the attach reads it. The logger flag is cleared too,
    // because a flag left set would turn the expected common hits into internal ones.
    void before_attach() override {
        rules_->write("rules_whitelist", scenario_whitelist(GetParam()));
        tavo_reset_logger_rce();
    }
    // Clears the flag again after the base class has finished, so that a test which leaves it set
    // cannot change the verdicts of a later one.
    void TearDown() override {
        installed_rules_test::TearDown();
        tavo_reset_logger_rce();
    }
    // Prepares the call as a host does and runs the chain check.
    static tavo_recognizer_result judge(const call_case& c) {
        // This fills the queue buffer and the parameters, so it has to come before the length is
        // read from the queue below.
        char* text = tavo_test::prepare_hooked_call(c.script, c.letters, c.params);
        tavo_recognizer_result r;
        // Filled with a pattern so that a field the check leaves unwritten shows: reserved and pad
        // would read as 0xA5 bytes, not as the 0 that expect_result wants, also when no rule
        // fires.
        std::memset(&r, 0xA5, sizeof r);
        tavo_check_chain(0, &r, c.log_mode, c.function, text, tavo_queue_buffer_string_len(), c.level, c.group);
        return r;
    }

    // Checks the whole record, deriving detected and the recognizer from the kind; a log entry
    // counts as detected. The description must be null unless a rule fired, and its text for a hit
    // is left to DescriptionComesFromTheStorage.
    static void expect_result(const tavo_recognizer_result& r, int rule_id, uint32_t kind, uint32_t hint) {
        EXPECT_EQ(r.rule_id, rule_id);
        EXPECT_EQ(r.kind, kind);
        EXPECT_EQ(r.detected, kind != 0 ? 1u : 0u);
        EXPECT_EQ(r.action_hint, hint);
        EXPECT_EQ(r.reserved, 0u);
        EXPECT_EQ(r.pad, 0u);
        if (recognizer_for(kind) == nullptr) {
            EXPECT_EQ(r.recognizer, nullptr);
        } else {
            EXPECT_STREQ(r.recognizer, recognizer_for(kind));
        }
        if (kind != COMMON && kind != INTERNAL) {
            EXPECT_EQ(r.description, nullptr);
        }
    }

    // Judges the cases in order, each with a call prepared anew. The first letter is read from the
    // queue buffer right after the verdict, before the next case replaces the text.
    static void run_table(const std::vector<call_case>& cases) {
        for (const call_case& c : cases) {
            SCOPED_TRACE(c.what);
            const tavo_recognizer_result r = judge(c);
            expect_result(r, c.rule_id, c.kind, c.hint);
            if (c.first_after != 0) {
                EXPECT_EQ(tavo_queue_buffer_string()[0], c.first_after);
            }
        }
    }
};

// The band runs from 80000 to 119999, both included: 79999 gives hint 0, and both ends give 1.
// From 120000 on the kind becomes internal, with the hint still 1. Outside the band the rule's
// action decides, as for 2001. The parameter marked.php is taken relative to the script's
// directory, so with /srv/app/x.php it means the marked file /srv/app/marked.php.
TEST_P(ChainChecks, ActionHintsAndBlockBand) {
    run_table({
        {.what = "79999 lies below the band", .letters = "a", .rule_id = 79999, .kind = COMMON, .hint = 0},
        {.what = "80000 opens the band", .letters = "b", .rule_id = 80000, .kind = COMMON, .hint = 1},
        {.what = "119999 closes it and stays common", .letters = "c", .rule_id = 119999, .kind = COMMON, .hint = 1},
        {.what = "120000 is internal", .letters = "d", .rule_id = 120000, .kind = INTERNAL, .hint = 1},
        {.what = "BLOCK action outside the band", .letters = "DE", .function = "eval", .rule_id = 2001,
         .kind = COMMON, .hint = 1},
        {.what = "check_block_excl with a given action", .letters = "n", .params = {"marked.php"},
         .script = "/srv/app/x.php", .rule_id = 2008, .kind = COMMON, .hint = 2},
        {.what = "check_block_excl without an action gives no hint", .letters = "l", .params = {"marked.php"},
         .script = "/srv/app/x.php", .rule_id = 2021, .kind = COMMON, .hint = 0},
        {.what = "check_block with KILL gives no hint", .letters = "o", .params = {"marked.php"},
         .script = "/srv/app/x.php", .rule_id = 2009, .kind = COMMON, .hint = 0},
    });
}

// Letter b fires rule 80000, and the text must be the one its rule source gives. The label stays
// empty because no table prints it.
TEST_P(ChainChecks, DescriptionComesFromTheStorage) {
    const tavo_recognizer_result r = judge({.what = "", .letters = "b"});
    EXPECT_STREQ(r.description, "first of the block band");
}

// An internal hit overrides the host's setting: letter d fires 120000, and a configured 1 or 2
// becomes 0. A common hit (c, a) and a call where nothing fired (x) leave the configured action as
// it is.
TEST_P(ChainChecks, ResultAction) {
    const struct {
        const char* letters;
        int configured;
        int effective;
    } cases[] = {{"d", 1, 0}, {"d", 2, 0}, {"c", 2, 2}, {"a", 1, 1}, {"x", 3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.letters);
        const tavo_recognizer_result r = judge({.what = "", .letters = c.letters});
        EXPECT_EQ(tavo_result_action(&r, c.configured), c.effective);
    }
}

// Log mode only fills the gap when no rule fires: x then gives a log entry, while a keeps its
// ordinary hit.
TEST_P(ChainChecks, LogModeAndRceLoggerFlag) {
    run_table({
        {.what = "nothing fires, no log", .letters = "x"},
        {.what = "nothing fires, log mode", .letters = "x", .log_mode = 1, .kind = TAVO_KIND_LOG},
        {.what = "a hit is not a log entry", .letters = "a", .log_mode = 1, .rule_id = 79999, .kind = COMMON},
    });
    // While the flag is set, the same rule 79999 is reported as internal instead of common; log
    // entries keep their kind. The flag lasts over several calls until it is reset.
    tavo_set_logger_rce();
    EXPECT_EQ(tavo_is_rce_logger_log_mode(), 1);
    run_table({
        {.what = "flag set: a hit is internal", .letters = "a", .rule_id = 79999, .kind = INTERNAL},
        {.what = "flag set: a log entry stays one", .letters = "x", .log_mode = 1, .kind = TAVO_KIND_LOG},
    });
    tavo_reset_logger_rce();
    EXPECT_EQ(tavo_is_rce_logger_log_mode(), 0);
    run_table({{.what = "flag reset", .letters = "a", .rule_id = 79999, .kind = COMMON}});
}

// The rule behind g has level 3, so asking for 1 or 3 includes it and 4 does not; INT_MIN and
// INT_MAX are the ends of that comparison. The rule behind h sits in disabled group 2 and fires
// only when that id is asked. Ids that name no group, such as -1 and INT_MAX, must select nothing,
// and enabled groups take part whichever id is given.
TEST_P(ChainChecks, LevelsAndGroups) {
    run_table({
        {.what = "level 3 rule, level 1 asked", .letters = "g", .level = 1, .rule_id = 2002, .kind = COMMON},
        {.what = "level 3 rule, level 3 asked", .letters = "g", .level = 3, .rule_id = 2002, .kind = COMMON},
        {.what = "level 3 rule, level 4 asked", .letters = "g", .level = 4},
        {.what = "lowest level asks for all", .letters = "g", .level = INT_MIN, .rule_id = 2002, .kind = COMMON},
        {.what = "highest level skips all", .letters = "a", .level = INT_MAX},
        {.what = "disabled group not asked", .letters = "h"},
        {.what = "disabled group asked by id", .letters = "h", .group = 2, .rule_id = 2003, .kind = COMMON},
        {.what = "another group asked", .letters = "h", .group = 1},
        {.what = "group -1 selects none by id", .letters = "h", .group = -1},
        {.what = "group INT_MAX selects none", .letters = "h", .group = INT_MAX},
        {.what = "enabled groups stay with a group asked", .letters = "a", .group = 2, .rule_id = 79999,
         .kind = COMMON},
        {.what = "an application's group takes part", .letters = "k", .rule_id = 2018, .kind = COMMON},
    });
}

// Letters are given oldest first but matched newest first. "DE" reads "E|D|" and fires 2001;
// adding a gives "a|E|D|", where 2001 no longer matches at the start and 79999 fires instead. "QP"
// reads "P|Q|" and fires 2004, while "P|" is too short and "P|R|" differs. Rules 2005 and 2006
// also raise the call's letter to upper case, but 2005 does so only if its file check hits:
// /up/notes.txt leaves e alone.
TEST_P(ChainChecks, DetectionKinds) {
    run_table({
        {.what = "expression on the newest letters", .letters = "DE", .function = "eval", .rule_id = 2001,
         .kind = COMMON, .hint = 1},
        {.what = "expression anchored at the newest", .letters = "DEa", .function = "eval", .rule_id = 79999,
         .kind = COMMON},
        {.what = "function list refuses another", .letters = "DE", .function = "assert"},
        {.what = "literal prefix", .letters = "QP", .rule_id = 2004, .kind = COMMON},
        {.what = "literal prefix longer than the text", .letters = "P"},
        {.what = "literal prefix differs", .letters = "RP"},
        {.what = "first character, lower case", .letters = "e", .params = {"/up/shell.php"}, .rule_id = 2005,
         .kind = COMMON, .first_after = 'E'},
        {.what = "first character, upper case", .letters = "E", .params = {"/up/shell.php"}},
        {.what = "first character, no suspicious file", .letters = "e", .params = {"/up/notes.txt"},
         .first_after = 'e'},
        {.what = "skip_fp marks the call", .letters = "j", .script = "/srv/app/global.php", .rule_id = 2006,
         .kind = COMMON, .first_after = 'J'},
        {.what = "a plain hit leaves the letter", .letters = "a", .rule_id = 79999, .kind = COMMON,
         .first_after = 'a'},
    });
}

// A host may name its functions from one buffer it rewrites: what the walk
// keeps of an earlier call's function must follow the name, not the address.
TEST_P(ChainChecks, OneNameBufferHoldingOtherFunctions) {
    // Its last byte stays 0 throughout, because the fill in the loop stops one byte short of the
    // end.
    char name[64] = {};
    const struct {
        const char* function;
        int rule_id;
    } calls[] = {{"eval", 2001}, {"assert", 0}, {"eval", 2001}, {"evaluate", 0}, {"eva", 0},
                 {"eval", 2001}, {"", 0},        {"eval", 2001}};
    // Hits and misses alternate so that an answer kept from the call before would be wrong.
    // "evaluate" begins with eval and "eva" is cut from it, so a comparison of only part of the
    // name fails here too. After "eva" the buffer holds x bytes behind the terminator, which a
    // length remembered from an earlier name would run into.
    for (const auto& c : calls) {
        SCOPED_TRACE(c.function);
        std::memset(name, 'x', sizeof name - 1);  // bytes past the name are not its end
        std::memcpy(name, c.function, std::strlen(c.function) + 1);
        const call_case call{.what = c.function, .letters = "DE", .function = name};
        expect_result(judge(call), c.rule_id, c.rule_id != 0 ? COMMON : 0, c.rule_id != 0 ? 1 : 0);
    }
}

// A suppressed call reports nothing at all, not a weaker hit. Rule 2001 is silenced by the set of
// known.php only there, and 2018 by the global set only in global.php. The wildcard entry for w
// does not count here, so 2020 fires; the host's own check can ask for it.
TEST_P(ChainChecks, FalsePositives) {
    run_table({
        {.what = "own set suppresses in its script", .letters = "DE", .function = "eval",
         .script = "/srv/app/known.php"},
        {.what = "own set does not reach other scripts", .letters = "DE", .function = "eval",
         .script = "/srv/app/global.php", .rule_id = 2001, .kind = COMMON,
         .hint = 1},
        {.what = "global set suppresses", .letters = "k", .script = "/srv/app/global.php"},
        {.what = "global set, another script", .letters = "k", .script = "/srv/app/other.php", .rule_id = 2018,
         .kind = COMMON},
        {.what = "an A entry needs an empty text", .letters = "i", .script = "/srv/app/quiet.php"},
        {.what = "wildcard entries are not consulted", .letters = "w", .rule_id = 2020, .kind = COMMON},
    });
}

TEST_P(ChainChecks, HostFalsePositiveCheck) {
    tavo_set_cur_php_fname("/srv/app/other.php", nullptr, 1);
    EXPECT_EQ(tavo_check_fp("w|", 2, 0), 0);
    EXPECT_EQ(tavo_check_fp("w|", 2, 1), 1);
    EXPECT_EQ(tavo_check_fp("x|", 2, 1), 0);
    tavo_set_cur_php_fname("/srv/app/global.php", nullptr, 1);
    EXPECT_EQ(tavo_check_fp("k|", 2, 0), 1);
    EXPECT_EQ(tavo_check_fp("w|", 2, 1), 0) << "a script with its own entries never reaches the wildcard";
    tavo_set_cur_php_fname("/srv/app/quiet.php", nullptr, 1);
    // The A entry of quiet.php stands for an empty call text, and it is not matched as a pattern
    // against a text that is there.
    EXPECT_EQ(tavo_check_fp("", 0, 0), 1);
    EXPECT_EQ(tavo_check_fp("ANY EMPTY TEXT", 14, 0), 0) << "an A entry is no expression";
    EXPECT_EQ(tavo_check_fp_inner("k|", 2, 1, nullptr), 0);
}

// An entry silences just its listed rules in its own script: 79999 and 2004 in wl.php, while 80000
// still fires there. An id list starting with 0 silences the whole script. The entry with the
// empty name covers rule 2019 everywhere, even in a call without a script.
TEST_P(ChainChecks, Whitelist) {
    run_table({
        {.what = "whitelisted for its script", .letters = "a", .script = "/srv/app/wl.php"},
        {.what = "second id of the entry", .letters = "QP", .script = "/srv/app/wl.php"},
        {.what = "the same rule elsewhere", .letters = "a", .script = "/srv/app/index.php", .rule_id = 79999,
         .kind = COMMON},
        {.what = "another rule in that script", .letters = "b", .script = "/srv/app/wl.php", .rule_id = 80000,
         .kind = COMMON, .hint = 1},
        {.what = "first id 0 whitelists the script", .letters = "b", .script = "/srv/app/all.php"},
        {.what = "common entry", .letters = "f", .script = "/srv/app/index.php"},
        {.what = "common entry without a script", .letters = "f", .script = nullptr},
    });
    if (GetParam() == 4)
        run_table({{.what = "an entry without ids whitelists nothing", .letters = "a", .script = "/srv/app/none.php",
                    .rule_id = 79999, .kind = COMMON}});
    // Rule 2019 is in the common entry, so this holds whichever script the tables above left
    // current.
    EXPECT_EQ(tavo_is_file_white_listed(2019), 1);
    tavo_set_cur_php_fname("/srv/app/wl.php", nullptr, 1);
    EXPECT_EQ(tavo_is_file_white_listed(79999), 1);
    EXPECT_EQ(tavo_is_file_white_listed(80000), 0);
    // Id 0 means every rule only inside a whitelist entry; as a question it finds nothing in
    // wl.php.
    EXPECT_EQ(tavo_is_file_white_listed(0), 0);
}

TEST_P(ChainChecks, MailHeuristic) {
    run_table({
        {.what = "mail", .letters = "m", .function = "mail", .rule_id = 2007, .kind = COMMON},
        {.what = "Mail is another function", .letters = "m", .function = "Mail"},
        {.what = "fsockopen to 587", .letters = "m", .function = "fsockopen", .params = {"smtp.example", "587"},
         .rule_id = 2007, .kind = COMMON},
        {.what = "pfsockopen to 25", .letters = "m", .function = "pfsockopen", .params = {"smtp.example", "25"},
         .rule_id = 2007, .kind = COMMON},
        {.what = "fsockopen to 80", .letters = "m", .function = "fsockopen", .params = {"web.example", "80"}},
        {.what = "fsockopen without port", .letters = "m", .function = "fsockopen", .params = {"smtp.example"}},
        {.what = "stream_socket_client host:465", .letters = "m", .function = "stream_socket_client",
         .params = {"smtp.example:465"}, .rule_id = 2007, .kind = COMMON},
        {.what = "stream_socket_client without colon", .letters = "m", .function = "stream_socket_client",
         .params = {"smtp.example"}},
        {.what = "stream_socket_client, first colon not a port", .letters = "m",
         .function = "stream_socket_client", .params = {"tcp://smtp.example:25"}},
        {.what = "socket_connect to 25", .letters = "m", .function = "socket_connect",
         .params = {"#socket", "192.0.2.1", "25"}, .rule_id = 2007, .kind = COMMON},
        {.what = "socket_connect, port missing", .letters = "m", .function = "socket_connect",
         .params = {"#socket", "192.0.2.1"}},
        {.what = "socket_connect, huge port", .letters = "m", .function = "socket_connect",
         .params = {"#socket", "192.0.2.1", "99999999999999999999999"}},
        {.what = "no function name", .letters = "m", .function = nullptr},
    });
}

// Rule 2008 (n) fires on a marked file or on one that fits the exclude pattern; 2009 (o) takes
// only marked files. Any parameter may name the file, and a relative name is joined to the
// script's directory: marked.php is the marked file from /srv/app but not from /srv/other. Without
// a script there is no inclusion, even for an absolute path.
TEST_P(ChainChecks, InclusionAndExcludePattern) {
    run_table({
        {.what = "excl: nothing marked", .letters = "n", .params = {"clean.php"}, .script = "/srv/app/x.php"},
        {.what = "excl: marked file", .letters = "n", .params = {"clean.php", "marked.php"},
         .script = "/srv/app/x.php", .rule_id = 2008, .kind = COMMON, .hint = 2},
        {.what = "excl: marked, relative to another dir", .letters = "n", .params = {"marked.php"},
         .script = "/srv/other/x.php"},
        {.what = "excl: exclude pattern", .letters = "n", .params = {"/srv/pattern-excluded/f.php"},
         .rule_id = 2008, .kind = COMMON, .hint = 2},
        {.what = "block: exclude pattern is not inclusion", .letters = "o",
         .params = {"/srv/pattern-excluded/f.php"}},
        {.what = "block: marked", .letters = "o", .params = {MARKED_FILE}, .rule_id = 2009, .kind = COMMON},
        {.what = "block: no script, no inclusion", .letters = "o", .params = {MARKED_FILE}, .script = nullptr},
    });
    // The same parameter fired rule 2008 in the table above; with the option off the pattern is
    // not consulted. The option is switched on again before the malware directory is taken away,
    // which in turn leaves the marked file unknown.
    tavo_set_exclude_list_opt(0);
    run_table({{.what = "exclude option off", .letters = "n", .params = {"/srv/pattern-excluded/f.php"}}});
    tavo_set_exclude_list_opt(1);
    tavo_set_malware_directory_config(nullptr);
    run_table({{.what = "no malware directory", .letters = "o", .params = {MARKED_FILE}}});
}

// These rules test the script or the parameters on top of the letters. Rules 2011 and 2012 accept
// a match in any parameter, 2013 looks at the first one only. Its two spared cases begin with
// http: like the hit, but name an excluded file or directory. Rule 2014 needs both the file name
// and the content to fit, so a missing second parameter is a miss.
TEST_P(ChainChecks, PrechecksOnParameters) {
    run_table({
        {.what = "script extension", .letters = "p", .script = "/srv/app/lib.inc", .rule_id = 2010, .kind = COMMON},
        {.what = "script extension differs", .letters = "p", .script = "/srv/app/lib.php"},
        {.what = "script extension, no script", .letters = "p", .script = nullptr},
        {.what = "parameter extension", .letters = "q", .params = {"a", "b.phtml"}, .rule_id = 2011,
         .kind = COMMON},
        {.what = "parameter extension differs", .letters = "q", .params = {"b.php"}},
        {.what = "parameter extension, no parameters", .letters = "q"},
        {.what = "expression on any parameter", .letters = "r", .params = {"x", "wget http://e"}, .rule_id = 2012,
         .kind = COMMON},
        {.what = "expression matches none", .letters = "r", .params = {"curl http://e"}},
        {.what = "prefix on the first parameter", .letters = "s", .params = {"http://e", "x"}, .rule_id = 2013,
         .kind = COMMON},
        {.what = "target: only the first parameter", .letters = "s", .params = {"x", "http://e"}},
        {.what = "fpa_negative spares excluded files", .letters = "s", .params = {"http://e/excluded.php"}},
        {.what = "fpa_negative spares an excluded directory", .letters = "s", .params = {"http:/srv/vendor.d/x"}},
        {.what = "file operation", .letters = "t", .params = {"/w/a.php", "<?php echo"}, .rule_id = 2014,
         .kind = COMMON},
        {.what = "file operation, other name", .letters = "t", .params = {"/w/a.txt", "<?php echo"}},
        {.what = "file operation, content missing", .letters = "t", .params = {"/w/a.php"}},
        {.what = "file operation, content differs", .letters = "t", .params = {"/w/a.php", "text"}},
    });
}

// For fopen the mode decides what a write is: w and r+ are, r and rb are not. The two target bits
// differ in what spares a write. Bit 1 needs both the file and the running script to be excluded,
// while for bit 4 the excluded file alone is enough. The name x.ph is too short to be compared
// with the exclude set, so it still fires. Bit 8 rules are judged by tavo_check_chain_rinit, see
// RequestStart.
TEST_P(ChainChecks, Targets) {
    run_table({
        {.what = "bit 1: a write", .letters = "u", .function = "fopen", .params = {"/w/a.txt", "w"},
         .rule_id = 2015, .kind = COMMON},
        {.what = "bit 1: a read", .letters = "u", .function = "fopen", .params = {"/w/a.txt", "r"}},
        {.what = "bit 1: rb is a read", .letters = "u", .function = "fopen", .params = {"/w/a.txt", "rb"}},
        {.what = "bit 1: r+ writes", .letters = "u", .function = "fopen", .params = {"/w/a.txt", "r+"},
         .rule_id = 2015, .kind = COMMON},
        {.what = "bit 1: excluded file, plain script", .letters = "u", .function = "fopen",
         .params = {"/w/excluded.php", "w"}, .rule_id = 2015, .kind = COMMON},
        {.what = "bit 1: excluded file, excluded script", .letters = "u", .function = "fopen",
         .params = {"/w/excluded.php", "w"}, .script = "/srv/vendor.d/lib.php"},
        {.what = "bit 1: not one of its functions", .letters = "u", .function = "fwrite", .params = {"/w/a", "w"}},
        {.what = "bit 4: a write", .letters = "v", .function = "fopen", .params = {"/w/a.txt", "w"},
         .rule_id = 2016, .kind = COMMON},
        {.what = "bit 4: an excluded file", .letters = "v", .function = "fopen",
         .params = {"/w/excluded.php", "w"}},
        {.what = "bit 4: a read", .letters = "v", .function = "fopen", .params = {"/w/a.txt", "r"}},
        {.what = "bit 4: short parameters are never excluded", .letters = "v", .function = "f",
         .params = {"x.ph"}, .rule_id = 2016, .kind = COMMON},
        {.what = "bit 8 rules wait for the request start", .letters = "i"},
    });
}

// The script's own rules and those for every script are asked only after the group rules: a in
// scripted.php still gives 79999. The rules for every script also need a current script, so a call
// without one gets nothing.
TEST_P(ChainChecks, ScriptRulesAreTheFallback) {
    run_table({
        {.what = "the script's own rule", .letters = "y", .script = "/srv/app/scripted.php", .rule_id = 3001,
         .kind = COMMON, .hint = 1},
        {.what = "not in another script", .letters = "y", .script = "/srv/app/index.php"},
        {.what = "rules for every script", .letters = "z", .script = "/srv/app/index.php", .rule_id = 3002,
         .kind = COMMON},
        {.what = "every script needs a script", .letters = "z", .script = nullptr},
        {.what = "group rules come first", .letters = "a", .script = "/srv/app/scripted.php", .rule_id = 79999,
         .kind = COMMON},
    });
}

TEST_P(ChainChecks, TraceOfCalls) {
    // One request: the queue keeps every call, newest first; a marked call
    // keeps its upper-case letter for the later calls.
    tavo_set_cur_php_fname("/srv/app/index.php", nullptr, 1);
    // Done once before the loop, unlike in the tables, so that the letters pile up as they do
    // during a request.
    tavo_queue_buffer_init(0);
    const struct {
        char letter;
        const char* function;
        const char* param;
        int rule_id;
        // The whole queue text after the verdict. The third call enters as "e|E|D|", fires 2005
        // and is left as "E|E|D|"; the raised letter then stays in the text that the calls for Q
        // and P are judged on. The last one, "P|Q|E|E|D|", begins with the prefix of rule 2004.
        const char* text_after;
    } trace[] = {
        {'D', "base64_decode", "ZXZhbA==", 0, "D|"},
        {'E', "eval", "echo 1;", 2001, "E|D|"},
        {'e', "fn", "/up/shell.php", 2005, "E|E|D|"},
        {'Q', "fn", "x", 0, "Q|E|E|D|"},
        {'P', "fn", "x", 2004, "P|Q|E|E|D|"},
    };
    for (const auto& call : trace) {
        SCOPED_TRACE(call.letter);
        tavo_queue_buffer_add(call.letter);
        // The parameters belong to a single call and are dropped before the next one, while the
        // queue is kept.
        tavo_free_func_params_new();
        tavo_add_func_param_value_add_new(call.param, std::strlen(call.param));
        tavo_recognizer_result r;
        // The check gets the queue's own buffer, not a copy, because it marks a call by rewriting
        // the letter in place. The length is read after the new letter has been added.
        tavo_check_chain(0, &r, 0, call.function, const_cast<char*>(tavo_queue_buffer_string()), tavo_queue_buffer_string_len(), 0,
                         0);
        EXPECT_EQ(r.rule_id, call.rule_id);
        EXPECT_STREQ(tavo_queue_buffer_string(), call.text_after);
    }
}

// The check at the start of a request has neither letters nor a function, so only the script's
// name, the level and the log mode decide. Rule 2017 is silenced by the A entry of quiet.php,
// since the call text is empty at this point, and by an excluded file or directory. As in the
// chain check, log mode yields a log entry when nothing fires.
TEST_P(ChainChecks, RequestStart) {
    const struct {
        const char* what;
        const char* script;
        int level;
        int log_mode;
        int rule_id;
        uint32_t kind;
    } cases[] = {
        {"a PHP script", "/srv/app/start.php", 0, 0, 2017, COMMON},
        {"an A entry suppresses it", "/srv/app/quiet.php", 0, 0, 0, 0},
        {"another extension", "/srv/app/lib.inc", 0, 0, 0, 0},
        {"an excluded script", "/srv/app/excluded.php", 0, 0, 0, 0},
        {"a script of an excluded directory", "/srv/vendor.d/a.php", 0, 0, 0, 0},
        {"above the rule's level", "/srv/app/start.php", 2, 0, 0, 0},
        {"log mode", "/srv/app/lib.inc", 0, 1, 0, TAVO_KIND_LOG},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tavo_set_cur_php_fname(c.script, nullptr, 1);
        tavo_recognizer_result r;
        std::memset(&r, 0xA5, sizeof r);
        tavo_check_chain_rinit(&r, c.log_mode, c.level, 0, c.script);
        expect_result(r, c.rule_id, c.kind, 0);
    }
    // A null script is accepted and gives an empty record.
    tavo_recognizer_result r;
    tavo_check_chain_rinit(&r, 0, 0, 0, nullptr);
    expect_result(r, 0, 0, 0);
}

// The length is an upper bound and the terminator ends the text earlier, so "a|" with 100000 still
// fires 79999. A shorter length really cuts: "E|D|" and "P|Q|" with 3 lose their last bar and
// match neither the expression nor the prefix.
TEST_P(ChainChecks, HostileCallTexts) {
    tavo_set_cur_php_fname("/srv/app/index.php", nullptr, 1);
    tavo_free_func_params_new();
    const struct {
        const char* what;
        const char* text;
        std::size_t length;
        const char* function;
        int rule_id;
    } cases[] = {
        {"null text", nullptr, 5, "fn", 0},
        {"length 0", "a|", 0, "fn", 0},
        {"length beyond the text stops at its end", "a|", 100000, "fn", 79999},
        {"length cuts an expression", "E|D|", 3, "eval", 0},
        {"length cuts a prefix", "P|Q|", 3, "fn", 0},
        {"null function name", "E|D|", 4, nullptr, 0},
        {"empty function name", "E|D|", 4, "", 0},
        {"empty text", "", 0, "fn", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A buffer just as long as the text, so a read past it is caught.
        const std::string given = c.text != nullptr ? c.text : "";
        // A vector puts even a short text on the heap at its exact size; a std::string may keep it
        // inside the object, where a read past the end could go unnoticed.
        std::vector<char> text(given.begin(), given.end());
        text.push_back('\0');
        tavo_recognizer_result r;
        tavo_check_chain(0, &r, 0, c.function, c.text != nullptr ? text.data() : nullptr, c.length, 0, 0);
        EXPECT_EQ(r.rule_id, c.rule_id);
    }
    // A null record must be accepted by both checks. Log mode is on so that there would be an
    // entry to write even though no rule fires.
    tavo_check_chain(0, nullptr, 1, "fn", nullptr, 0, 0, 0);
    tavo_check_chain_rinit(nullptr, 1, 0, 0, nullptr);
    // Without a result the configured action is passed through unchanged.
    EXPECT_EQ(tavo_result_action(nullptr, 3), 3);
}

// The values are unsigned to fit the uint32_t parameter, and the suffixes v3 and v4 show in a
// failing test's name which whitelist version was attached.
INSTANTIATE_TEST_SUITE_P(WhitelistVersions, ChainChecks, ::testing::Values(3u, 4u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                             return "v" + std::to_string(info.param);
                         });

TEST(ChainChecksEmptyStorage, NothingIsDetected) {
    // No rules, no groups, no false-positive rules, an empty exclude set.
    installed_rules rules(std::string(FIXTURES_DIR) + "/tool-minimal-sources");
    ASSERT_TRUE(rules.ok());
    tavo_test::attached_rules attached(rules);
    ASSERT_TRUE(attached.ok());
    for (int log_mode : {0, 1}) {
        SCOPED_TRACE(log_mode);
        // The letters read "F|I|S|" here, and the parameters name a file and a mode, so each part
        // of the check has something to look at and still finds no rule. Group 1 is asked for
        // although the storage has no groups.
        char* text = tavo_test::prepare_hooked_call("/srv/app/index.php", "SIF", {"/w/excluded.php", "r"});
        tavo_recognizer_result r;
        tavo_check_chain(0, &r, log_mode, "fopen", text, tavo_queue_buffer_string_len(), 0, 1);
        EXPECT_EQ(r.rule_id, 0);
        // With no rules at all, the log mode alone decides the kind, in the chain check and in the
        // request-start check below.
        EXPECT_EQ(r.kind, log_mode != 0 ? static_cast<uint32_t>(TAVO_KIND_LOG) : 0u);
        tavo_check_chain_rinit(&r, log_mode, 0, 1, "/srv/app/index.php");
        EXPECT_EQ(r.kind, log_mode != 0 ? static_cast<uint32_t>(TAVO_KIND_LOG) : 0u);
    }
    EXPECT_EQ(tavo_check_fp("F|", 2, 1), 0);
    EXPECT_EQ(tavo_check_fp("", 0, 1), 0);
    EXPECT_EQ(tavo_target_fpa_postivie_detection_by_map_reverse(), 0);
}

// Needs no fixture, since nothing may be attached; the null global data at the end confirms that.
// The checks must still fill in the record: empty without log mode, a complete log entry with it.
TEST(ChainChecksDetached, NothingIsDetected) {
    tavo_recognizer_result r;
    char text[] = "a|";
    tavo_check_chain(0, &r, 0, "fn", text, 2, 0, 0);
    EXPECT_EQ(r.detected, 0u);
    EXPECT_EQ(r.kind, 0u);
    tavo_check_chain(0, &r, 1, "fn", text, 2, 0, 0);
    EXPECT_EQ(r.detected, 1u);
    EXPECT_EQ(r.kind, static_cast<uint32_t>(TAVO_KIND_LOG));
    EXPECT_STREQ(r.recognizer, "Log recognizer");
    tavo_check_chain_rinit(&r, 0, 0, 0, "/srv/app/start.php");
    EXPECT_EQ(r.detected, 0u);
    EXPECT_EQ(tavo_check_fp("a|", 2, 1), 0);
    EXPECT_EQ(tavo_get_global_data(), nullptr);
}

}  // namespace
