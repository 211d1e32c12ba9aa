// The readers of the "groups" and "rules_group" sections.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "area_builds.h"
#include "cli_support.h"
#include "groups_reader.h"
#include "map.h"
#include "region_allocator.h"
#include "storage_test_util.h"

namespace {

using storage_test::area_map;
using storage_test::Area;
using storage_test::string_map;
using tavo_test::RunResult;
using tavo_test::TempDir;
using tavo_test::write_file;

class GroupsReader : public testing::Test {
protected:
    // Each call overwrites the same rules.yaml, so a test has to finish reading one source before
    // it asks for the next. The returned path is a temporary in most calls and lives until the
    // full expression ends, long enough for its c_str().
    std::string source(const std::string& text) {
        std::string path = dir.file("rules.yaml");
        write_file(path, text);
        return path;
    }
    TempDir dir;
};

// ---- "groups" ----

struct GroupsCase {
    const char* what;
    const char* yaml;
    // Keyed by letter, the reverse of the source, where a group lists its letters.
    std::map<std::string, std::string> expected;
};

TEST_F(GroupsReader, BuildsLetterMap) {
    const std::string long_name(5000, 'L');
    // A flow list gives one map entry for each letter, so Network: [N, U] yields two. A group
    // whose letters are all taken leaves no trace: with F held by Files, Network: F adds nothing,
    // and Net: [N, F] adds N alone.
    const GroupsCase cases[] = {
        {"sequence of one-pair mappings, scalar and flow list",
         "groups:\n  - Files: F\n  - Network: [N, U]\n",
         {{"F", "Files"}, {"N", "Network"}, {"U", "Network"}}},
        {"a repeated letter keeps the first group",
         "groups:\n  - Files: F\n  - Network: F\n  - Net: [N, F]\n",
         {{"F", "Files"}, {"N", "Net"}}},
        {"the section ends at its closing block end",
         "groups:\n  - Files: F\nother:\n  - Later: L\n",
         {{"F", "Files"}}},
        {"a plain mapping lasts past its block end",
         "groups:\n  Files: F\nother:\n  - Later: L\nlast:\n  - After: A\n",
         {{"F", "Files"}, {"L", "Later"}}},
        {"a scalar value of the section key itself names the group \"groups\"",
         "groups: G\n",
         {{"G", "groups"}}},
        {"an empty group name lists nothing",
         "groups:\n  - \"\": E\n  - Files: F\n",
         {{"F", "Files"}}},
        {"no section", "rules:\n  - rule:\n      id: 1\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new area for each case keeps letters of an earlier source out of the map, where they
        // would win over later ones.
        Area a;
        brp_map* m = area_map(a);
        EXPECT_EQ(make_groups(source(c.yaml).c_str(), m, a.get(), 0), 0);
        EXPECT_EQ(string_map(m), c.expected);
    }
    {
        // An implicit key is limited to 1024 characters: use an explicit one.
        SCOPED_TRACE("a long group name is cut to 4095 bytes");
        Area a;
        brp_map* m = area_map(a);
        // Of the 5000 bytes in the name the first 4095 are kept and 905 are dropped, without an
        // error.
        EXPECT_EQ(make_groups(source("groups:\n  - ? " + long_name + "\n    : X\n").c_str(), m, a.get(), 0), 0);
        EXPECT_EQ(string_map(m).at("X"), long_name.substr(0, 4095));
    }
}

// Checking compares just the first byte of the group names. Folders passes against a stored Files,
// both starting with F, while Network does not. A letter missing from the storage gives 0 as well,
// so a result of 0 does not prove that the two sources are equal.
TEST_F(GroupsReader, CheckingComparesFirstBytes) {
    struct Case {
        const char* what;
        const char* built;    // the source the storage is built from
        const char* checked;  // the source compared with it
        int expected;
    };
    const Case cases[] = {
        {"the same source", "groups:\n  - Files: [F, G]\n", "groups:\n  - Files: [F, G]\n", 0},
        {"a second group of the same initial", "groups:\n  - Files: F\n", "groups:\n  - Files: F\n  - Folders: F\n", 0},
        {"a second group of another initial", "groups:\n  - Files: F\n", "groups:\n  - Files: F\n  - Network: F\n", 1},
        {"a letter the storage lacks", "groups:\n  - Files: F\n", "groups:\n  - Files: F\n  - Network: N\n", 0},
        {"a stored name starting differently", "groups:\n  - Files: F\n", "groups:\n  - Sockets: F\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Area a;
        brp_map* m = area_map(a);
        ASSERT_EQ(make_groups(source(c.built).c_str(), m, a.get(), 0), 0);
        const std::vector<unsigned char> before = a.all();
        // A mismatch is reported through the return value 1 and does not end the process, unlike
        // the checking mode of make_fp_list. That is why no child process is needed here.
        EXPECT_EQ(make_groups(source(c.checked).c_str(), m, a.get(), 1), c.expected);
        EXPECT_TRUE(before == a.all()) << "checking wrote to the storage";
    }
}

// ---- "rules_group" ----

struct GroupFields {
    int32_t group_id;
    const char* group_name;  // null: no copy
    uint32_t app_name_id;
    int32_t enabled;
};

// Numbers and names come back in two parallel lists, where index i means the same record in both.
// Names are kept as std::string so that they are compared by content and not by address. While
// walking, the function also checks that reserved is 0 and that no members are linked yet.
std::vector<GroupFields> groups_of(const rules_group* g, std::vector<std::string>& names) {
    std::vector<GroupFields> out;
    for (; g; g = g->next) {
        // Packed fields are copied out before the checks bind references.
        const uint32_t reserved = g->reserved;
        const group_member_link* members = g->members;
        EXPECT_EQ(reserved, 0u);
        EXPECT_EQ(members, nullptr);
        names.push_back(g->group_name ? g->group_name : "<null>");
        out.push_back({g->group_id, nullptr, g->app_name_id, g->enabled});
    }
    return out;
}

TEST_F(GroupsReader, BuildsRulesGroups) {
    struct Case {
        const char* what;
        const char* yaml;
        std::vector<GroupFields> expected;  // group_name compared as text, "<null>" for none
        std::vector<std::string> names;
    };
    // The field chosen by the last known key stays selected, even across groups: "colour: 9" after
    // "group_id: 5" turns the id into 9, or gives the next group the id 9. Numbers follow two
    // rules. group_id takes the leading digits, so 12abc is 12 and x is 0. app_name_id accepts
    // 0x10 as 16 and drops the high bits, so 4294967297, which is 2^32 + 1, becomes 1.
    const Case cases[] = {
        {"two groups in file order",
         "rules_group:\n"
         "  - group:\n      group_id: 7\n      group_name: Files\n      app_name_id: 3\n      enabled: yes\n"
         "  - group:\n      group_id: 8\n      group_name: Net\n      app_name_id: 0x10\n      enabled: no\n",
         {{7, nullptr, 3, 1}, {8, nullptr, 16, 0}},
         {"Files", "Net"}},
        {"app_name_id keeps its low 32 bits",
         "rules_group:\n  - group:\n      app_name_id: 4294967297\n",
         {{0, nullptr, 1, 0}},
         {"<null>"}},
        {"integer reading of group_id",
         "rules_group:\n  - group:\n      group_id: 12abc\n  - group:\n      group_id: ' -3'\n"
         "  - group:\n      group_id: x\n",
         {{12, nullptr, 0, 0}, {-3, nullptr, 0, 0}, {0, nullptr, 0, 0}},
         {"<null>", "<null>", "<null>"}},
        {"enabled only for exactly yes",
         "rules_group:\n  - group:\n      enabled: 'yes '\n  - group:\n      enabled: true\n",
         {{0, nullptr, 0, 0}, {0, nullptr, 0, 0}},
         {"<null>", "<null>"}},
        {"an unknown key leaves the previous field selected",
         "rules_group:\n  - group:\n      group_id: 5\n      colour: 9\n",
         {{9, nullptr, 0, 0}},
         {"<null>"}},
        {"the selected field carries over into the next group",
         "rules_group:\n  - group:\n      group_id: 5\n  - group:\n      colour: 9\n",
         {{5, nullptr, 0, 0}, {9, nullptr, 0, 0}},
         {"<null>", "<null>"}},
        {"entries of a section between rules_group and rules are empty groups; rules make none",
         "rules_group:\n  - group:\n      group_id: 1\n"
         "groups:\n  - Files: F\n  - Net: N\n"
         "rules:\n  - rule:\n      id: 1\n      group_id: 1\n  - rule:\n      id: 2\n",
         {{1, nullptr, 0, 0}, {0, nullptr, 0, 0}, {0, nullptr, 0, 0}},
         {"<null>", "<null>", "<null>"}},
        {"no section", "groups:\n  - Files: F\n", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Area a;
        const rules_group* head = make_groups_detectors(source(c.yaml).c_str(), a.get());
        std::vector<std::string> names;
        const auto got = groups_of(head, names);
        // The loop uses one index for both lists, so a difference in length has to stop the test
        // before expected is read past its end.
        ASSERT_EQ(got.size(), c.expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(got[i].group_id, c.expected[i].group_id);
            EXPECT_EQ(got[i].app_name_id, c.expected[i].app_name_id);
            EXPECT_EQ(got[i].enabled, c.expected[i].enabled);
        }
        EXPECT_EQ(names, c.names);
        // A source without the section gives a null head, and then there is no address to check.
        if (head) {
            // The records and the name copy live in the storage area.
            const auto* lo = a.all().data();
            const auto* p = reinterpret_cast<const unsigned char*>(head);
            // The record must fit in the area from its first byte to its last, so its end is
            // compared as well as its start.
            EXPECT_TRUE(p >= lo && p + sizeof(rules_group) <= lo + a.all().size());
        }
    }
}

// An entry without fields still makes a record. Comparing raw bytes instead of fields also covers
// padding, which has to be the same in every build.
TEST_F(GroupsReader, EmptyRulesGroupRecordIsZeroFilled) {
    Area a;
    const rules_group* g = make_groups_detectors(source("rules_group:\n  - group:\n").c_str(), a.get());
    ASSERT_NE(g, nullptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(g);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 40), std::vector<unsigned char>(40, 0));
}

// ---- failures that end the process ----

TEST_F(GroupsReader, FailuresEndTheProcess) {
    struct Case {
        const char* what;
        const char* yaml;  // null: no file
        // The two readers report a missing file with different codes, 0112 for make_groups and
        // 0072 for make_groups_detectors, so a case has to say which one it runs.
        bool detectors;    // make_groups_detectors, else make_groups
        std::string err_prefix;  // the whole message when it ends the line
        std::size_t area_size = 1 << 20;
    };
    // At 300 bytes the name is longer than the whole 200-byte area of its case, so the copy can't
    // fit even though the record does.
    const std::string long_name(300, 'n');
    // The case stores a bare pointer to this text, so the string needs a name and must outlive the
    // table.
    const std::string long_name_source = "rules_group:\n  - group:\n      group_name: " + long_name + "\n";
    // The number cases separate two failures of app_name_id. "abc" has no digits and is reported
    // as errno 22. 99999999999999999999 is above the 64-bit limit of 18446744073709551615 and is
    // reported as errno 34. A value that fits in 64 bits but not in 32 is no failure and is cut,
    // as BuildsRulesGroups shows.
    const Case cases[] = {
        // An area with no room for a record; then one with room for the
        // record but not for the copy of its name.
        {"no room for a group", "rules_group:\n  - group:\n", true,
         "[0073] Something wrong with yaml generator. Not enough of memory\n", 80},
        {"no room for a group name", long_name_source.c_str(), true,
         "[0074] Something wrong with yaml paser. Not enough of memory for " + long_name + "\n", 200},
        {"app_name_id abc", "rules_group:\n  - group:\n      app_name_id: abc\n", true,
         "[0198] Can't convert a abc into unsigned long (Errno:22, Invalid argument)\n"},
        {"app_name_id above 64 bits", "rules_group:\n  - group:\n      app_name_id: 99999999999999999999\n", true,
         "[0198] Can't convert a 99999999999999999999 into unsigned long (Errno:34, Numerical result out of range)\n"},
        {"missing source, groups", nullptr, false, "[0112] Failed to open file!\n"},
        {"missing source, rules groups", nullptr, true, "[0072] Failed to open file!\n"},
        {"syntax error, groups", "groups:\n  - Files: F: G\n", false, "[0204] "},
        {"syntax error, rules groups", "rules_group:\n  - group:\n      group_id: \"1\n", true, "[0204] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(c.yaml ? "rules.yaml" : "missing.yaml");
        if (c.yaml) write_file(path, c.yaml);
        const RunResult r = tavo_test::run_in_child([&] {
            // The area is created in the child with the size the case asks for, since the two
            // memory cases depend on how little room there is.
            Area a(c.area_size);
            if (c.detectors) {
                make_groups_detectors(path.c_str(), a.get());
            } else {
                make_groups(path.c_str(), area_map(a), a.get(), 0);
            }
        }, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // An expected text that ends in a newline is the complete message and must match exactly.
        // Otherwise it is a prefix, because the rest is the parser's wording, and the last check
        // then makes sure that the line is still closed.
        if (c.err_prefix.back() == '\n')
            EXPECT_EQ(r.err, c.err_prefix);
        else
            EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << r.err;
        EXPECT_EQ(r.err.back(), '\n');
    }
}

// A letter that can't be stored ends the process with 255. It is not skipped, so a build can't
// finish with a map that silently lacks entries.
TEST_F(GroupsReader, StoreFailureEndsWith0113) {
    const std::string path = source("groups:\n  - Files: F\n");
    const RunResult r = tavo_test::run_in_child([&] {
        // Room for the record but not for a node of the map.
        std::vector<unsigned char> buf(140, 0);
        brp_malloc_init2(buf.data(), buf.size());
        // The map record is taken from the same small buffer, which leaves too little for the node
        // of F.
        make_groups(path.c_str(), brp_calloc(buf.data(), 1, sizeof(brp_map)), buf.data(), 0);
    }, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "[0113] Something wrong on fields reading\n");
}

// Every build pass must lay out the same bytes.
TEST_F(GroupsReader, TwoPassesLayOutTheSameBytes) {
    const std::string path = source(
        "rules_group:\n"
        "  - group:\n      group_id: 1\n      group_name: First\n      app_name_id: 2\n      enabled: yes\n"
        "  - group:\n      group_id: 2\n      group_name: Second\n"
        "groups:\n  - Files: [F, G, H]\n  - Network: [N, U, F]\n");
    Area a(1 << 16), b(1 << 16);
    // Both areas have the same size and go through the same calls in the same order. Offsets
    // depend on the order of allocation, so swapping two calls for one area would shift its
    // records and make the comparison fail.
    for (Area* x : {&a, &b}) {
        brp_map* m = area_map(*x);
        ASSERT_NE(make_groups_detectors(path.c_str(), x->get()), nullptr);
        ASSERT_EQ(make_groups(path.c_str(), m, x->get(), 0), 0);
    }
    // Fails the test on any difference that is no address word.
    tavo_test::address_words(a.all(), b.all());
}

// The shipped example source builds, and the checking pass over it agrees.
TEST(ExampleSource, GroupsBuildAndCheckClean) {
    // EXAMPLES_DIR is a macro that has to be defined when the test is compiled.
    const std::string path = std::string(EXAMPLES_DIR) + "/rules.yaml";
    Area a;
    brp_map* m = area_map(a);
    ASSERT_EQ(make_groups(path.c_str(), m, a.get(), 0), 0);
    // Checking accepts letters that the map lacks, so an empty map would pass the next check
    // without comparing anything.
    EXPECT_FALSE(string_map(m).empty());
    EXPECT_EQ(make_groups(path.c_str(), m, a.get(), 1), 0);
    EXPECT_NE(make_groups_detectors(path.c_str(), a.get()), nullptr);
}

}  // namespace
