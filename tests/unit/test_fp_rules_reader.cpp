// The reader of the "fp_rules" section: the global false-positive set in a
// storage area, the process-wide node list, and the checking pass against a
// built set.
#include <gtest/gtest.h>
#include <pcre.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "area_builds.h"
#include "byte_io.h"
#include "cli_support.h"
#include "fp_rules_reader.h"
#include "reader_test_util.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rule_records.h"

namespace {

using tavo_test::TempDir;
using tavo_test::write_file;

// The slot numbers that chain_of and first_entry hand to fp_list_get come from a search in this
// set, so a name's slot in files is also the number of its chain.
const rev_ordered_set* files_of(const fp_set& fp) { return reinterpret_cast<const rev_ordered_set*>(fp.files); }

std::vector<std::string> file_keys(const fp_set& fp) { return reader_test::set_keys(fp.files); }

// The exception texts chained under a file, chain order.
std::vector<std::string> chain_of(const fp_set& fp, const char* file) {
    std::vector<std::string> out;
    // The length is passed without the terminator, because the set compares names by pointer and
    // length.
    int32_t slot = tavo_rev_ordered_find(files_of(fp), file, static_cast<uint32_t>(std::strlen(file)));
    // A marker text keeps an absent file apart from a file that has a slot but no exceptions,
    // which gives an empty vector. Tests such as DetectionAfterCheckWrongIsNotCompiled depend on
    // that difference.
    if (slot < 0) return {"<no such file>"};
    for (const rule* e = fp_list_get(&fp, slot); e != nullptr; e = e->next)
        out.emplace_back(e->detection ? e->detection : "<null>");
    return out;
}

// Null stands for two cases here, a file without a slot and a file whose chain is empty. Use
// chain_of where a test must tell them apart.
const rule* first_entry(const fp_set& fp, const char* file) {
    int32_t slot = tavo_rev_ordered_find(files_of(fp), file, static_cast<uint32_t>(std::strlen(file)));
    return slot < 0 ? nullptr : fp_list_get(&fp, slot);
}

// A node is copied into strings so that it can be compared by text. A null pointer in the node
// shows up as "<null>", which keeps it distinct from an empty string.
struct node_view {
    std::string filename;
    int32_t fp_id;
    std::string detection;
    bool operator==(const node_view&) const = default;
};

// Walks the process-wide list from its head, which gives the nodes in the order they were
// appended. That is source order, the opposite of the newest-first order of a file's chain.
std::vector<node_view> nodes() {
    std::vector<node_view> out;
    for (const fp_node* n = fp_node_list_head; n != nullptr; n = n->next)
        out.push_back({n->filename ? n->filename : "<null>", n->fp_id, n->detection ? n->detection : "<null>"});
    return out;
}

// The body must be indented by six spaces to nest under fp_rule, and must end with a newline,
// since the next entry is joined on directly.
std::string entry(const std::string& body) { return "  - fp_rule:\n" + body; }

class FpRulesReader : public ::testing::Test {
protected:
    // The area has to be set up before build() runs, because the set is allocated inside it.
    // ASSERT stops the test here if the allocator refuses the area.
    void SetUp() override {
        area_.assign(1 << 20, 0);
        ASSERT_EQ(brp_malloc_init2(area_.data(), area_.size()), 0);
        path_ = dir_.file("rules.yaml");
    }
    // The node list belongs to the process and not to the fixture. Without this call the nodes of
    // one test would turn up in nodes() and find_fp_node of the next.
    void TearDown() override { free_fp_node_list(); }

    void* area() { return area_.data(); }

    // Builds fp_ from a section of the given entries.
    void build(const std::string& yaml) {
        write_file(path_, yaml);
        // The last argument picks the mode: 0 fills fp_ from the source, while 1 compares the
        // source with a set that is already built.
        EXPECT_EQ(make_fp_list(path_.c_str(), &fp_, area(), 0), 0);
    }

