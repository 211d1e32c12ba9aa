// The plain list-file readers: black URLs, rce patterns, params masks, the
// suspicious-file lists and the exclude set, the shared line reader and the
// small text helpers.
#include <gtest/gtest.h>
#include <pcre.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "byte_io.h"
#include "cli_support.h"
#include "line_reader.h"
#include "list_files.h"
#include "map.h"
#include "records_test_util.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"

namespace {

using tavo_test::TempDir;
using tavo_test::write_file;

using Area = records_test::area_buffer;
using records_test::v;

// Every key of a map with its 4-byte integer value.
std::map<std::string, int32_t> map_contents(const brp_map& m) {
    // Starts from a fresh iterator and steps until map_next_ returns null. Equal keys would
    // collapse into one entry here, so a caller that must notice a key stored twice also has to
    // compare node_count.
    std::map<std::string, int32_t> out;
    map_iter it = map_iter_();
    while (const char* key = map_next_(&m.base, &it)) out[key] = tavo::load<int32_t>(map_value_(&it));
    return out;
}

// The keys of a set in slot order, turned back the right way round.
std::vector<std::string> set_keys(const rev_ordered_set& s) {
    std::vector<std::string> out;
    // Slot i holds a pointer to the key text and is 8 bytes wide, so it is read at keys + 8 * i.
    // The text is stored back to front, "b.php" as "php.b", so the copy is built from the reverse
    // iterators.
    for (uint32_t i = 0; i < s.count; ++i) {
        std::string k = static_cast<const char*>(tavo::load_ptr(s.keys + 8 * i));
        out.emplace_back(k.rbegin(), k.rend());
    }
    return out;
}

bool all_zero(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    // Stops at the first byte that is not zero; a length of zero counts as all zero.
    for (std::size_t i = 0; i < n; ++i)
        if (b[i] != 0) return false;
    return true;
}

// ---- black URLs ------------------------------------------------------------

struct BlackUrlCase {
    const char* name;
    std::string contents;
    // The expected keys after trimming, each with the integer 1 that the reader stores as its
    // value.
    std::map<std::string, int32_t> keys;
};

// Every case gets its own directory, area and map, so the counts belong to that case alone. The
// two ends of a line are trimmed differently: leading spaces go but a leading tab stays in the
// key, while spaces, tabs, CR and LF all go from the end. A line with nothing left adds no key.
TEST(BlackUrlsList, TrimsLinesIntoKeysWithValueOne) {
    const BlackUrlCase cases[] = {
        {"spaces, CR LF, empty line, one letter", "  example.org \r\n\nx\n", {{"example.org", 1}, {"x", 1}}},
        {"tab before a name stays", "\tevil.example\n", {{"\tevil.example", 1}}},
        {"trailing tab goes", "evil.example\t\n", {{"evil.example", 1}}},
        {"inner space stays", "a b \n", {{"a b", 1}}},
        {"no comment syntax", "# bad hosts\n", {{"# bad hosts", 1}}},
        {"blank lines only", " \n\r\n\t\n\n", {}},
        {"last line without newline", "a.example\nb.example", {{"a.example", 1}, {"b.example", 1}}},
        {"duplicate keys once", "dup.example\n  dup.example\n", {{"dup.example", 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("black_urls_list"), c.contents);
        Area area;
        brp_map m{};
        read_file_from_map(dir.file("black_urls_list").c_str(), &m, area.get());
        EXPECT_EQ(map_contents(m), c.keys);
        // map_contents cannot show a key stored twice, so the node count is compared as well:
        // "dup.example" on two lines must give one node.
        EXPECT_EQ(v(m.base.node_count), c.keys.size());
    }
}

// The reader ends the process when it cannot store a key, so the build runs in a child. The test
// then looks at the exit status 255 and the message on stderr.
TEST(BlackUrlsList, AFullAreaEndsTheBuildWith0001) {
    TempDir dir;
    write_file(dir.file("black_urls_list"), "one.example\ntwo.example\nthree.example\n");
    auto r = tavo_test::run_in_child(
        [&] {
            // 160 bytes are too few for the map to take all three names, which forces the failure
            // partway through the build.
            Area area(160);
            brp_map m{};
            read_file_from_map(dir.file("black_urls_list").c_str(), &m, area.get());
        },
        dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[0001] Something wrong on file or url init\n");
}

// ---- rce patterns ----------------------------------------------------------

struct StoredPattern {
    // A copy of one list node that can be compared and printed. log is 1 only for the action "log"
    // and 0 for other actions or none; status is 1 for a pattern that compiled and -1 for one that
    // did not.
    std::string pattern;
    int32_t log;
    int32_t status;
    // Compares member by member, which is what lets whole vectors of patterns be compared with
    // EXPECT_EQ.
    bool operator==(const StoredPattern&) const = default;
};

// gtest picks this up when a comparison fails and prints the fields instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const StoredPattern& p) {
    return os << "{" << p.pattern << ", log " << p.log << ", status " << p.status << "}";
}

std::vector<StoredPattern> pattern_list(const rce_pattern* head) {
    std::vector<StoredPattern> out;
    // Follows the next links from the head, so the result is in list order; a null head gives an
    // empty vector.
    for (const rce_pattern* p = head; p != nullptr; p = p->next) out.push_back({p->pattern, p->log, p->status});
    return out;
}

// Runs a stored pattern the way the runtime does: from an aligned copy of
// the compiled block, with the study block as extra data, anchored and
// without start optimisation.
int run_stored(const rce_pattern* p, const std::string& subject) {
    // The vector's memory comes from the general allocator and is aligned for PCRE's header,
    // whatever address the block has inside the area.
    std::vector<unsigned char> code(p->expr.compiled, p->expr.compiled + p->expr.compiled_size);
    pcre_extra extra{};
    // extra starts zeroed and the copy is cut to sizeof extra, so a shorter stored block leaves
    // the remaining fields zero and a longer one cannot write past the struct.
    if (p->expr.study != nullptr) std::memcpy(&extra, p->expr.study, std::min<std::size_t>(v(p->expr.study_size), sizeof extra));
    // PCRE uses two thirds of the vector for offset pairs and the last third as workspace, so 30
    // ints have room for the whole match and nine groups.
    int ovector[30];
    // The result is positive for a match and negative for no match or an error. PCRE_ANCHORED ties
    // the match to offset 0, so a pattern found only later in the subject counts as no match.
    return pcre_exec(reinterpret_cast<const pcre*>(code.data()), p->expr.study != nullptr ? &extra : nullptr,
                     subject.c_str(), static_cast<int>(subject.size()), 0, PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE,
                     ovector, 30);
}

struct RcePatternCase {
    const char* name;
    std::string contents;
    std::vector<StoredPattern> stored;
};

// A line with at least two bars is split into id, action and expression; with fewer bars the whole
// line is the expression and log stays 0. That is why "system|exec" keeps its bar as an
// alternation, and why "7|log|(system|exec)\\(" is split only at its first two bars. The action
// must be exactly "log": both "LOG" and " log" give 0.
TEST(RcePatternsList, ReadsThreeFieldLinesAndPlainPatterns) {
    const RcePatternCase cases[] = {
        {"log action", "id|log|eval\\(\n", {{"eval\\(", 1, 1}}},
        {"block action", "id|block|eval\\(\n", {{"eval\\(", 0, 1}}},
        {"whole line", "eval\\(\n", {{"eval\\(", 0, 1}}},
        {"action compared exactly", "id|LOG|x\nid| log|y\n", {{"x", 0, 1}, {"y", 0, 1}}},
        {"bars inside the expression", "7|log|(system|exec)\\(\n", {{"(system|exec)\\(", 1, 1}}},
        {"one bar is no field syntax", "system|exec\n", {{"system|exec", 0, 1}}},
        {"trimmed ends", "  9|kill|passthru\\s*\\( \t\r\n", {{"passthru\\s*\\(", 0, 1}}},
        {"not compiling", "(\n", {{"(", 0, -1}}},
        {"failure does not stop the list", "a\n(\nb\n", {{"a", 0, 1}, {"(", 0, -1}, {"b", 0, 1}}},
        {"blank lines before and between", "\n  \n\r\nfirst\n\n \nsecond\n", {{"first", 0, 1}, {"second", 0, 1}}},
        {"blank lines only", "\n \n", {}},
        {"one letter", "x\n", {{"x", 0, 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("rce_patterns_list"), c.contents);
        Area area;
        rce_pattern* head = read_file_from_storage(dir.file("rce_patterns_list").c_str(), area.get());
        EXPECT_EQ(pattern_list(head), c.stored);
        for (const rce_pattern* p = head; p != nullptr; p = p->next) {
            // A pattern that compiled must have a block with a size, while the study block is
            // optional, its pointer and size being either both set or both zero. A pattern that
            // failed stays in the list with its text but without either block.
            if (p->status == 1) {
                EXPECT_NE(v(p->expr.compiled), nullptr);
                EXPECT_GT(v(p->expr.compiled_size), 0u);
                EXPECT_EQ(p->expr.study == nullptr, p->expr.study_size == 0);
            } else {
                EXPECT_EQ(v(p->expr.compiled), nullptr);
                EXPECT_EQ(v(p->expr.study), nullptr);
            }
        }
    }
}

// Runs the stored blocks through PCRE instead of only looking at their fields, once for a pattern
// without a need for study data and once for one that carries it.
TEST(RcePatternsList, StoredPatternsMatchLikeTheSource) {
    TempDir dir;
    // [ab]c studies into a start-bits table, so it carries a study block.
    write_file(dir.file("rce_patterns_list"), "1|log|eval\\(\n2|block|[ab]c\n");
    Area area;
    rce_pattern* head = read_file_from_storage(dir.file("rce_patterns_list").c_str(), area.get());
    // These two checks have to stop the test, since the lines below read through head and
    // head->next.
    ASSERT_NE(head, nullptr);
    ASSERT_NE(v(head->next), nullptr);
    EXPECT_GT(run_stored(head, "eval($x)"), 0);
    // The text contains "eval(", but at offset 2, and the anchored run only accepts a match at
    // offset 0.
    EXPECT_LT(run_stored(head, "x eval("), 0);
    const rce_pattern* studied = head->next;
    ASSERT_NE(v(studied->expr.study), nullptr);
    // "bc" fits [ab]c from its first byte; "cc" fails there because c is not in the class.
    EXPECT_GT(run_stored(studied, "bc"), 0);
    EXPECT_LT(run_stored(studied, "cc"), 0);
    // The stored study block keeps only the flags word: no build-time heap
    // address travels with the storage.
    EXPECT_TRUE(all_zero(studied->expr.study + sizeof(unsigned long), studied->expr.study_size - sizeof(unsigned long)));
}

// PCRE allocates through this hook; dirty memory shows bytes it leaves unset.
unsigned char pcre_fill = 0;
// Fills every byte of the new block with pcre_fill, so bytes PCRE never writes carry a known
// value. The block still comes from malloc and can be released with free; a failed allocation is
// passed on as null.
void* dirty_malloc(std::size_t n) {
    void* p = std::malloc(n);
    if (p != nullptr) std::memset(p, pcre_fill, n);
    return p;
}

// Builds the same file twice, with PCRE's memory filled with 0x00 and then with 0xA5. A byte that
// PCRE left unset and that reached the storage would differ between the two areas. The file mixes
// escapes, an inline option, a class, a named group with a back reference and a line that does not
// compile.
TEST(RcePatternsList, TwoBuildsStoreTheSameBytesWhateverPcreMemoryHeld) {
    TempDir dir;
    write_file(dir.file("rce_patterns_list"),
               "1|log|eval\\s*\\(\n2|block|(?i)base64_decode\\(\n3|kill|[a-z]+\\.php$\n(?<n>x)\\k<n>\n(\n");
    // pcre_malloc is a global of the library, so the old hook is kept to be put back after the two
    // builds.
    void* (*saved)(std::size_t) = pcre_malloc;
    pcre_malloc = dirty_malloc;
    Area a, b;
    pcre_fill = 0x00;
    rce_pattern* ha = read_file_from_storage(dir.file("rce_patterns_list").c_str(), a.get());
    pcre_fill = 0xA5;
    rce_pattern* hb = read_file_from_storage(dir.file("rce_patterns_list").c_str(), b.get());
    // Restored before the first ASSERT, because a failing ASSERT leaves the function at once and
    // later tests would otherwise run with the filling allocator.
    pcre_malloc = saved;
    ASSERT_EQ(pattern_list(ha), pattern_list(hb));
    // The lists were just found equal, so both pointers run out together and each pair of nodes
    // comes from the same line.
    for (; ha != nullptr && hb != nullptr; ha = ha->next, hb = hb->next) {
        SCOPED_TRACE(v(ha->pattern));
        // The sizes must be equal before the bytes are compared, since the length from the first
        // area is used to read both blocks.
        ASSERT_EQ(v(ha->expr.compiled_size), v(hb->expr.compiled_size));
        ASSERT_EQ(v(ha->expr.study_size), v(hb->expr.study_size));
        // A pattern that did not compile has no block, and memcmp must not be given a null pointer
        // even for zero bytes.
        if (ha->expr.compiled_size != 0) {
            EXPECT_EQ(std::memcmp(ha->expr.compiled, hb->expr.compiled, ha->expr.compiled_size), 0);
        }
        if (ha->expr.study_size != 0) {
            EXPECT_EQ(std::memcmp(ha->expr.study, hb->expr.study, ha->expr.study_size), 0);
        }
        // The same allocations land at the same offsets of both areas.
        EXPECT_EQ(reinterpret_cast<unsigned char*>(ha) - a.bytes(),
                  reinterpret_cast<unsigned char*>(hb) - b.bytes());
    }
    // Equal totals also cover allocations that no list node points to.
    EXPECT_EQ(brp_summary_allocation_size(a.get()), brp_summary_allocation_size(b.get()));
}

// When the area runs out partway, the reader gives back null and not the part of the list built so
// far, so a caller never takes a shortened list for the whole one.
TEST(RcePatternsList, AnAllocationFailureLeavesNoList) {
    TempDir dir;
    std::string contents;
    for (int i = 0; i < 50; ++i) contents += "pattern" + std::to_string(i) + "\n";
    write_file(dir.file("rce_patterns_list"), contents);
    // Fifty compiled patterns with their nodes and texts do not fit in 2048 bytes.
    Area area(2048);
    EXPECT_EQ(read_file_from_storage(dir.file("rce_patterns_list").c_str(), area.get()), nullptr);
}

// The line handler takes the last node and returns the node to pass in with the next line. A line
// with text returns the new node, linked behind the previous one; a blank line returns the
// previous node itself, so the chain goes on unbroken.
TEST(RcePatternsList, LineHandlerReturnsPreviousForBlankLine) {
    Area area;
    char first[] = "a\n";
    // A null previous node means there is nothing to link to, and the returned node becomes the
    // head of the list.
    rce_pattern* head = add_file_value_item_storage(nullptr, first, std::strlen(first), area.get());
    ASSERT_NE(head, nullptr);
    char blank[] = "   \r\n";
    EXPECT_EQ(add_file_value_item_storage(head, blank, std::strlen(blank), area.get()), head);
    char second[] = "b";
    rce_pattern* next = add_file_value_item_storage(head, second, std::strlen(second), area.get());
    ASSERT_NE(next, nullptr);
    // The blank line in between must not have left a node: the second pattern follows the first
    // directly and ends the list.
    EXPECT_EQ(v(head->next), next);
    EXPECT_EQ(v(next->next), nullptr);
}

// With two bars found, the split writes terminators over them and points action and expression
// into the same text, so only the id is left at its start: "1|log|eval\\(" becomes "1". With fewer
// bars the text must stay whole, because it is then used as the pattern.
TEST(RcePatternsList, SplitFindsTheFieldsOrCountsTheBars) {
    struct Case {
        const char* line;
        // The return value expected, which stops at 2: "1|kill|a|b" has three bars, and the third
        // belongs to the expression.
        int bars;
        const char* action;
        const char* expression;
        const char* left;  // the text afterwards
    };
    const Case cases[] = {
        {"1|log|eval\\(", 2, "log", "eval\\(", "1"},
        {"||", 2, "", "", ""},
        {"1|kill|a|b", 2, "kill", "a|b", "1"},
        {"system|exec", 1, nullptr, nullptr, "system|exec"},
        {"eval", 0, nullptr, nullptr, "eval"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The split writes into its input, so it gets a copy and not the literal.
        std::string text = c.line;
        char* action = nullptr;
        char* expression = nullptr;
        EXPECT_EQ(split_rce_line(text.data(), &action, &expression), c.bars);
        EXPECT_STREQ(text.c_str(), c.left);
        // action and expression are compared only when both bars were found; otherwise there are
        // no fields to point at.
        if (c.bars == 2) {
            EXPECT_STREQ(action, c.action);
            EXPECT_STREQ(expression, c.expression);
        }
    }
    EXPECT_EQ(rce_action_is_log("log"), 1);
    EXPECT_EQ(rce_action_is_log("log "), 0);
    EXPECT_EQ(rce_action_is_log("block"), 0);
}

// ---- params masks ----------------------------------------------------------

struct ParamsCase {
    const char* name;
    std::string contents;
    // The mask is stored as the character '0' plus the sum of the list bits. rce_patterns_list and
    // log_check_list give 4 + 8 = 12, which is '<', and all four lists give 15, which is '?'.
    char fopen_mask;  // byte 2 of fopen's function info afterwards
};

// The first token of a line is the function and the others are list names, separated by spaces,
// colons and commas. A tab is no separator, so "\tblack_urls_list" is an unknown name and sets no
// bit. Each line replaces the mask instead of adding to it: bit 2 followed by bit 4 on a later
// line gives '4', not '6'.
TEST(ParamsPatternList, SetsTheListMaskOfKnownFunctions) {
    const ParamsCase cases[] = {
        {"colon, comma and space", "fopen: suspicious_files_list, rce_patterns_list\n", '5'},
        {"space separator, comma only", "fopen rce_patterns_list,log_check_list\n", '<'},
        {"all four lists", "fopen:suspicious_files_list,black_urls_list,rce_patterns_list,log_check_list\n", '?'},
        {"leading spaces and colons", "   fopen ::black_urls_list\n", '2'},
        {"CR LF ends the last token", "fopen: black_urls_list\r\n", '2'},
        {"no separator", "fopen\n", '0'},
        {"unknown list names", "fopen: nothing_here, Black_urls_list\n", '0'},
        {"tab stays in the token", "fopen:\tblack_urls_list\n", '0'},
        {"comment line names no function", "#fopen: black_urls_list\n", '0'},
        {"later line wins", "fopen: black_urls_list\nfopen: rce_patterns_list\n", '4'},
        {"function the map lacks", "curl_exec: black_urls_list\n", '0'},
        {"empty tokens skipped", "fopen: ,, ,black_urls_list,,\n", '2'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("params_pattern_list"), c.contents);
        Area area;
        brp_map params{};
        // The length 4 covers the three characters and the terminator. The entry must exist before
        // the file is read, since the reader only changes functions the map already holds.
        ASSERT_EQ(brp_map_set_(&params.base, "fopen", "fs0", 4, area.get()), 0);
        // A second function that no line names, to show that its info is left alone.
        ASSERT_EQ(brp_map_set_(&params.base, "eval", "ed0", 4, area.get()), 0);
        read_file_params_from_map(dir.file("params_pattern_list").c_str(), &params, area.get());
        const auto* fopen_info = static_cast<const char*>(map_get_(&params.base, "fopen"));
        ASSERT_NE(fopen_info, nullptr);
        EXPECT_EQ(fopen_info[0], 'f');
        EXPECT_EQ(fopen_info[1], 's');
        EXPECT_EQ(fopen_info[2], c.fopen_mask);
        EXPECT_STREQ(static_cast<const char*>(map_get_(&params.base, "eval")), "ed0");
        // A line for an unknown function such as curl_exec must not add an entry.
        EXPECT_EQ(v(params.base.node_count), 2u);
    }
}

// Each list has a bit of its own, so the masks of several lists combine without overlap. The name
// has to match exactly; one trailing space already gives 0.
TEST(ParamsPatternList, ListNamesMapToTheirBits) {
    EXPECT_EQ(list_mask_bit("suspicious_files_list"), 1u);
    EXPECT_EQ(list_mask_bit("black_urls_list"), 2u);
    EXPECT_EQ(list_mask_bit("rce_patterns_list"), 4u);
    EXPECT_EQ(list_mask_bit("log_check_list"), 8u);
    EXPECT_EQ(list_mask_bit("rce_patterns_list "), 0u);
    EXPECT_EQ(list_mask_bit(""), 0u);
}

// ---- suspicious-file lists and the exclude set -----------------------------

struct ExcludeCase {
    const char* name;
    std::string contents;
    // Compared as a set, so the cases do not depend on the slot order of the reversed keys.
    std::set<std::string> keys;
};

// A name is redundant when a shorter listed name ends it, in either order of lines. The test works
// on bytes and not on path parts: "b.php" replaces "/y/b.php" and also "/x/ab.php". "ab.php" and
// "xb.php" both stay, as neither ends the other. Names without a dot are dropped, even on the
// first line.
TEST(ExcludeFilesList, KeepsOnlyTheShortestEndings) {
    const ExcludeCase cases[] = {
        {"shorter ending replaces, comment cut, dotless dropped", "/a/b.php\nb.php # cache\nc.php\nx\n",
         {"b.php", "c.php"}},
        {"longer name after its ending dropped", "b.php\n/a/b.php\n", {"b.php"}},
        {"one ending replaces several names", "/x/ab.php\n/y/b.php\nb.php\n", {"b.php"}},
        {"not an ending at a different byte", "ab.php\nxb.php\n", {"ab.php", "xb.php"}},
        {"duplicates once", "a.php\n a.php\t\n", {"a.php"}},
        {"blanks around", "  \t/var/www/wp-config.php\t \r\n", {"/var/www/wp-config.php"}},
        {"dotless first name dropped too", "passwd\nindex.php\n", {"index.php"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("exclude_files_list"), c.contents);
        Area area;
        rev_ordered_set set{};
        read_rev_ordered_set_from_file(dir.file("exclude_files_list").c_str(), &set, area.get());
        auto keys = set_keys(set);
        EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), c.keys);
        // The count shows a key stored twice, which the std::set above would hide.
        EXPECT_EQ(v(set.count), c.keys.size());
        EXPECT_EQ(v(set.capacity), c.keys.size());  // sized exactly
        // The set remembers the area its memory came from; a set built on the heap has null here.
        EXPECT_EQ(v(set.storage), area.get());
        // The lookup takes the name the right way round although the keys are stored reversed, and
        // returns a negative number when nothing is found.
        for (const auto& k : c.keys) EXPECT_GE(tavo_rev_ordered_find(&set, k.c_str(), k.size()), 0) << k;
        // The reader collects names in the process-wide suspicious list before it fills the set.
        // Names left there would mix into the next list that is read.
        EXPECT_EQ(susp_list_head, nullptr);
        EXPECT_EQ(susp_list_tail, nullptr);
    }
}

// Three ways to end up without names: an empty file, only comments and blanks, and only names
// without a dot. The set is filled with 0x5A first, so any write to it shows, even one that stores
// zeros.
TEST(ExcludeFilesList, AListWithNoNamesLeavesTheSetUntouched) {
    const char* contents[] = {"", "# only a comment\n\n  \n", "x\nnodot\n"};
    for (const char* text : contents) {
        SCOPED_TRACE(text);
        TempDir dir;
        write_file(dir.file("exclude_files_list"), text);
        Area area;
        rev_ordered_set set;
        std::memset(&set, 0x5A, sizeof set);
        read_rev_ordered_set_from_file(dir.file("exclude_files_list").c_str(), &set, area.get());
        unsigned char expected[sizeof set];
        std::memset(expected, 0x5A, sizeof expected);
        EXPECT_EQ(std::memcmp(&set, expected, sizeof set), 0);
    }
}

// Several files add to one process-wide list, and the ending test works across them.
// "wp-config.php" from the second file removes the longer path of the first and goes to the end,
// behind ".htaccess"; "/srv/.htaccess" is then dropped because ".htaccess" already ends it.
TEST(SuspiciousFilesList, FilesOfOneRuleShareTheEndingTest) {
    TempDir dir;
    write_file(dir.file("suspicious_files_list.wp"), "/var/www/html/wp-config.php\n.htaccess\n");
    write_file(dir.file("suspicious_files_list.cms"), "wp-config.php\nconfiguration.php\n/srv/.htaccess\n");
    // The list belongs to the process, so the test starts by emptying it.
    free_susp_list();
    add_susp_file_to_list(dir.file("suspicious_files_list.wp").c_str());
    add_susp_file_to_list(dir.file("suspicious_files_list.cms").c_str());
    // A file that does not exist adds nothing and keeps the names collected so far.
    add_susp_file_to_list(dir.file("suspicious_files_list.missing").c_str());
    testing::internal::CaptureStdout();
    print_susp_list();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), ".htaccess\nwp-config.php\nconfiguration.php\n");
    ASSERT_NE(susp_list_tail, nullptr);
    EXPECT_STREQ(susp_list_tail->name, "configuration.php");
    // Removing a node from the middle or the front must also mend the backward links, so they are
    // checked from the tail and at the head.
    EXPECT_STREQ(susp_list_tail->prev->name, "wp-config.php");
    EXPECT_EQ(susp_list_head->prev, nullptr);

    // A rule's danger files: a set on the heap.
    rev_ordered_set set{};
    // The null area selects the heap, and the set then has to be released by its own function
    // further down.
    read_rev_ordered_set_from_list(&set, nullptr);
    // Freed before the set is used: the lookup below works only if the set does not depend on the
    // list's nodes.
    free_susp_list();
    EXPECT_EQ(v(set.count), 3u);
    EXPECT_EQ(v(set.storage), nullptr);
    // The partial lookup succeeds when a key ends the given path; 21 is the length of
    // "/home/u/wp-config.php".
    EXPECT_GE(tavo_rev_ordered_find_partial(&set, "/home/u/wp-config.php", 21), 0);
    tavo_deallocated_rev_ordered_set(&set);
    EXPECT_EQ(susp_list_head, nullptr);
}

// Appending names one at a time: each new name drops the listed names it
// ends and is dropped when a listed name ends it.
std::vector<std::string> appended_one_by_one(const std::vector<std::string>& names) {
    std::vector<std::string> list;
    for (const std::string& n : names) {
        // A name without a dot is skipped before the comparisons, so it cannot remove listed names
        // either: "wd" leaves the list as it is.
        if (n.find('.') == std::string::npos) continue;
        bool covered = false;
        for (auto it = list.begin(); it != list.end();) {
            // An equal name also counts as an ending, so a repeat erases its earlier copy and is
            // appended again: a, b, a gives b, a. erase returns the next position, which is why
            // the iterator moves forward only in the other branch.
            if (strstr_rev(it->c_str(), n.c_str())) it = list.erase(it);
            else {
                if (strstr_rev(n.c_str(), it->c_str())) covered = true;
                ++it;
            }
        }
        // A new name cannot both erase one entry and be covered by another: the covering name
        // would end the erased one too, and the two could not have been in the list together.
        if (!covered) list.push_back(n);
    }
    return list;
}

// Holds shortest_endings, which works on the whole list at once, against the plain one-by-one
// model above. Both the names kept and their order must agree, first on chosen cases and then on
// many generated lists.
TEST(SuspiciousFilesList, SortedEndingPassKeepsWhatAppendingKeeps) {
    const struct {
        const char* name;
        std::vector<std::string> names;
        std::vector<std::string> kept;
    } cases[] = {
        {"a repeat moves to its last place", {"a.php", "b.php", "a.php"}, {"b.php", "a.php"}},
        {"an ending after its longer names", {"x/a.php", "y/a.php", "a.php", "c.php"}, {"a.php", "c.php"}},
        {"a covered name does not come back", {"x.a.php", "a.php", "x.a.php"}, {"a.php"}},
        {"sorted neighbours that end nothing", {"ab.php", "b.phpx", "xb.php", "b.ph"}, {"ab.php", "b.phpx", "xb.php", "b.ph"}},
        {"dotless names are never kept", {"passwd", "wd", "index.php"}, {"index.php"}},
        {"nothing", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shortest_endings(c.names), c.kept);
        EXPECT_EQ(appended_one_by_one(c.names), c.kept);
    }
    // Many lists drawn from a few endings and their longer forms.
    const char* const parts[] = {".php", "a.php", "/a.php", "b.php", ".inc", "x.inc", "ab.php", "noext", "/x/a.php"};
    // A fixed seed gives the same lists on every run, so a failing round can be repeated.
    uint32_t seed = 7;
    for (int round = 0; round < 300; ++round) {
        std::vector<std::string> names;
        // Lengths run from 0 to 11, so empty and single-name lists are covered as well.
        const int n = round % 12;
        for (int i = 0; i < n; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The low bits of such a generator repeat after short periods, so the index is taken
            // from the upper half. The 9 is the number of entries in parts and has to change with
            // it.
            names.emplace_back(parts[(seed >> 16) % 9]);
        }
        ASSERT_EQ(shortest_endings(names), appended_one_by_one(names)) << round;
    }
}

// Unlike the current reader, this one has no ending test and no dot rule: "/a/b.php" stays beside
// "b.php", and "x" is kept. The comment is still cut and the blank line still gives no key, so
// three keys sit in a set with room for four.
TEST(ExcludeFilesList, OldReaderKeepsEveryPreparedLine) {
    TempDir dir;
    write_file(dir.file("exclude_files_list"), "/a/b.php\nb.php # c\n\nx\n");
    Area area;
    rev_ordered_set set{};
    read_rev_ordered_set_from_file_old(dir.file("exclude_files_list").c_str(), &set, area.get());
    auto keys = set_keys(set);
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), (std::set<std::string>{"/a/b.php", "b.php", "x"}));
    EXPECT_EQ(v(set.capacity), 4u);  // one slot per raw line
}

struct EndingCase {
    const char* text;
    const char* tail;
    int expected;
};

// The answer is 1 only when the second text is not empty and the first ends with it; equal texts
// count. An empty or null argument on either side gives 0.
TEST(TextHelpers, StrstrRevTellsNonEmptyEndings) {
    const EndingCase cases[] = {
        {"/a/b.php", "b.php", 1}, {"b.php", "b.php", 1}, {"b.php", "/a/b.php", 0}, {"abc", "xbc", 0},
        {"abc", "abd", 0},        {"", "", 0},           {"abc", "", 0},          {"", "a", 0},
        {nullptr, "a", 0},        {"a", nullptr, 0},
    };
    for (const auto& c : cases) {
        // A std::string must not be built from a null pointer, so the null cases get a text of
        // their own for the trace.
        SCOPED_TRACE(std::string(c.text ? c.text : "(null)") + " / " + (c.tail ? c.tail : "(null)"));
        EXPECT_EQ(strstr_rev(c.text, c.tail), c.expected);
    }
}

// ---- missing files -----------------------------------------------------------

TEST(ListFiles, MissingOrNullFilesLeaveEverythingAsItWas) {
    TempDir dir;
    Area area;
    uint64_t used_before = brp_get_inuse(area.get());
    // The cast gives both list elements the same type, without which the loop's initializer list
    // could not be deduced.
    for (const char* path : {static_cast<const char*>(nullptr), "no-such-list"}) {
        std::string p = path ? dir.file(path) : std::string();
        // arg points into p, so p has to live until the last reader call of the round.
        const char* arg = path ? p.c_str() : nullptr;
        SCOPED_TRACE(path ? path : "(null)");
        brp_map urls{};
        read_file_from_map(arg, &urls, area.get());
        EXPECT_TRUE(all_zero(&urls, sizeof urls));

        brp_map params{};
        ASSERT_EQ(brp_map_set_(&params.base, "fopen", "fs0", 4, area.get()), 0);
        // Taken again here because inserting fopen uses area memory itself; from this point on the
        // readers must not allocate anything.
        used_before = brp_get_inuse(area.get());
        read_file_params_from_map(arg, &params, area.get());
        EXPECT_STREQ(static_cast<const char*>(map_get_(&params.base, "fopen")), "fs0");

        EXPECT_EQ(read_file_from_storage(arg, area.get()), nullptr);

        rev_ordered_set set;
        // A fill that is not zero shows a reader that clears the set before it finds out that the
        // file is missing.
        std::memset(&set, 0x77, sizeof set);
        read_rev_ordered_set_from_file(arg, &set, area.get());
        read_rev_ordered_set_from_file_old(arg, &set, area.get());
        unsigned char expected[sizeof set];
        std::memset(expected, 0x77, sizeof expected);
        EXPECT_EQ(std::memcmp(&set, expected, sizeof set), 0);

        add_susp_file_to_list(arg);
        EXPECT_EQ(susp_list_head, nullptr);
        EXPECT_EQ(brp_get_inuse(area.get()), used_before);  // nothing allocated
    }
}

// ---- long lines -----------------------------------------------------------------

TEST(LineReader, LongLinesArriveInPieces) {
    // lengths holds the size of each piece handed to the callback, line feed included.
    struct Case {
        const char* name;
        std::string contents;
        std::vector<std::size_t> lengths;
    };
    // A piece holds at most 4095 characters plus the terminator. The 5001 bytes of the first case
    // arrive as 4095 + 906. When the text alone fills a piece, the line feed follows as a piece of
    // length 1, which the list readers then see as a blank line.
    const Case cases[] = {
        {"5000 characters", std::string(5000, 'a') + "\n", {4095, 906}},
        {"4094 characters and newline fit", std::string(4094, 'a') + "\n", {4095}},
        {"4095 characters leave the newline alone", std::string(4095, 'a') + "\n", {4095, 1}},
        {"no final newline", "ab\ncd", {3, 2}},
        {"empty file", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file("list"), c.contents);
        std::vector<std::size_t> lengths;
        // True means the file could be opened, so an empty file also returns true although the
        // callback is never called.
        EXPECT_TRUE(read_list_lines(dir.file("list").c_str(), [&](char* line, std::size_t len) {
            EXPECT_EQ(std::strlen(line), len);
            lengths.push_back(len);
        }));
        EXPECT_EQ(lengths, c.lengths);
    }
}

// A callback that returns false stops the reading: the first call gives 1 < 2 and goes on, the
// second gives 2 < 2 and ends it, so "c" is not delivered. Stopping early still returns true;
// false is kept for a missing file or a null path, where the callback is not called at all.
TEST(LineReader, HandlerCanStopAndMissingFileIsReported) {
    TempDir dir;
    write_file(dir.file("list"), "a\nb\nc\n");
    int seen = 0;
    EXPECT_TRUE(read_list_lines(dir.file("list").c_str(), [&](char*, std::size_t) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2);
    EXPECT_FALSE(read_list_lines(dir.file("missing").c_str(), [&](char*, std::size_t) { ++seen; }));
    EXPECT_FALSE(read_list_lines(nullptr, [&](char*, std::size_t) { ++seen; }));
    EXPECT_EQ(seen, 2);
}

// The readers treat each piece as a line. Of the 4996 x's, 4095 form the first key and the other
// 901 the second, together with ".org". In the rce file "1|log|" takes 6 characters of the first
// piece, leaving 4089 a's; the second piece has 905 a's and no bars, so it becomes a plain pattern
// whose log is 0.
TEST(ListFiles, ALongLineBecomesSeveralEntries) {
    TempDir dir;
    std::string long_name(4996, 'x');
    write_file(dir.file("black_urls_list"), long_name + ".org\n");
    write_file(dir.file("rce_patterns_list"), "1|log|" + std::string(4994, 'a') + "\n");
    Area area;
    brp_map urls{};
    read_file_from_map(dir.file("black_urls_list").c_str(), &urls, area.get());
    EXPECT_EQ(map_contents(urls), (std::map<std::string, int32_t>{{std::string(4095, 'x'), 1},
                                                                   {std::string(901, 'x') + ".org", 1}}));
    rce_pattern* head = read_file_from_storage(dir.file("rce_patterns_list").c_str(), area.get());
    EXPECT_EQ(pattern_list(head), (std::vector<StoredPattern>{{std::string(4089, 'a'), 1, 1},
                                                             {std::string(905, 'a'), 0, 1}}));
}

// ---- text helpers -----------------------------------------------------------------

TEST(TextHelpers, ParseUlongAndParseLong) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    // The prefix chooses the base: 0x for hexadecimal, a leading 0 for octal, otherwise decimal.
    // The whole text must be used up, so even one trailing space fails, and a value above
    // UINT64_MAX is refused instead of being cut.
    const Case ulong_cases[] = {
        {"0x10", true, 16},
        {"010", true, 8},
        {"42", true, 42},
        {"18446744073709551615", true, UINT64_MAX},
        {"12abc", false, 0},
        {"", false, 0},
        {"0x", false, 0},
        {"99999999999999999999", false, 0},
        {"12 ", false, 0},
    };
    for (const auto& c : ulong_cases) {
        SCOPED_TRACE(c.text);
        // 777 is not the value of any case, so it shows whether a failed parse wrote to the
        // output.
        uint64_t out = 777;
        int rc = parse_ulong(c.text, &out);
        EXPECT_EQ(rc == 0, c.ok);
        EXPECT_EQ(out, c.ok ? c.value : 777u);  // untouched on failure
        if (!c.ok) {
            // Every failure leaves errno set, for empty text and trailing characters just as for
            // overflow.
            EXPECT_NE(errno, 0);
        }
    }
    struct LongCase {
        const char* text;
        bool ok;
        int64_t value;
    };
    // Both ends of the 64-bit range are accepted and the next value beyond each is refused; the
    // sign may stand before a hexadecimal prefix.
    const LongCase long_cases[] = {
        {"-9223372036854775808", true, INT64_MIN},
        {"9223372036854775807", true, INT64_MAX},
        {"-0x10", true, -16},
        {"9223372036854775808", false, 0},
        {"-9223372036854775809", false, 0},
        {"abc", false, 0},
        {"", false, 0},
    };
    for (const auto& c : long_cases) {
        SCOPED_TRACE(c.text);
        int64_t out = 777;
        EXPECT_EQ(parse_long(c.text, &out) == 0, c.ok);
        EXPECT_EQ(out, c.ok ? c.value : 777);
    }
    uint64_t u = 1;
    EXPECT_NE(parse_ulong(nullptr, &u), 0);
}

// The comment is cut first and the ends are trimmed afterwards, otherwise the space before '#'
// would stay: " \t a.php # cache" gives "a.php". Blanks inside a name are kept.
TEST(TextHelpers, PrepareFileNameAndRemoveComment) {
    const std::pair<const char*, const char*> prepared[] = {
        {" \t a.php # cache \r\n", "a.php"}, {"#all of it", ""},       {"\r\n", ""},
        {"a b.php", "a b.php"},              {"\n\ta.php", "a.php"},    {"", ""},
    };
    for (const auto& [in, out] : prepared) {
        SCOPED_TRACE(in);
        // The helper shortens the text in place, so it works on a writable copy.
        std::string buf = in;
        prepare_file_name(buf.data());
        EXPECT_STREQ(buf.c_str(), out);
    }
    char text[] = "a#b#c";
    // The cut is made at the first '#', so the later one goes with the rest.
    remove_comment(text);
    EXPECT_STREQ(text, "a");
}

}  // namespace

