// The reader of the "rules" section: rule records in the storage area (and,
// for the per-script build, heap rules moved into a script map).
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "area_builds.h"
#include "byte_io.h"
#include "cli_support.h"
#include "fp_rules_reader.h"
#include "map.h"
#include "reader_test_util.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rule_compile.h"
#include "rule_records.h"
#include "rules_reader.h"

namespace {

using tavo_test::TempDir;
using tavo_test::write_file;

using reader_test::chain;
using reader_test::set_keys;

// The storage area holds its sets as plain bytes, so this only changes the pointer type and copies
// nothing. The result is good as long as the area itself.
const rev_ordered_set* set_of(const unsigned char* bytes) { return reinterpret_cast<const rev_ordered_set*>(bytes); }

// A null map yields an empty set, so a rule without functions compares like one with no names.
// Collecting into a std::set also keeps the tests independent of the order in which the map hands
// out its keys.
std::set<std::string> map_keys(const void* m) {
    std::set<std::string> out;
    if (m == nullptr) return out;
    // A fresh iterator starts before the first node, and map_next_ returns null once the nodes run
    // out, which ends the loop.
    map_iter it = map_iter_();
    while (const char* k = map_next_(&static_cast<const map*>(m)->base, &it)) out.insert(k);
    return out;
}

// A rules source holding one rule entry with the given body lines (each
// indented under "rule:").
std::string one_rule(const std::string& body) { return "rules:\n  - rule:\n" + body; }

// Each test runs inside a fresh directory: the danger-file groups are read
// by relative name, as the tool does in its source directory.
class RulesReader : public ::testing::Test {
protected:
    // The old directory is saved before the change so that TearDown can return to it. The area
    // gets its full size of 4 MiB before the allocator is set up in it, because the allocator
    // keeps its state inside those bytes. A failed assertion here skips the test body, but
    // TearDown still runs.
    void SetUp() override {
        ASSERT_NE(getcwd(old_cwd_, sizeof old_cwd_), nullptr);
        ASSERT_EQ(chdir(dir_.path().c_str()), 0);
        area_.assign(4 << 20, 0);
        ASSERT_EQ(brp_malloc_init2(area_.data(), area_.size()), 0);
    }
    // This runs before the members are destroyed, so the process has left the directory by the
    // time dir_ goes away.
    void TearDown() override {
        free_fp_node_list();
        ASSERT_EQ(chdir(old_cwd_), 0);
    }

    // Rules returned by build() lie in these bytes, so area_ must not be resized after SetUp.
    void* area() { return area_.data(); }

    // Reads the false-positive section (as the build does first), then the
    // rules into the area; returns the storage rules in list order.
    std::vector<const rule*> build(const std::string& yaml) {
        // The relative name works because SetUp moved into the test's own directory. A second call
        // in the same test overwrites the file.
        write_file("rules.yaml", yaml);
        fp_set fp{};
        // The exceptions have to be read first because check_fp_list names them by id. Were the
        // order reversed, a rule naming an id would end the process, as the cases of
        // BadExceptionIdsEndTheBuild do.
        make_fp_list("rules.yaml", &fp, area(), 0);
        return chain(make_detectors("rules.yaml", area(), nullptr));
    }

    // ASSERT macros return from a void function and cannot be used here, so a wrong count is
    // recorded with EXPECT and an empty list becomes null for the caller to assert on. Repeated
    // calls in one test keep working in the area set up once, which must hold the rules of a whole
    // case table.
    const rule* build_one(const std::string& body) {
        auto rules = build(one_rule(body));
        EXPECT_EQ(rules.size(), 1u);
        return rules.empty() ? nullptr : rules[0];
    }

    // Runs the reader in a child and returns its exit status and stderr.
    tavo_test::RunResult build_in_child(const std::string& yaml) {
        // The file is written by the parent, in the directory the child is then given. A child is
        // needed because a refused source ends the whole process, which would take the test
        // program with it.
        write_file("rules.yaml", yaml);
        return tavo_test::run_in_child(
            [] {
                // The lambda captures nothing, so the child builds a 1 MiB area of its own instead
                // of using area_. The rules it makes are dropped, since only the exit status and
                // the messages matter.
                std::vector<unsigned char> a(1 << 20, 0);
                brp_malloc_init2(a.data(), a.size());
                fp_set fp{};
                make_fp_list("rules.yaml", &fp, a.data(), 0);
                make_detectors("rules.yaml", a.data(), nullptr);
            },
            dir_.path());
    }