    TempDir dir_;
    std::string path_;
    std::vector<unsigned char> area_;
    fp_set fp_{};
};

// Three entries name two files. The chain of index.php puts the later "^second" before "first",
// while the node list keeps the ids in source order, 1, 2, 3.
TEST_F(FpRulesReader, EntriesOfOneFileShareAChainNewestFirst) {
    build("fp_rules:\n" + entry("      filename: index.php\n      detection: first\n      fp_id: 1\n") +
          entry("      filename: other.php\n      detection: x\n      fp_id: 2\n") +
          entry("      filename: index.php\n      detection: ^second\n      fp_id: 3\n"));
    EXPECT_EQ(make_fp_list_count(path_.c_str()), 3);
    // Unary plus makes a temporary copy of the field. The gtest macros take their arguments by
    // reference, and a reference can't be bound to a packed field.
    EXPECT_EQ(+fp_.list_count, 3);
    // Capacity is 3 although two distinct names are stored: the repeated index.php is counted
    // again when the set is sized, so capacity is an upper bound and not the number of files.
    EXPECT_EQ(+files_of(fp_)->capacity, 3u);
    // Slots follow the reversed names: "php.rehto" sorts before "php.xedni".
    EXPECT_EQ(file_keys(fp_), (std::vector<std::string>{"other.php", "index.php"}));
    // The expression is stored exactly as written: no "^" is added.
    EXPECT_EQ(chain_of(fp_, "index.php"), (std::vector<std::string>{"^second", "first"}));
    EXPECT_EQ(chain_of(fp_, "other.php"), (std::vector<std::string>{"x"}));
    // Slots 0 and 1 are taken, so slot 2 is within the capacity of 3 but holds no file. Asking for
    // its chain gives null.
    EXPECT_EQ(fp_list_get(&fp_, 2), nullptr);
    EXPECT_EQ(nodes(), (std::vector<node_view>{{"index.php", 1, "first"}, {"other.php", 2, "x"},
                                               {"index.php", 3, "^second"}}));
}

// A lone "(" is not a valid expression. Its entry is still stored with its text, but with status
// -1 and null blocks, and the build as a whole still returns 0. Code that walks a chain must
// therefore look at detection_status before it uses the compiled block.
TEST_F(FpRulesReader, ExceptionsAreCompiledWithTheirStudyFlagsOnly) {
    build("fp_rules:\n" + entry("      filename: a.php\n      detection: ab+c\n") +
          entry("      filename: b.php\n      detection: \"(\"\n"));
    const rule* ok = first_entry(fp_, "a.php");
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(+ok->detection_status, 1);
    ASSERT_NE(+ok->detection_expr.compiled, nullptr);
    EXPECT_GT(+ok->detection_expr.compiled_size, 0u);
    ASSERT_NE(+ok->detection_expr.study, nullptr);
    // With a size of 8 or less the loop below would have nothing to look at and would pass without
    // proving anything, hence the ASSERT.
    ASSERT_GT(+ok->detection_expr.study_size, 8u);
    // Past the flags word the study block holds no heap address and no
    // unset bytes.
    for (uint64_t i = 8; i < ok->detection_expr.study_size; ++i) EXPECT_EQ(ok->detection_expr.study[i], 0) << i;
    EXPECT_EQ(+ok->next, nullptr);
    EXPECT_EQ(+ok->functions, nullptr);

    const rule* bad = first_entry(fp_, "b.php");
    ASSERT_NE(bad, nullptr);
    EXPECT_STREQ(bad->detection, "(");
    EXPECT_EQ(+bad->detection_status, -1);
    EXPECT_EQ(+bad->detection_expr.compiled, nullptr);
    EXPECT_EQ(+bad->detection_expr.study, nullptr);
}

// PCRE may leave bytes of a compiled block unset (a named back reference
// does); two build passes must still store the same bytes, whatever memory
// PCRE is handed.
unsigned char dirty_fill = 0;
// The fill value goes up by one with each call, so the same allocation sees different leftovers in
// the first and the second pass. A request for 0 bytes is raised to 1, because malloc(0) may
// return null and PCRE would take that for a lack of memory.
void* dirty_pcre_malloc(std::size_t n) {
    void* p = std::malloc(n != 0 ? n : 1);
    if (p != nullptr) std::memset(p, ++dirty_fill, n);
    return p;
}

TEST_F(FpRulesReader, TwoPassesStoreTheSameBytes) {
    write_file(path_, "fp_rules:\n" + entry("      filename: a.php\n      detection: (?<n>x)\\k<n>y+\n"));
    // pcre_malloc is a global hook of the PCRE library, so it is put back as soon as both passes
    // are done. Blocks from the replacement come from malloc and can still be released by PCRE's
    // default free.
    void* (*saved)(std::size_t) = pcre_malloc;
    pcre_malloc = dirty_pcre_malloc;
    std::vector<unsigned char> a, b;
    // Different fill values, 0x11 and 0xEE, make a byte that a pass forgets to write differ
    // between the two areas.
    tavo_test::init_dirty_area(a, 1 << 16, 0x11);
    tavo_test::init_dirty_area(b, 1 << 16, 0xEE);
    fp_set fa{}, fb{};
    make_fp_list(path_.c_str(), &fa, a.data(), 0);
    make_fp_list(path_.c_str(), &fb, b.data(), 0);
    pcre_malloc = saved;
    const rule* e = first_entry(fa, "a.php");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(+e->detection_status, 1);
    // Free chunks hold leftovers that belong to no stored record, so they are cleared before the
    // comparison. Otherwise the different fills would count as differences.
    tavo_test::zero_free_chunks(a.data());
    tavo_test::zero_free_chunks(b.data());
    // The areas lie at different addresses, so stored pointers must differ. An empty result would
    // mean that the comparison had not reached the records at all.
    EXPECT_FALSE(tavo_test::address_words(a, b).empty());
}

// The file gets its slot and its node from the name alone, and the entry adds to list_count, but
// nothing is chained. In slot order "php.b" comes before "php.enol", so b.php is first.
TEST_F(FpRulesReader, EntryWithoutDetectionCountsAndLeavesAnEmptyChain) {
    build("fp_rules:\n" + entry("      filename: lone.php\n      fp_id: 5\n") +
          entry("      filename: b.php\n      detection: x\n      fp_id: 6\n"));
    EXPECT_EQ(+fp_.list_count, 2);
    // The fp_id value after the file name is not a file name.
    EXPECT_EQ(file_keys(fp_), (std::vector<std::string>{"b.php", "lone.php"}));
    EXPECT_EQ(chain_of(fp_, "lone.php"), std::vector<std::string>{});
    EXPECT_EQ(nodes(), (std::vector<node_view>{{"lone.php", 5, "<null>"}, {"b.php", 6, "x"}}));
}

// Once check_wrong has been read, a detection no longer reaches the chain, yet the node still
// records its text. The chain is empty rather than "<no such file>", so the slot for a.php was
// made.
TEST_F(FpRulesReader, DetectionAfterCheckWrongIsNotCompiled) {
    build("fp_rules:\n" +
          entry("      filename: a.php\n      check_wrong: zzz\n      detection: late\n      fp_id: 1\n"));
    EXPECT_EQ(chain_of(fp_, "a.php"), std::vector<std::string>{});
    EXPECT_EQ(nodes(), (std::vector<node_view>{{"a.php", 1, "late"}}));
}

// "note" is not a known key, so "two" is read as if detection had been given twice. Both
// expressions are chained, and the node, which has room for one text, keeps the later one.
TEST_F(FpRulesReader, UnknownKeyKeepsThePreviousKey) {
    build("fp_rules:\n" + entry("      filename: a.php\n      detection: one\n      note: two\n      fp_id: 3\n"));
    EXPECT_EQ(chain_of(fp_, "a.php"), (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(nodes(), (std::vector<node_view>{{"a.php", 3, "two"}}));
}

// The value of alias is taken as a second file name, so "one" is filed under b.php and a.php is
// left with a slot and no chain. Were the two passes to disagree on this, b.php could be missing
// from the set when the fill pass looks it up.
TEST_F(FpRulesReader, UnknownKeyAfterFilenameNamesAnotherFile) {
    // The sizing pass follows the same key states as the fill pass, so the
    // value that the fill pass takes as a file name has its slot.
    build("fp_rules:\n" + entry("      filename: a.php\n      alias: b.php\n      detection: one\n") +
          entry("      filename: b.php\n      detection: two\n"));
    EXPECT_EQ(file_keys(fp_), (std::vector<std::string>{"a.php", "b.php"}));
    EXPECT_EQ(chain_of(fp_, "b.php"), (std::vector<std::string>{"two", "one"}));
    EXPECT_EQ(chain_of(fp_, "a.php"), std::vector<std::string>{});
}

TEST_F(FpRulesReader, EntriesStandOnTheirOwn) {
    // Nothing of one entry reaches the next: a detection without a file
    // name is not filed under the previous entry's file, and values of
    // later sections do not reach the last node.
    build("fp_rules:\n" + entry("      filename: a.php\n      detection: one\n      fp_id: 1\n") +
          entry("      detection: two\n      fp_id: 2\n") +
          "rules:\n  - rule:\n      id: 9\n      fp_id: 8\n");
    // An entry without a file name still counts, so the result is 2 although a single expression
    // can be found through a file.
    EXPECT_EQ(make_fp_list_count(path_.c_str()), 2);
    EXPECT_EQ(chain_of(fp_, "a.php"), (std::vector<std::string>{"one"}));
    // The last node keeps fp_id 2. The 8 in the rules section comes after fp_rules has ended and
    // must not overwrite it.
    EXPECT_EQ(nodes(), (std::vector<node_view>{{"a.php", 1, "one"}, {"<null>", 2, "two"}}));
}

// The node list is not tied to a storage area: filling a second set from the same source leaves
// two nodes with id 4. A lookup returns the earlier one, which is the head of the list.
TEST_F(FpRulesReader, EveryFillPassAppendsItsNodes) {
    build("fp_rules:\n" + entry("      filename: a.php\n      detection: one\n      fp_id: 4\n"));
    std::vector<unsigned char> second(1 << 20, 0);
    ASSERT_EQ(brp_malloc_init2(second.data(), second.size()), 0);
    fp_set other{};
    EXPECT_EQ(make_fp_list(path_.c_str(), &other, second.data(), 0), 0);
    ASSERT_EQ(nodes().size(), 2u);
    EXPECT_EQ(find_fp_node(4), fp_node_list_head);
    EXPECT_EQ(find_fp_node(5), nullptr);
}

// Lookups by id see the nodes appended after an earlier lookup, keep the
// first node of an id, and follow a list emptied and filled again.
TEST_F(FpRulesReader, LookupsFollowTheGrowingList) {
    build("fp_rules:\n" + entry("      filename: a.php\n      detection: one\n      fp_id: 4\n"));
    fp_node* first = find_fp_node(4);
    ASSERT_NE(first, nullptr);
    // This miss is deliberate. Id 6 is appended further down, and a lookup must then find it even
    // though an earlier one came back empty.
    EXPECT_EQ(find_fp_node(6), nullptr);

    write_file(path_, "fp_rules:\n" + entry("      filename: b.php\n      detection: two\n      fp_id: 6\n") +
                          entry("      filename: c.php\n      detection: three\n      fp_id: 4\n"));
    std::vector<unsigned char> second(1 << 20, 0);
    ASSERT_EQ(brp_malloc_init2(second.data(), second.size()), 0);
    fp_set other{};
    EXPECT_EQ(make_fp_list(path_.c_str(), &other, second.data(), 0), 0);
    ASSERT_NE(find_fp_node(6), nullptr);
    EXPECT_STREQ(find_fp_node(6)->filename, "b.php");
    // The second source gives id 4 to c.php as well, but the node of a.php was there first, so the
    // pointer stays the same.
    EXPECT_EQ(find_fp_node(4), first);

    // Freeing must also reset whatever the lookups remember. After the refill id 4 belongs to
    // c.php, and a remembered node of a.php would point to freed memory.
    free_fp_node_list();
    EXPECT_EQ(find_fp_node(4), nullptr);
    fp_set third{};
    std::vector<unsigned char> area3(1 << 20, 0);
    ASSERT_EQ(brp_malloc_init2(area3.data(), area3.size()), 0);
    EXPECT_EQ(make_fp_list(path_.c_str(), &third, area3.data(), 0), 0);
    ASSERT_NE(find_fp_node(4), nullptr);
    EXPECT_STREQ(find_fp_node(4)->filename, "c.php");
}

TEST_F(FpRulesReader, EmptySectionGivesAnEmptySet) {
    // The source has no fp_rules section at all. That is not an error: build() still expects a
    // result of 0.
    build("rules:\n  - rule:\n      id: 1\n");
    EXPECT_EQ(+fp_.list_count, 0);
    EXPECT_EQ(+files_of(fp_)->count, 0u);
    // The chain array exists, with no slot.
    EXPECT_NE(+fp_.lists, nullptr);
    EXPECT_EQ(fp_node_list_head, nullptr);
}

TEST_F(FpRulesReader, CheckingModeComparesWithTheBuiltSet) {
    // The stored set covers the states that a check can meet: a chain of two for a.php, an
    // expression that did not compile for bad.php, and a slot without a chain for empty.php.
    const std::string built = "fp_rules:\n" +
                              entry("      filename: a.php\n      detection: ab+c\n      fp_id: 1\n") +
                              entry("      filename: a.php\n      detection: xyz\n      fp_id: 2\n") +
                              entry("      filename: bad.php\n      detection: \"(\"\n      fp_id: 3\n") +
                              entry("      filename: empty.php\n      fp_id: 4\n");
    build(built);
    // The messages put six, seven or eight spaces after the colon, depending on the code. Naming
    // the runs keeps the widths readable in the expected texts.
    const std::string spaces6 = ":      ", spaces7 = ":       ", spaces8 = ":        ";
    // A sample must match from its first character, but text may follow: "abbbc-tail" satisfies
    // ab+c, while "ac" lacks the b. Key order counts too. With check_right ahead of detection
    // there is no current expression, so message 0104 names the file instead. Messages 0097, 0098
    // and 0099 stand for an unknown file, an empty chain and an expression missing from the chain.
    const struct {
        std::string section;
        int status;
        std::string err;
    } cases[] = {
        {entry("      filename: a.php\n      detection: ab+c\n      check_right: abbbc-tail\n"
               "      check_wrong: ac\n") +
             entry("      filename: a.php\n      detection: xyz\n      check_right: xyz\n"),
         0, ""},
        {entry("      filename: a.php\n      detection: ab+c\n      check_right: ac\n"), 255,
         "[0105] Something wrong with yaml generator check. Can't find info for ab+c" + spaces8 + "ac\n"},
        // Matching only from the second character is no match.
        {entry("      filename: a.php\n      detection: ab+c\n      check_right: xabc\n"), 255,
         "[0105] Something wrong with yaml generator check. Can't find info for ab+c" + spaces8 + "xabc\n"},
        {entry("      filename: a.php\n      detection: ab+c\n      check_wrong: abc\n"), 255,
         "[0108] Something wrong with yaml generator check. Can't find info for (wrong) ab+c" + spaces8 + "abc\n"},
        {entry("      filename: a.php\n      check_right: abc\n      detection: ab+c\n"), 255,
         "[0104] Something wrong with yaml generator check. Can't find info for a.php" + spaces6 + "abc\n"},
        {entry("      filename: a.php\n      check_wrong: abc\n"), 255,
         "[0107] Something wrong with yaml generator check. Can't find info for (right) a.php" + spaces7 + "abc\n"},
        // After check_wrong the file name is forgotten: nothing is checked.
        {entry("      filename: a.php\n      check_wrong: q\n      detection: not-stored\n"), 255,
         "[0107] Something wrong with yaml generator check. Can't find info for (right) a.php" + spaces7 + "q\n"},
        {entry("      filename: a.php\n      detection: ab+c\n      check_wrong: q\n      detection: not-stored\n"
               "      check_right: whatever\n"),
         0, ""},
        {entry("      filename: a.php\n      detection: abc\n"), 255,
         "[0099] Something wrong with yaml generator check. Can't find info for a.php. Rule abc\n"},
        {entry("      filename: new.php\n      detection: abc\n"), 255,
         "[0097] Something wrong with yaml generator check. Can't find info for new.php\n"},
        {entry("      filename: empty.php\n      detection: abc\n"), 255,
         "[0098] Something wrong with yaml generator check. Can't find info for empty.php. Empty list\n"},
        {entry("      filename: bad.php\n      detection: \"(\"\n      check_right: x\n"), 255,
         "[0106] Something wrong with yaml generator check. Can't find info for (" + spaces8 + "x\n"},
        {entry("      filename: bad.php\n      detection: \"(\"\n      check_wrong: x\n"), 255,
         "[0109] Something wrong with yaml generator check. Can't find info for (wrong) (" + spaces8 + "x\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        write_file(path_, "fp_rules:\n" + c.section);
        // A failed comparison prints its message and ends the process with 255, so each case runs
        // in a child. The set built above is shared by the cases and is not changed by them.
        auto res = tavo_test::run_in_child(
            [&] {
                // Status 1 marks a call that came back with a nonzero result. It can be mistaken
                // neither for success, 0, nor for a failed comparison, 255.
                if (make_fp_list(path_.c_str(), &fp_, area(), 1) != 0) _exit(1);
            },
            dir_.path());
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.err, c.err);
    }
}

TEST_F(FpRulesReader, CheckingModeWritesNothingAndStillAppendsNodes) {
    build("fp_rules:\n" + entry("      filename: a.php\n      detection: ab+c\n      fp_id: 7\n"));
    // A copy of the whole area is compared afterwards, so a write to the allocator's own
    // bookkeeping would be noticed as well as one to a record.
    std::vector<unsigned char> before = area_;
    EXPECT_EQ(make_fp_list(path_.c_str(), &fp_, area(), 1), 0);
    EXPECT_EQ(area_, before);
    // The same source is read twice, once to build and once to check, so the node with id 7
    // appears twice.
    EXPECT_EQ(nodes(), (std::vector<node_view>{{"a.php", 7, "ab+c"}, {"a.php", 7, "ab+c"}}));
}

// A missing file has its own code in each mode, 0087 for building and 0093 for checking, while a
// YAML error gives 0204 in both. A plain scalar can't start with "@", and the other broken source
// leaves a quote open.
TEST_F(FpRulesReader, SourceFailuresEndTheProcess) {
    const struct {
        const char* what;
        std::string yaml;  // empty: no file
        int checking;
        std::string err_prefix;
    } cases[] = {
        {"missing, build", "", 0, "[0087] Failed to open file!\n"},
        {"missing, check", "", 1, "[0093] Failed to open file!\n"},
        {"syntax error", "fp_rules:\n  - fp_rule:\n      filename: a.php\n      detection: @x\n", 0, "[0204] "},
        {"syntax error, check", "fp_rules:\n  - fp_rule:\n      filename: \"a.php\n", 1, "[0204] "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // absent.yaml is not written by this test, so opening it fails even after other cases have
        // created rules.yaml in the same directory.
        std::string path = dir_.file(c.yaml.empty() ? "absent.yaml" : "rules.yaml");
        if (!c.yaml.empty()) write_file(path, c.yaml);
        auto res = tavo_test::run_in_child(
            [&] {
                fp_set fp{};
                make_fp_list(path.c_str(), &fp, area(), c.checking);
            },
            dir_.path());
        EXPECT_EQ(res.status, 255);
        // rfind with position 0 can match at the start only, which makes it a prefix test. The
        // parser's own wording after "[0204] " is left open.
        EXPECT_EQ(res.err.rfind(c.err_prefix, 0), 0u) << res.err;
    }
}

}  // namespace
