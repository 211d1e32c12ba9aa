/*
 * Checks the steps that fill a memory area with the root record and its tables. The environment
 * table and the filing of rules under groups are tested first, on small inputs made by hand; the
 * entire build then runs over fixture sources, and its results are read back through the root
 * record. In that build the root has to be allocated before anything else and entered in the
 * pointers table before the readers run. Failures inside these steps end the process with status
 * 255, so they are checked in death tests, which run the step in a child process.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "area_builds.h"
#include "build_sequence.h"
#include "env_table.h"
#include "fp_rules_reader.h"
#include "global_data.h"
#include "groups_reader.h"
#include "list_files.h"
#include "map.h"
#include "records_test_util.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "rules_groups.h"

namespace {

using records_test::area_buffer;
using records_test::v;

// ---- environment table ----------------------------------------------------

TEST(EnvGencrc, MatchesTheCrc8CheckValue) {
    // The checksum picks a name's slot, so a change in how it is computed would move names to
    // other slots. An empty name must give 0xFF, not 0.
    EXPECT_EQ(tavo_env_gencrc("123456789"), 0xF7);
    EXPECT_EQ(tavo_env_gencrc(""), 0xFF);
}

// A set drops repeats, so its size reaches the number of names only when no two share a slot. A
// slot holds a single pointer: with a collision, one name would replace the other.
TEST(EnvGencrc, EveryBuiltInNameHasItsOwnSlot) {
    std::set<int> slots;
    for (const char* name : env_table_names) slots.insert(tavo_env_gencrc(name));
    EXPECT_EQ(slots.size(), ENV_TABLE_NAME_COUNT);
    // Pins both ends of the list; the death test below relies on REQUEST_METHOD being first.
    EXPECT_STREQ(env_table_names[0], "REQUEST_METHOD");
    EXPECT_STREQ(env_table_names[ENV_TABLE_NAME_COUNT - 1], "HTTP_HOST");
}

class EnvTable : public ::testing::Test {
protected:
    area_buffer area{1 << 14};
    // The table at an odd offset, as inside a root record in an area.
    std::vector<unsigned char> buf = std::vector<unsigned char>(ENV_TABLE_SLOTS * 8 + 3);
    // Slots are 8 bytes wide and start 3 bytes in, so slot 1 begins at byte 11 of the buffer. The
    // tests therefore go through env_slot_get and env_slot_set and don't read the pointers
    // directly.
    unsigned char* table = buf.data() + 3;

    int filled_slots() const {
        int n = 0;
        for (std::size_t i = 0; i < ENV_TABLE_SLOTS; ++i) n += env_slot_get(table, i) != nullptr;
        return n;
    }
};

TEST_F(EnvTable, BuildFillsExactlyTheNamedSlotsWithAreaCopies) {
    // Whatever the table held before is cleared.
    static const char stale[] = "STALE";
    // With a non-null pointer in each slot beforehand, a slot that the build failed to clear would
    // raise the count below.
    for (std::size_t i = 0; i < ENV_TABLE_SLOTS; ++i) env_slot_set(table, i, stale);
    tavo_make_env_table(area.get(), table, 0);
    // One slot for each of the 21 names, the rest null.
    EXPECT_EQ(filled_slots(), 21);
    for (const char* name : env_table_names) {
        SCOPED_TRACE(name);
        const char* s = env_slot_get(table, tavo_env_gencrc(name));
        ASSERT_NE(s, nullptr);
        // The slot must point to a copy inside the area, not to the built-in string, or the area
        // would depend on memory outside itself.
        EXPECT_TRUE(area.contains(s));
        EXPECT_STREQ(s, name);
    }
    // Checking a sound table passes and needs no area.
    tavo_make_env_table(nullptr, table, 1);
}

// Looks for the lowest index that no built-in name hashes to and puts a foreign string there. The
// check goes by the names, so it must neither complain about that slot nor change it.
TEST_F(EnvTable, CheckingLeavesUnnamedSlotsAlone) {
    tavo_make_env_table(area.get(), table, 0);
    std::size_t unused = 0;
    std::set<int> named;
    for (const char* name : env_table_names) named.insert(tavo_env_gencrc(name));
    while (named.count(static_cast<int>(unused))) ++unused;
    static const char other[] = "NOT_A_NAME";
    env_slot_set(table, unused, other);
    tavo_make_env_table(nullptr, table, 1);
    // Compares pointers, not texts: the slot must still hold the very same address.
    EXPECT_EQ(env_slot_get(table, unused), other);
}

using EnvTableDeathTest = EnvTable;

TEST_F(EnvTableDeathTest, CheckingReportsAWrongString) {
    tavo_make_env_table(area.get(), table, 0);
    const uint8_t a = tavo_env_gencrc("REQUEST_METHOD");
    const uint8_t b = tavo_env_gencrc("HTTP_HOST");
    // Swapping two sound strings leaves both slots filled, so only a comparison of the text can
    // notice. The message names REQUEST_METHOD because the names are checked in list order and it
    // comes first.
    char* sa = env_slot_get(table, a);
    env_slot_set(table, a, env_slot_get(table, b));
    env_slot_set(table, b, sa);
    EXPECT_EXIT(tavo_make_env_table(nullptr, table, 1), ::testing::ExitedWithCode(255),
                "^\\[0121\\] Something wrong on env table test wrong value REQUEST_METHOD=>HTTP_HOST\n$");
}

// A missing string has its own message, 0120, apart from 0121 for a wrong one.
TEST_F(EnvTableDeathTest, CheckingReportsAnEmptySlot) {
    tavo_make_env_table(area.get(), table, 0);
    env_slot_set(table, tavo_env_gencrc("QUERY_STRING"), nullptr);
    EXPECT_EXIT(tavo_make_env_table(nullptr, table, 1), ::testing::ExitedWithCode(255),
                "^\\[0120\\] Something wrong on env table test can't find QUERY_STRING\n$");
}

TEST_F(EnvTableDeathTest, BuildReportsAFailedCopy) {
    // 200 bytes can't hold copies of all the names. The pattern accepts any name, since which copy
    // fails depends on the allocator's overhead.
    area_buffer tiny(200);
    EXPECT_EXIT(tavo_make_env_table(tiny.get(), table, 0), ::testing::ExitedWithCode(255),
                "\\[0123\\] Something wrong with mem alloc for env table for string [A-Z_]+\n$");
}

// ---- filing rules under their groups -----------------------------------------

class RulesGroups : public ::testing::Test {
protected:
    area_buffer area{1 << 14};
    rule* head = nullptr;
    rule* tail = nullptr;
    rules_group* groups = nullptr;
    rules_group* last_group = nullptr;

    // Appends at the tail, so list order is the order of the calls. The zeroed allocation leaves
    // next null, which ends the list without further work.
    rule* add_rule(int64_t id, int32_t group_id) {
        auto* r = static_cast<rule*>(brp_calloc(area.get(), 1, static_cast<int32_t>(RULE_SIZE)));
        r->id = id;
        r->group_id = group_id;
        if (tail) {
            tail->next = r;
        } else {
            head = r;
        }
        tail = r;
        return r;
    }
    rules_group* add_group(int32_t id) {
        auto* g = static_cast<rules_group*>(brp_calloc(area.get(), 1, sizeof(rules_group)));
        g->group_id = id;
        if (last_group) {
            last_group->next = g;
        } else {
            groups = g;
        }
        last_group = g;
        return g;
    }
    // Returns the rule ids in link order and checks on the way that each link was allocated in the
    // area.
    std::vector<int64_t> members(const rules_group* g) const {
        std::vector<int64_t> ids;
        for (const group_member_link* l = g->members; l != nullptr; l = l->next) {
            EXPECT_TRUE(area.contains(l));
            ids.push_back(v(l->rule_record->id));
        }
        return ids;
    }
};

TEST_F(RulesGroups, EveryGroupOfTheRuleIdGetsTheRulesInListOrder) {
    rules_group* shells = add_group(5);
    rules_group* evals = add_group(7);
    rules_group* shells_again = add_group(5);  // same id: receives the same rules
    rules_group* unused = add_group(9);
    add_rule(1, 5);
    add_rule(2, 7);
    add_rule(3, 5);
    fill_rules_groups_list(head, groups, area.get());
    // Rules 1 and 3 carry group 5 and rule 2 carries group 7, so walking the rules in order gives
    // 1, 3 here.
    EXPECT_EQ(members(shells), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(members(shells_again), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(members(evals), (std::vector<int64_t>{2}));
    EXPECT_EQ(v(unused->members), nullptr);
    // Links are distinct per group.
    EXPECT_NE(v(shells->members), v(shells_again->members));
    EXPECT_EQ(v(shells->members->rule_record), v(shells_again->members->rule_record));
}

// A null head is a valid empty list; the group keeps its null members pointer.
TEST_F(RulesGroups, AnEmptyRulesListFilesNothing) {
    rules_group* g = add_group(5);
    fill_rules_groups_list(nullptr, groups, area.get());
    EXPECT_EQ(v(g->members), nullptr);
}

using RulesGroupsDeathTest = RulesGroups;

// Group 0 counts as no group at all, so the rule is refused although a group with that number
// exists.
TEST_F(RulesGroupsDeathTest, RuleWithGroupZeroEndsTheBuild) {
    add_group(0);  // even a group numbered 0 does not take it
    add_rule(42, 0);
    EXPECT_EXIT(fill_rules_groups_list(head, groups, area.get()), ::testing::ExitedWithCode(255),
                "^\\[0124\\] Something wrong in rule id 42 and group\n$");
}

// Rule 1 is filed without trouble first, so the message must name the rule that failed, 43, and
// not the head of the list.
TEST_F(RulesGroupsDeathTest, RuleOfAMissingGroupEndsTheBuild) {
    add_group(5);
    add_rule(1, 5);
    add_rule(43, 9);
    EXPECT_EXIT(fill_rules_groups_list(head, groups, area.get()), ::testing::ExitedWithCode(255),
                "^\\[0126\\] Something wrong in rule id 43 and group 9 does not exists\n$");
}

TEST_F(RulesGroupsDeathTest, LinkThatDoesNotFitEndsTheBuild) {
    add_group(5);
    add_rule(1, 5);
    // Use up the rest of the area.
    while (brp_malloc(area.get(), 64) != nullptr) {
    }
    while (brp_malloc(area.get(), 1) != nullptr) {
    }
    EXPECT_EXIT(fill_rules_groups_list(head, groups, area.get()), ::testing::ExitedWithCode(255),
                "^\\[0125\\] Something wrong with rules-group creation generator. Not enough of memory\n$");
}

// ---- the whole sequence ---------------------------------------------------------

// Builds like the tool does: root record first, then a one-entry pointers
// table, then the sequence, run in the fixture's source directory.
class BuildSequence : public ::testing::Test {
protected:
    void SetUp() override {
        // The old directory is saved before the change, because the build opens its sources by
        // bare file name. TearDown needs the saved path to go back, or later tests would run in
        // the fixture's directory.
        ASSERT_NE(getcwd(saved_cwd_, sizeof saved_cwd_), nullptr);
        const std::string dir = std::string(FIXTURES_DIR) + "/records-two-pass-sources";
        ASSERT_EQ(chdir(dir.c_str()), 0) << dir;
    }
    void TearDown() override {
        free_fp_node_list();
        ASSERT_EQ(chdir(saved_cwd_), 0);
    }

    // Returns a pointer into the area, so the buffer has to outlive any use of the record. The
    // checks inside don't stop the function: it returns a value, which rules out the ASSERT forms.
    static global_data* build(area_buffer& a) {
        void* root = brp_calloc(a.get(), 1, static_cast<int32_t>(GLOBAL_DATA_SIZE));
        EXPECT_NE(root, nullptr);
        EXPECT_EQ(brp_make_pointers_table(a.get(), 1), 0);
        EXPECT_EQ(brp_set_pointer_to_number(a.get(), 0, root), 0);
        // Bare file names, resolved against the directory that SetUp entered.
        fill_params_list_full("rce_patterns_list", "suspicious_files_list", "black_urls_list",
                              "params_pattern_list", "rules.yaml", "exclude_files_list", a.get(), root);
        return static_cast<global_data*>(root);
    }

private:
    char saved_cwd_[PATH_MAX];
};

TEST_F(BuildSequence, RootRecordIsTheFirstAllocationWithItsReservedBytesZero) {
    area_buffer a(4 << 20);
    global_data* g = build(a);
    // The first allocation of an area with a one-entry table lands 67 bytes in. Anything allocated
    // ahead of the root would push it further back.
    ASSERT_EQ(reinterpret_cast<unsigned char*>(g), a.bytes() + 67);
    EXPECT_EQ(brp_get_pointer_with_number(a.get(), 0), g);
    const auto* bytes = reinterpret_cast<const unsigned char*>(g);
    // Two reserved ranges, bytes 72 to 95 and 144 to 175, must keep the zeros of the calloc, so no
    // reader may write there.
    for (std::size_t off = 72; off < 96; ++off) EXPECT_EQ(bytes[off], 0) << "offset " << off;
    for (std::size_t off = 144; off < 176; ++off) EXPECT_EQ(bytes[off], 0) << "offset " << off;

    int filled = 0;
    for (std::size_t i = 0; i < ENV_TABLE_SLOTS; ++i) {
        const char* s = env_slot_get(g->env_table, i);
        if (s == nullptr) continue;
        ++filled;
        EXPECT_TRUE(a.contains(s));
    }
    EXPECT_EQ(filled, 21);
}

TEST_F(BuildSequence, FilesTheRulesUnderTheirGroupsAndKeepsFailedPatterns) {
    area_buffer a(4 << 20);
    global_data* g = build(a);

    std::vector<int64_t> ids;
    for (const rule* r = g->rules; r != nullptr; r = r->next) {
        EXPECT_TRUE(a.contains(r));
        ids.push_back(v(r->id));
        // Rule 103 has a pattern that doesn't compile. That is recorded as -1 in the rule instead
        // of ending the build.
        if (r->id == 103) {
            EXPECT_EQ(v(r->detection_status), -1);  // stored, and the build went on
        }
        if (r->id == 100) {
            EXPECT_EQ(v(r->detection_status), 1);
        }
    }
    EXPECT_EQ(ids, (std::vector<int64_t>{100, 101, 102, 103}));

    std::vector<std::pair<int32_t, std::vector<int64_t>>> filed;
    for (const rules_group* grp = g->rules_groups; grp != nullptr; grp = grp->next) {
        std::vector<int64_t> m;
        for (const group_member_link* l = grp->members; l != nullptr; l = l->next) m.push_back(v(l->rule_record->id));
        filed.emplace_back(v(grp->group_id), m);
    }
    // Rule 103 is filed under group 7 like any other: a failed pattern doesn't keep a rule out of
    // its group.
    const std::vector<std::pair<int32_t, std::vector<int64_t>>> expected = {{5, {101, 102}}, {7, {100, 103}}};
    EXPECT_EQ(filed, expected);

    const auto* params = reinterpret_cast<const map*>(g->params);
    EXPECT_NE(map_get_(&params->base, "eval"), nullptr);
    EXPECT_EQ(v(g->signs), 20261220);
}

// Each reader's product sits in its own field. The function infos show the
// order of the readers over the shared params map: letters first, then the
// list masks, then the danger marks.
TEST_F(BuildSequence, EveryReaderFillsItsOwnField) {
    area_buffer a(4 << 20);
    global_data* g = build(a);

    const auto* params = reinterpret_cast<const map*>(g->params);
    // An info is three bytes: the letter, the danger mark d or s, and a digit for the list mask.
    // "Sd6" comes out only if the readers ran in order and each left the others' bytes alone.
    const struct {
        const char* function;
        const char* info;
    } infos[] = {{"system", "Sd6"}, {"fopen", "Fs1"}, {"eval", "Es0"}, {"include", "Is0"}};
    for (const auto& c : infos) {
        SCOPED_TRACE(c.function);
        const auto* info = static_cast<const char*>(map_get_(&params->base, c.function));
        // Stops here on a missing entry, since the next line builds a string from the pointer.
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(std::string(info, 3), c.info);
    }

    const auto* urls = reinterpret_cast<const map*>(g->black_urls);
    EXPECT_EQ(v(urls->base.node_count), 2u);
    EXPECT_NE(map_get_(&urls->base, "evil.example.com"), nullptr);

    std::vector<std::pair<std::string, int32_t>> patterns;
    for (const rce_pattern* p = g->rce_patterns; p != nullptr; p = p->next) {
        EXPECT_TRUE(a.contains(p));
        // Packs both numbers into one: 11 is compiled and logged, 10 compiled only, and -1 * 10 +
        // 0 = -10 is a pattern that failed to compile but stayed in the list.
        patterns.emplace_back(v(p->pattern), v(p->status) * 10 + v(p->log));
    }
    const std::vector<std::pair<std::string, int32_t>> expected_patterns = {
        {"^(base64_decode|gzinflate)\\(", 11}, {"^eval\\(\\$_(GET|POST)", 10}, {"(", -10}};
    EXPECT_EQ(patterns, expected_patterns);

    EXPECT_GT(v(g->fp_rules.list_count), 0);
    const auto* groups = reinterpret_cast<const map*>(g->groups);
    EXPECT_NE(map_get_(&groups->base, "E"), nullptr);
    EXPECT_GT(v(reinterpret_cast<const map*>(g->old_format)->base.node_count), 0u);
    EXPECT_GT(v(reinterpret_cast<const map*>(g->old_convert)->base.node_count), 0u);
    EXPECT_NE(map_get_(&reinterpret_cast<const map*>(g->writeloggers)->base, "fopen"), nullptr);

    // The exclude list's directory line has no dot and is dropped.
    const auto* exclude = reinterpret_cast<const rev_ordered_set*>(g->exclude_files);
    EXPECT_EQ(v(exclude->count), 2u);
    // The third argument is the length of the name, 13 and 19 bytes here. A result of 0 or more is
    // a position, so it has to be compared with 0 and not read as true or false.
    EXPECT_GE(tavo_rev_ordered_find(exclude, "wp-config.php", 13), 0);
    EXPECT_GE(tavo_rev_ordered_find(exclude, "vendor/autoload.php", 19), 0);
}

// Three passes as in the tool: measure, then two areas of the measured need
// plus a tenth. They must issue the same requests and differ only in words
// that hold addresses inside their own area.
TEST_F(BuildSequence, TwoPassesDifferOnlyInPointerWords) {
    // The first build runs in an area known to be large enough, only to learn how much is
    // requested.
    uint64_t need = 0;
    {
        area_buffer sizing(4 << 20);
        build(sizing);
        need = brp_summary_allocation_size(sizing.get());
    }
    // Integer division: a need of 1005 bytes would give 1005 + 100 = 1105.
    const std::size_t size = need + need / 10;
    area_buffer a(size), b(size);
    build(a);
    build(b);
    // Equal totals show that the amount requested doesn't depend on the size of the area or on
    // where it lies.
    EXPECT_EQ(brp_summary_allocation_size(a.get()), need);
    EXPECT_EQ(brp_summary_allocation_size(b.get()), need);
    tavo_test::address_words(a.all(), b.all());  // fails on any other difference
}

}  // namespace