    TempDir dir_;
    char old_cwd_[PATH_MAX];
    // Sized once in SetUp. The records and their strings live in it, so it has to outlast every
    // pointer a test takes from build().
    std::vector<unsigned char> area_;
};

// The unary plus passes the value of a field to the macro instead of a reference to the field
// inside the record. It also widens small fields to int, so that they print as numbers.
TEST_F(RulesReader, EntriesComeOutInFileOrder) {
    auto rules = build(
        "rules:\n"
        "  - rule:\n      id: 1\n      group_id: 3\n"
        "  - rule:\n      id: 2\n      group_id: 3\n");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(+rules[0]->id, 1);
    EXPECT_EQ(+rules[1]->id, 2);
}

// The unknown key is skipped, yet its entry still makes a rule, so what is checked here are the
// starting values of a record. The action is compared with its constant because "no action" is a
// set value, while the other fields start at zero or null.
TEST_F(RulesReader, RuleWithoutKeysIsZeroButItsAction) {
    auto rules = build("rules:\n  - rule:\n      unknown_key: 5\n");
    ASSERT_EQ(rules.size(), 1u);
    const rule* r = rules[0];
    EXPECT_EQ(+r->action, RULE_ACTION_NO_ACTION);
    EXPECT_EQ(+r->id, 0);
    EXPECT_EQ(+r->group_id, 0);
    EXPECT_EQ(+r->detection, nullptr);
    EXPECT_EQ(+r->detection_status, 0);
    EXPECT_EQ(+r->has_functions, 0);
    EXPECT_EQ(+r->has_danger_files, 0);
    EXPECT_EQ(+r->fp.list_count, 0);
    EXPECT_EQ(+r->next, nullptr);
}

// The keywords are tried in a fixed order, LOG before BLOCK before KILL, wherever they stand in
// the value. KILL_BLOCK therefore gives BLOCK although KILL comes first in the text. The match is
// case sensitive, so "log" finds nothing.
TEST_F(RulesReader, ActionIsTheFirstMatchingSubstring) {
    const struct {
        const char* value;
        int32_t action;
    } cases[] = {
        {"LOG_AND_BLOCK", RULE_ACTION_LOG}, {"BLOCK", RULE_ACTION_BLOCK},       {"KILL_BLOCK", RULE_ACTION_BLOCK},
        {"DO_KILL", RULE_ACTION_KILL},      {"log", RULE_ACTION_NO_ACTION},     {"nothing", RULE_ACTION_NO_ACTION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const rule* r = build_one(std::string("      action: ") + c.value + "\n");
        // Dereferencing a null rule would crash, so a failed build ends the test here.
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(+r->action, c.action);
    }
}

// Leading blanks and a sign are accepted, and reading stops at the first character that is not a
// digit: " -5x" gives -5 and 12abc gives 12. The quotes keep YAML from dropping the leading blank.
TEST_F(RulesReader, IntegerKeysTakeTheLeadingNumber) {
    const rule* r = build_one(
        "      id: \" -5x\"\n"
        "      level: 12abc\n"
        "      check_mail: 1\n"
        "      group_id: \"+7\"\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->id, -5);
    EXPECT_EQ(+r->level, 12);
    EXPECT_EQ(+r->check_mail, 1);
    EXPECT_EQ(+r->group_id, 7);

    // Text without any leading digits, the empty value included, counts as 0 and is not an error.
    r = build_one("      id: abc\n      level: \"\"\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->id, 0);
    EXPECT_EQ(+r->level, 0);
}

// The stored length leaves out the terminating zero, so ".php" has length 4. The blanks inside the
// description are kept.
TEST_F(RulesReader, DescriptionAndCheckExtAreCopied) {
    const rule* r = build_one("      description: Eval of a request\n      check_ext: .php\n");
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->description, "Eval of a request");
    EXPECT_STREQ(r->check_ext, ".php");
    EXPECT_EQ(+r->check_ext_len, 4u);
}

// The first two characters choose the kind: "r:" a regular expression, "s:" a literal prefix, "c:"
// a single byte. Anything else is taken whole as a regular expression, so a lone "r" becomes "^r".
// An expression gets a leading "^" unless it already has one, which makes "r:eval" and "r:^eval"
// store the same text. The status is 1 when compiled, -1 when the expression is refused, and 0
// when there is none to compile.
TEST_F(RulesReader, DetectionByPrefix) {
    const struct {
        const char* value;  // YAML text of the value
        int32_t kind;
        const char* expression;  // stored regular expression, or null
        const char* prefix;      // stored literal prefix, or null
        char byte;
        int32_t status;
    } cases[] = {
        {"r:eval", DETECTION_KIND_REGEX, "^eval", nullptr, 0, 1},
        {"eval", DETECTION_KIND_REGEX, "^eval", nullptr, 0, 1},
        {"r:^eval", DETECTION_KIND_REGEX, "^eval", nullptr, 0, 1},
        {"^eval", DETECTION_KIND_REGEX, "^eval", nullptr, 0, 1},
        {"\"r:(\"", DETECTION_KIND_REGEX, "^(", nullptr, 0, -1},
        {"s:<?php", DETECTION_KIND_PREFIX, nullptr, "<?php", 0, 0},
        {"c:A", DETECTION_KIND_CHAR, nullptr, nullptr, 'A', 0},
        {"\"c:\"", DETECTION_KIND_CHAR, nullptr, nullptr, 0, 0},
        {"r", DETECTION_KIND_REGEX, "^r", nullptr, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // The case value is pasted in as YAML text, so the quotes seen in some cases belong to
        // YAML and do not reach the reader. A plain "c:" would be read as a mapping key without
        // them.
        const rule* r = build_one(std::string("      detection: ") + c.value + "\n");
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(+r->detection_kind, c.kind);
        EXPECT_EQ(+r->detection_status, c.status);
        // A refused expression still keeps its text: "r:(" is stored as "^(" with status -1.
        if (c.expression) EXPECT_STREQ(r->detection, c.expression);
        else EXPECT_EQ(+r->detection, nullptr);
        if (c.prefix) {
            EXPECT_STREQ(r->detection_string, c.prefix);
            EXPECT_EQ(+r->detection_string_len, std::strlen(c.prefix));
        } else {
            EXPECT_EQ(+r->detection_string, nullptr);
        }
        EXPECT_EQ(+r->detection_char, c.byte);
        // A compiled program is present exactly when the status is 1, so the status alone tells
        // whether the expression can be run.
        EXPECT_EQ(r->detection_expr.compiled != nullptr, c.status == 1);
    }
}

// The first value fills in the expression text, the compiled program and status 1. The second has
// to clear all three, or a rule of the prefix kind would still carry a regular expression.
TEST_F(RulesReader, LaterDetectionReplacesTheEarlier) {
    const rule* r = build_one("      detection: r:eval\n      detection: s:<?\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->detection_kind, DETECTION_KIND_PREFIX);
    EXPECT_EQ(+r->detection, nullptr);
    EXPECT_EQ(+r->detection_expr.compiled, nullptr);
    EXPECT_EQ(+r->detection_status, 0);
    EXPECT_STREQ(r->detection_string, "<?");
}

// These conditions need an explicit "r:" or "t:" followed by at least one character. "rx" lacks
// the colon and "r:" lacks the text, so both leave the condition at none. Unlike detection, the
// expression gets no "^" in front: "r:x" stores "x".
TEST_F(RulesReader, ParameterConditions) {
    const struct {
        const char* value;
        int32_t kind;
        const char* text;
        int32_t status;
    } cases[] = {
        {"r:x", RULE_RE_REGEX, "x", 1},     {"\"r:(\"", RULE_RE_REGEX, "(", -1},
        {"t:abc", RULE_RE_TEXT, "abc", 0},  {"x", RULE_RE_NONE, nullptr, 0},
        {"rx", RULE_RE_NONE, nullptr, 0},   {"\"r:\"", RULE_RE_NONE, nullptr, 0},
        {"abc", RULE_RE_NONE, nullptr, 0},
    };
    // All three keys must parse alike, so each goes through the whole table, which makes 3 times 7
    // builds in one area.
    for (const char* key : {"check_buf", "file_op_name", "file_op_content"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(key) + ": " + c.value);
            const rule* r = build_one(std::string("      ") + key + ": " + c.value + "\n");
            ASSERT_NE(r, nullptr);
            // This picks the field that belongs to the key just written. The keys are compared as
            // text, since equal string literals need not share an address.
            const rule_re& re = std::strcmp(key, "check_buf") == 0      ? r->check_buf
                                : std::strcmp(key, "file_op_name") == 0 ? r->file_op_name
                                                                        : r->file_op_content;
            EXPECT_EQ(+re.kind, c.kind);
            EXPECT_EQ(+re.status, c.status);
            if (c.text) {
                EXPECT_STREQ(re.text, c.text);
                EXPECT_EQ(+re.len, static_cast<int32_t>(std::strlen(c.text)));
            } else {
                EXPECT_EQ(+re.text, nullptr);
            }
            // A refused expression has status -1 and keeps its text, but must leave no compiled
            // program.
            EXPECT_EQ(re.expr.compiled != nullptr, c.status == 1);
        }
    }
}

// This condition has separate fields in the rule instead of a rule_re, but it follows the same
// prefix rules, and a value without a prefix leaves it at none.
TEST_F(RulesReader, ScriptExtCondition) {
    const rule* r = build_one("      script_ext: t:.php\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->script_ext_kind, RULE_RE_TEXT);
    EXPECT_STREQ(r->script_ext, ".php");
    EXPECT_EQ(+r->script_ext_len, 4u);

    // In the YAML the value reads r:.*\.php, because the doubled backslash belongs to the C++
    // literal. YAML leaves a backslash alone in an unquoted value, so it reaches the expression
    // unchanged.
    r = build_one("      script_ext: r:.*\\.php\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->script_ext_kind, RULE_RE_REGEX);
    EXPECT_STREQ(r->script_ext, ".*\\.php");
    EXPECT_EQ(+r->script_ext_status, 1);
    EXPECT_NE(+r->script_ext_expr.compiled, nullptr);

    r = build_one("      script_ext: p\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->script_ext_kind, RULE_RE_NONE);
    EXPECT_EQ(+r->script_ext, nullptr);
}

// check_fp is judged by its leading number: "yes" and "no" both count as 0 and set skip_fp, and
// "1" leaves it clear. check_block and check_block_excl write the same field, 1 for the first and
// 2 for the second, and "no" resets it to 0 whichever key had set it.
TEST_F(RulesReader, CheckFpAndCheckBlockValues) {
    const struct {
        const char* body;
        int32_t skip_fp;
        int32_t check_block;
    } cases[] = {
        {"      check_fp: 0\n", 1, 0},
        {"      check_fp: no\n", 1, 0},
        {"      check_fp: yes\n", 1, 0},
        {"      check_fp: 1\n", 0, 0},
        {"      check_block: yes\n", 0, 1},
        {"      check_block: true\n", 0, 1},
        {"      check_block: no\n", 0, 0},
        {"      check_block_excl: yes\n", 0, 2},
        {"      check_block_excl: no\n", 0, 0},
        // A nonzero number leaves check_block as it was.
        {"      check_block_excl: true\n      check_block: 2\n", 0, 2},
        {"      check_block: yes\n      check_block: 2\n", 0, 1},
        {"      check_block_excl: yes\n      check_block: no\n", 0, 0},
    };
    // A case may hold several lines, which are applied from top to bottom. In the last one
    // check_block_excl sets the field to 2 and the following check_block: no brings it back to 0.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const rule* r = build_one(c.body);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(+r->skip_fp, c.skip_fp);
        EXPECT_EQ(+r->check_block, c.check_block);
    }
}

// The value is split at commas, blanks around a name are dropped and empty pieces are skipped.
// From "eval, assert,eval,," that leaves eval and assert.
TEST_F(RulesReader, FuncnameListStoresEachNameOnce) {
    const rule* r = build_one("      funcname: \"eval, assert,eval,,\"\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->has_functions, 1);
    EXPECT_EQ(map_keys(r->functions), (std::set<std::string>{"eval", "assert"}));
    const void* v = map_get_(&static_cast<const map*>(r->functions)->base, "assert");
    ASSERT_NE(v, nullptr);
    // The map hands back the address of the value's bytes. They are read through tavo::load, which
    // copies them out instead of dereferencing an int pointer.
    EXPECT_EQ(tavo::load<int32_t>(v), 1);
}

// A flow sequence hands its values to the same key one after another, and for funcname they add up
// instead of replacing each other. It also starts no new rule, unlike the block sequences tested
// further down.
TEST_F(RulesReader, FlowSequenceAppliesEveryValue) {
    const rule* r = build_one("      funcname: [eval, system]\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(map_keys(r->functions), (std::set<std::string>{"eval", "system"}));
}

// The names are separated by commas like function names, and an unknown one such as "bogus" adds
// no bit and raises no error.
TEST_F(RulesReader, TargetNamesAddTheirBits) {
    const rule* r = build_one(
        "      target: \"fpa_negative, before_execution_negative, bogus\"\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->target, TARGET_FPA_NEGATIVE | TARGET_BEFORE_EXECUTION_NEGATIVE);

    // A name has to match in full: fpa_negative_only begins like a known name but leaves no bit
    // behind. The spelling "postitive" is the one the reader accepts in the source, although the
    // constant is spelled differently, so it must stay as it is.
    r = build_one(
        "      target: fpa_negative_only\n"
        "      target: fpa_notblock_postitive_script_negative\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->target, TARGET_FPA_NOTBLOCK_POSITIVE_SCRIPT_NEGATIVE);
}

// A group name is the ending of a file name, so "web" reads suspicious_files_list.web. Both groups
// go into one set, and the one-letter line "x" does not get in.
TEST_F(RulesReader, DangerFilesShareOneList) {
    write_file("suspicious_files_list.web", "/var/www/a/index.php\nshell.php\n");
    write_file("suspicious_files_list.more", "index.php\nx\n");
    const rule* r = build_one("      danger_files: web, more\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->has_danger_files, 1);
    // index.php of the second file replaces the longer name of the first.
    auto keys = set_keys(r->danger_files);
    // set_keys returns the names in stored order. The order is not the point here, so both sides
    // are compared as sets.
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), (std::set<std::string>{"shell.php", "index.php"}));
}

// A group without a file is not an error. The flag is still raised and the set is there with no
// entries, which differs from a rule that has no danger_files key, whose flag stays 0.
TEST_F(RulesReader, DangerFilesFromAMissingGroupLeaveAnEmptySet) {
    const rule* r = build_one("      danger_files: nosuchgroup\n");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(+r->has_danger_files, 1);
    EXPECT_EQ(+set_of(r->danger_files)->count, 0u);
}

// A slot stands for a file name, not for an id. Ids 1 and 2 both belong to index.php and are
// chained in slot 0, while other.php stays out because the rule does not name id 3.
TEST_F(RulesReader, ExceptionsSharingAFileShareOneSlot) {
    auto rules = build(
        "fp_rules:\n"
        "  - fp_rule:\n      filename: index.php\n      detection: aaa\n      fp_id: 1\n"
        "  - fp_rule:\n      filename: other.php\n      detection: ccc\n      fp_id: 3\n"
        "  - fp_rule:\n      filename: index.php\n      detection: bbb\n      fp_id: 2\n"
        "rules:\n"
        "  - rule:\n      id: 10\n      check_fp_list: \"1, 2\"\n");
    ASSERT_EQ(rules.size(), 1u);
    const fp_set& fp = rules[0]->fp;
    // list_count follows the number of ids named, here two, even though they need only one slot.
    // That is why slot 1 can be asked for below and comes back null.
    EXPECT_EQ(+fp.list_count, 2);
    EXPECT_EQ(set_keys(fp.files), (std::vector<std::string>{"index.php"}));
    auto entries = chain(fp_list_get(&fp, 0));
    ASSERT_EQ(entries.size(), 2u);
    // The last id named heads the chain.
    EXPECT_STREQ(entries[0]->detection, "bbb");
    EXPECT_STREQ(entries[1]->detection, "aaa");
    EXPECT_EQ(+entries[0]->detection_status, 1);
    EXPECT_NE(+entries[0]->detection_expr.compiled, nullptr);
    EXPECT_EQ(fp_list_get(&fp, 1), nullptr);
}

// An id named twice is entered twice: "2,1,2" gives a count of 3, with two entries for b.php and
// one for a.php.
TEST_F(RulesReader, ExceptionIdsOfTwoFiles) {
    auto rules = build(
        "fp_rules:\n"
        "  - fp_rule:\n      filename: a.php\n      detection: aaa\n      fp_id: 1\n"
        "  - fp_rule:\n      filename: b.php\n      detection: bbb\n      fp_id: 2\n"
        "rules:\n"
        "  - rule:\n      check_fp_list: 2,1,2\n");
    ASSERT_EQ(rules.size(), 1u);
    const fp_set& fp = rules[0]->fp;
    EXPECT_EQ(+fp.list_count, 3);
    ASSERT_EQ(+set_of(fp.files)->count, 2u);
    // A file's position in the set is also its slot number. A negative result means the name was
    // not found, so both are checked before they are used as an index.
    int32_t a = tavo_rev_ordered_find(set_of(fp.files), "a.php", 5);
    int32_t b = tavo_rev_ordered_find(set_of(fp.files), "b.php", 5);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    EXPECT_EQ(chain(fp_list_get(&fp, a)).size(), 1u);
    EXPECT_EQ(chain(fp_list_get(&fp, b)).size(), 2u);
}

// An id that cannot be resolved ends the process instead of being skipped. Text without a number,
// such as "x", is treated like id 0. Message 0019 is for an id missing among the exceptions read,
// and 0020 for a source that has no exceptions at all.
TEST_F(RulesReader, BadExceptionIdsEndTheBuild) {
    const std::string fps =
        "fp_rules:\n"
        "  - fp_rule:\n      filename: index.php\n      detection: aaa\n      fp_id: 1\n";
    const struct {
        std::string yaml;
        std::string err;
    } cases[] = {
        {fps + one_rule("      check_fp_list: 0\n"),
         "[0021] Something wrong on functions list for rules creation. Incorrect fp_rules list 0\n"},
        {fps + one_rule("      check_fp_list: \"1, x\"\n"),
         "[0021] Something wrong on functions list for rules creation. Incorrect fp_rules list x\n"},
        {fps + one_rule("      check_fp_list: \"1,  7 \"\n"),
         "[0019] Something wrong on functions list for rules creation. Incorrect fp_rules list 7. But fp not "
         "exists\n"},
        {one_rule("      check_fp_list: 1\n"),
         "[0020] Something wrong on functions list for rules creation. Incorrect fp_rules list 1. But fps not "
         "exists\n"},
        // An exception without a file name has no slot to go to.
        {fps + "  - fp_rule:\n      detection: bbb\n      fp_id: 2\n" + one_rule("      check_fp_list: \" 2\"\n"),
         "[0023] Something wrong with yaml generator. Can't find info for , fp_rule  2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.yaml);
        auto res = build_in_child(c.yaml);
        // Only the low eight bits of an exit code reach the parent, so a child ending with -1 is
        // seen as 255.
        EXPECT_EQ(res.status, 255);
        // The whole of standard error is compared, so the child may print nothing besides this
        // message.
        EXPECT_EQ(res.err, c.err);
    }
}

// The exception is still chained for its file. Status 0 with no text means there was nothing to
// compile, as opposed to -1 for an expression that was refused.
TEST_F(RulesReader, ExceptionWithoutDetectionNeverCompiles) {
    auto rules = build(
        "fp_rules:\n"
        "  - fp_rule:\n      filename: a.php\n      fp_id: 4\n"
        "rules:\n"
        "  - rule:\n      check_fp_list: 4\n");
    ASSERT_EQ(rules.size(), 1u);
    auto entries = chain(fp_list_get(&rules[0]->fp, 0));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(+entries[0]->detection, nullptr);
    EXPECT_EQ(+entries[0]->detection_status, 0);
}

TEST_F(RulesReader, RepeatedListKeysReplaceTheEarlierValue) {
    // Sanitizer builds catch the heap blocks of the first values leaking.
    write_file("suspicious_files_list.g", "a.php\n");
    auto rules = build(
        "fp_rules:\n"
        "  - fp_rule:\n      filename: a.php\n      detection: aaa\n      fp_id: 1\n"
        "rules:\n"
        "  - rule:\n"
        "      check_fp_list: 1\n      check_fp_list: 1,1\n"
        "      danger_files: g\n      danger_files: g\n"
        "      description: one\n      description: two\n"
        "      check_buf: r:a\n      check_buf: t:b\n"
        "      script_ext: r:a\n      script_ext: t:b\n"
        "      check_ext: a\n      check_ext: bb\n");
    ASSERT_EQ(rules.size(), 1u);
    const rule* r = rules[0];
    // The second list replaces the first instead of adding to it: "1" and then "1,1" leaves 2
    // entries, not 3.
    EXPECT_EQ(+r->fp.list_count, 2);
    EXPECT_EQ(chain(fp_list_get(&r->fp, 0)).size(), 2u);
    EXPECT_EQ(set_keys(r->danger_files), (std::vector<std::string>{"a.php"}));
    EXPECT_STREQ(r->description, "two");
    EXPECT_EQ(+r->check_buf.kind, RULE_RE_TEXT);
    // Going from an expression to plain text must also drop the compiled program. The script_ext
    // pair below checks the same for its separate fields.
    EXPECT_EQ(+r->check_buf.expr.compiled, nullptr);
    EXPECT_EQ(+r->script_ext_kind, RULE_RE_TEXT);
    EXPECT_EQ(+r->script_ext_expr.compiled, nullptr);
    EXPECT_EQ(+r->check_ext_len, 2u);
}

TEST_F(RulesReader, IndentlessSequenceInsideARuleStartsAnEmptyRule) {
    // The sequence entry starts a new rule, which takes the following keys.
    auto rules = build(
        "rules:\n"
        "  - rule:\n"
        "      id: 7\n"
        "      group_id: 1\n"
        "      funcname:\n"
        "      - eval\n"
        "      level: 3\n");
    ASSERT_EQ(rules.size(), 2u);
    EXPECT_EQ(+rules[0]->id, 7);
    EXPECT_EQ(+rules[0]->group_id, 1);
    // The key funcname was read before the dash and stays current when the new rule starts. That
    // is why "eval" lands in the second rule and the first one has no functions.
    EXPECT_EQ(+rules[0]->has_functions, 0);
    EXPECT_EQ(+rules[0]->level, 0);
    EXPECT_EQ(+rules[1]->id, 0);
    EXPECT_EQ(+rules[1]->group_id, 0);
    EXPECT_EQ(+rules[1]->action, RULE_ACTION_NO_ACTION);
    EXPECT_EQ(map_keys(rules[1]->functions), (std::set<std::string>{"eval"}));
    EXPECT_EQ(+rules[1]->level, 3);
}

TEST_F(RulesReader, NestedBlockSequenceEndsTheRule) {
    // An indented sequence has its own block end, which leaves the rule:
    // each entry is an empty rule and the keys after it go nowhere.
    auto rules = build(
        "rules:\n"
        "  - rule:\n"
        "      id: 7\n"
        "      funcname:\n"
        "        - eval\n"
        "        - system\n"
        "      level: 3\n");
    // One rule comes from the entry itself and one from each of the two names. The current key
    // survives here too, so each name becomes a function of its own rule.
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(+rules[0]->id, 7);
    EXPECT_EQ(map_keys(rules[1]->functions), (std::set<std::string>{"eval"}));
    EXPECT_EQ(map_keys(rules[2]->functions), (std::set<std::string>{"system"}));
    for (const rule* r : rules) EXPECT_EQ(+r->level, 0);
}

// A new top-level key does not end the reading of rules, so each dash under "groups" still opens
// one: 1 + 2 = 3. The plain values a and b follow no rule key and set nothing.
TEST_F(RulesReader, SequenceEntriesOfLaterSectionsBecomeEmptyRules) {
    auto rules = build(
        "rules:\n"
        "  - rule:\n      id: 1\n"
        "groups:\n"
        "  - a\n"
        "  - b\n");
    ASSERT_EQ(rules.size(), 3u);
    EXPECT_EQ(+rules[0]->id, 1);
    EXPECT_EQ(+rules[1]->group_id, 0);
    EXPECT_EQ(+rules[2]->action, RULE_ACTION_NO_ACTION);
}

// This is the opposite case: before the "rules" key is seen, a dash opens nothing.
TEST_F(RulesReader, EntriesBeforeTheRulesKeyAreNotRules) {
    auto rules = build(
        "groups:\n  - a\n  - b\n"
        "rules:\n  - rule:\n      id: 1\n");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(+rules[0]->id, 1);
}

// The per-script build: no storage area, a heap map of script lists.
class RulesReaderScripts : public RulesReader {
protected:
    // The rules of this build are on the heap and the map holds only the head of each list, so the
    // lists are freed before the map that leads to them. The base class cleans up last.
    void TearDown() override {
        map_iter it = map_iter_();
        while (map_next_(&scripts_.base, &it)) {
            for (rule* r = static_cast<rule*>(tavo::load_ptr(map_value_(&it))); r != nullptr;) {
                // The link is read before free_rule, because the rule's memory is gone afterwards.
                rule* next = r->next;
                free_rule(r);
                r = next;
            }
        }
        map_deinit_(&scripts_.base);
        RulesReader::TearDown();
    }

    // A script without an entry gives an empty list, so a test can compare with an empty vector
    // instead of checking for null.
    std::vector<int64_t> ids_of(const char* script) {
        std::vector<int64_t> ids;
        const void* v = map_get_(&scripts_.base, script);
        if (v == nullptr) return ids;
        for (const rule* r = static_cast<const rule*>(tavo::load_ptr(v)); r; r = r->next) ids.push_back(r->id);
        return ids;
    }

    // Starts out zeroed, which serves as an empty map. make_detectors adds to it, and TearDown
    // frees what it then holds.
    map scripts_{};
};

// A rule is put at the head of its script's list, so ids 1 and 4 come back as 4, 1. Rule 2 names
// no script and rule 5 an empty one, so neither gets a list and the map ends up with two nodes.
TEST_F(RulesReaderScripts, RulesNamingAScriptMoveToItsList) {
    write_file("rules.yaml",
               "rules:\n"
               "  - rule:\n      id: 1\n      script: a.php\n"
               "  - rule:\n      id: 2\n"
               "  - rule:\n      id: 3\n      script: b.php\n      level: 4\n"
               "  - rule:\n      id: 4\n      script: a.php\n"
               "  - rule:\n      id: 5\n      script: \"\"\n");
    EXPECT_EQ(make_detectors("rules.yaml", nullptr, &scripts_), nullptr);
    EXPECT_EQ(+scripts_.base.node_count, 2u);
    EXPECT_EQ(ids_of("a.php"), (std::vector<int64_t>{4, 1}));
    EXPECT_EQ(ids_of("b.php"), (std::vector<int64_t>{3}));
    // Keys after "script" still reach the moved rule.
    const void* v = map_get_(&scripts_.base, "b.php");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(+static_cast<const rule*>(tavo::load_ptr(v))->level, 4);
}

// A rule has a single next link and can be in one list only, so the first name decides and later
// ones create no entry. With the rule in two lists, TearDown would free it twice. A flow sequence
// behaves like the repeated key.
TEST_F(RulesReaderScripts, ASecondScriptKeyOfOneRuleIsIgnored) {
    write_file("rules.yaml",
               "rules:\n"
               "  - rule:\n      id: 1\n"
               "  - rule:\n      id: 2\n      script: a.php\n      script: b.php\n"
               "  - rule:\n      id: 3\n      script: [c.php, d.php]\n");
    EXPECT_EQ(make_detectors("rules.yaml", nullptr, &scripts_), nullptr);
    EXPECT_EQ(ids_of("a.php"), (std::vector<int64_t>{2}));
    EXPECT_EQ(ids_of("b.php"), std::vector<int64_t>{});
    EXPECT_EQ(ids_of("c.php"), (std::vector<int64_t>{3}));
    EXPECT_EQ(ids_of("d.php"), std::vector<int64_t>{});
}

// The script key only moves a rule when there is a map to move it to. With a null map the rule
// stays in the list that is returned.
TEST_F(RulesReader, WithoutAScriptMapTheRuleStays) {
    auto rules = build("rules:\n  - rule:\n      id: 1\n      script: a.php\n");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(+rules[0]->id, 1);
}

TEST_F(RulesReader, TwoPassesLayOutTheSameBytes) {
    // Two build passes into areas of different filler must differ only in
    // address words, by the distance between the areas.
    write_file("suspicious_files_list.g", "a.php\nb.php\n");
    // The rules use expressions, a function map, a file set, an exception and plain strings, so
    // that many kinds of stored data take part in the comparison.
    const std::string yaml =
        "fp_rules:\n"
        "  - fp_rule:\n      filename: a.php\n      detection: aa(a|b)\n      fp_id: 1\n"
        "rules:\n"
        "  - rule:\n      id: 1\n      detection: r:eval\\s*\\(\n      funcname: eval,assert\n"
        "      check_buf: r:x+y\n      script_ext: r:\\.php$\n      danger_files: g\n      check_fp_list: 1\n"
        "  - rule:\n      id: 2\n      detection: s:<?php\n      description: two\n";
    write_file("rules.yaml", yaml);
    std::vector<unsigned char> a, b;
    // The fillers 0x11 and 0xEE differ in every byte, so a byte that the build leaves unwritten
    // shows up as a difference between the two areas.
    tavo_test::init_dirty_area(a, 1 << 20, 0x11);
    tavo_test::init_dirty_area(b, 1 << 20, 0xEE);
    for (auto* area : {&a, &b}) {
        fp_set fp{};
        make_fp_list("rules.yaml", &fp, area->data(), 0);
        ASSERT_NE(make_detectors("rules.yaml", area->data(), nullptr), nullptr);
        // Free chunks still hold filler or old contents that are not part of the result, so they
        // are cleared before the areas are compared.
        tavo_test::zero_free_chunks(area->data());
    }
    // An empty result would mean that no address word was found. Both areas hold linked records,
    // so some must be there.
    EXPECT_FALSE(tavo_test::address_words(a, b).empty());
}

// A plain YAML value may not begin with "@", so the scanner refuses the file. rfind with position
// 0 only tests whether the message starts with the given code, and the rest of the text is left
// open.
TEST_F(RulesReader, SyntaxErrorEndsTheReading) {
    write_file("rules.yaml", "rules:\n  - rule:\n      id: 1\n      level: @2\n");
    auto res = tavo_test::run_in_child([] { make_detectors("rules.yaml", nullptr, nullptr); }, dir_.path());
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.err.rfind("[0204] ", 0), 0u) << res.err;
}

TEST_F(RulesReader, MissingSourceEndsTheReading) {
    auto res = tavo_test::run_in_child([] { make_detectors("no-such.yaml", nullptr, nullptr); }, dir_.path());
    EXPECT_EQ(res.status, 255);
    EXPECT_EQ(res.err, "[0010] Failed to open file!\n");
}

// mkbin over a rules section that the reader refuses: the build child ends
// with the reader's message, the parent reports the child's status, and the
// previous ".rules" stays as it was. A syntax error is found before the
// build starts, so no child is reported.
TEST(RulesReaderCli, RefusedRulesSectionKeepsThePreviousRulesFile) {
    // Exception 1 exists, so in the "1, 9" case the first id is found and the refusal is about 9.
    // Without any exceptions the message would be 0020 instead of 0019.
    const std::string fps =
        "fp_rules:\n"
        "  - fp_rule:\n      filename: index.php\n      detection: aaa\n      fp_id: 1\n";
    const struct {
        const char* what;
        std::string sections;
        std::string err;  // a prefix of standard error
        std::string out;
    } cases[] = {
        {"syntax error", fps + one_rule("      id: 1\n      level: @2\n"), "[0204] ", ""},
        {"syntax error in fp_rules", "fp_rules:\n  - fp_rule:\n      filename: \"a.php\n", "[0204] ", ""},
        {"unknown id", fps + one_rule("      id: 1\n      check_fp_list: 1, 9\n"),
         "[0019] Something wrong on functions list for rules creation. Incorrect fp_rules list 9. But fp not "
         "exists\n",
         "[0157] Child exited with code 255\n"},
        {"id 0", fps + one_rule("      id: 1\n      check_fp_list: 0\n"),
         "[0021] Something wrong on functions list for rules creation. Incorrect fp_rules list 0\n",
         "[0157] Child exited with code 255\n"},
    };
    const std::string minimal = std::string(FIXTURES_DIR) + "/tool-minimal-sources";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        tavo_test::copy_dir_files(minimal, dir.path());
        // The case's sections are appended to the fixture's own rules.yaml, so the other sources
        // the tool needs stay valid and the refusal comes from the added text.
        write_file(dir.file("rules.yaml"), tavo_test::read_file(dir.file("rules.yaml")) + c.sections);
        write_file(dir.file(".rules"), "previous rules file");
        auto r = tavo_test::run_tool(dir.path(), {"mkbin"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
        // An expected text that ends in a newline is a complete message, so nothing may follow it.
        // "[0204] " is only the beginning of one and is left at the prefix test above.
        if (c.err.back() == '\n') {
            EXPECT_EQ(r.err, c.err);
        }
        EXPECT_EQ(tavo_test::read_file(dir.file(".rules")), "previous rules file");
        // A refused build must not leave this file behind either.
        EXPECT_FALSE(tavo_test::file_exists(dir.file(".rules.raw")));
    }
}

}  // namespace