// ---- the example sources ----------------------------------------------------------

namespace {

// Lines that carry an entry: not blank and, where comments exist, not a comment.
std::vector<std::string> entry_lines(const std::string& path, bool comments) {
    // Works out the expected entries without the readers under test, sharing only the line reader
    // and prepare_file_name with them. Without comments only the end of the line is trimmed, so
    // leading blanks stay in the result.
    std::vector<std::string> out;
    read_list_lines(path.c_str(), [&](char* line, std::size_t) {
        std::string s = line;
        if (comments) {
            prepare_file_name(s.data());
            // prepare_file_name shortens the text with a terminator but cannot change the string's
            // size. Without the resize the bytes behind it would still count in empty() and in
            // later comparisons.
            s.resize(std::strlen(s.c_str()));
        } else {
            while (!s.empty() && std::strchr(" \t\r\n", s.back())) s.pop_back();
        }
        if (!s.empty()) out.push_back(s);
    });
    return out;
}

// Checks that the example lists contain nothing the readers would skip, merge or fail to compile,
// by comparing what is stored with the lines of the files.
TEST(ExampleLists, EveryEntryIsTakenAsWritten) {
    const std::string dir = EXAMPLES_DIR;
    Area area;

    // Every rce line has the three fields the re-check expects, and compiles.
    auto rce_lines = entry_lines(dir + "/rce_patterns_list", false);
    // A missing or empty file would give no lines and no nodes, and the loop below would pass
    // without checking anything.
    ASSERT_FALSE(rce_lines.empty());
    rce_pattern* head = read_file_from_storage((dir + "/rce_patterns_list").c_str(), area.get());
    std::size_t n = 0;
    // n moves along with the node, so each stored pattern is compared with the line it came from.
    for (const rce_pattern* p = head; p != nullptr; p = p->next, ++n) {
        SCOPED_TRACE(v(p->pattern));
        EXPECT_EQ(v(p->status), 1);
        // Must stop the test before rce_lines[n] is read, in case the list has more nodes than the
        // file has entries.
        ASSERT_LT(n, rce_lines.size());
        const std::string& line = rce_lines[n];
        auto bar1 = line.find('|');
        ASSERT_NE(bar1, std::string::npos);
        auto bar2 = line.find('|', bar1 + 1);
        ASSERT_NE(bar2, std::string::npos);
        // Everything behind the second bar has to be the stored pattern, including any further
        // bars.
        EXPECT_EQ(line.substr(bar2 + 1), v(p->pattern));
    }
    // The loop ends with the list, so lines that gave no node show only in this count.
    EXPECT_EQ(n, rce_lines.size());

    brp_map urls{};
    read_file_from_map((dir + "/black_urls_list").c_str(), &urls, area.get());
    // Equal counts mean that no two lines of the file reduce to the same key.
    EXPECT_EQ(v(urls.base.node_count), entry_lines(dir + "/black_urls_list", false).size());

    // Each params line names a function and at least one known list.
    for (const auto& line : entry_lines(dir + "/params_pattern_list", false)) {
        SCOPED_TRACE(line);
        // Takes the text before the first colon; for a line without one, the whole line.
        std::string name = line.substr(0, line.find(':'));
        brp_map params{};
        // The info starts with the mask '0', so any other character afterwards proves that at
        // least one list name on the line was recognised. The function is inserted under the name
        // from the line, so the lookup cannot miss it.
        ASSERT_EQ(brp_map_set_(&params.base, name.c_str(), "Xs0", 4, area.get()), 0);
        // The handler gets the line as the reader would deliver it, with its line feed and in
        // writable memory.
        std::string copy = line + "\n";
        add_params_value_item_map(copy.data(), copy.size(), &params, area.get());
        EXPECT_NE(static_cast<const char*>(map_get_(&params.base, name.c_str()))[2], '0');
    }

    // No name of a suspicious-file list is dropped or replaced by another.
    for (const char* file : {"exclude_files_list", "suspicious_files_list.webshells", "suspicious_files_list.uploads"}) {
        SCOPED_TRACE(file);
        auto names = entry_lines(dir + "/" + file, true);
        ASSERT_FALSE(names.empty());
        free_susp_list();
        add_susp_file_to_list((dir + "/" + file).c_str());
        std::vector<std::string> kept;
        // The names are copied out because the list is freed on the next line.
        for (const susp_list* s = susp_list_head; s != nullptr; s = s->next) kept.emplace_back(s->name);
        free_susp_list();
        // The order is compared too, so a repeated name that moved to a later place fails just
        // like one that was dropped.
        EXPECT_EQ(kept, names);
    }
}

}  // namespace
