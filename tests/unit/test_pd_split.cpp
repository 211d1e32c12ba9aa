// The call-text databases split by the text's first byte: the first byte
// mkpd takes from PCRE's analysis of an expression, and a file whose split
// the reader takes (or refuses) judging every text as the whole database
// does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "install_root.h"
#include "pattern_db_description.h"
#include "pattern_db_format.h"
#include "pattern_db_writer.h"
#include "pd_descriptors.h"
#include "pd_files.h"
#include "tavo_storage.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

// The split byte is what PCRE's analysis says every match starts with.
TEST(ExpressionFirstByte, OnlyWhatEveryMatchStartsWith) {
    // -1 stands both for an expression without a single first byte and for one that does not
    // compile. Several rows hold a '|' or ')' that a plain scan of the text would misread: \c
    // takes the character after it, a ']' right after '[' belongs to the class, and after (?x) a
    // '#' hides the rest of its line. In "^Z\c(|Z\c<|Z\c)" all three alternatives start with Z,
    // which gives 'Z'; with E in the second the result is -1.
    const struct {
        const char* expression;
        int byte;
    } cases[] = {
        {"E\\|D\\|", 'E'},
        {"^I\\|(?:[A-Z]\\|)*D\\|", 'I'},
        {"^^S\\|", 'S'},
        {"\\|x", '|'},
        {"\\x41B", 0x41},
        {"x(?:a|b)", 'x'},
        {"x[|)]y", 'x'},
        {"x[]|]", 'x'},
        {"x[[:alpha:]|]", 'x'},
        {"x(?=a|b)c", 'x'},
        {"E+", 'E'},
        {"x(?#|)", 'x'},
        {"x\\Q|\\E", 'x'},
        {"x\\c|", 'x'},
        {"\\bx", 'x'},
        {"[E]x", 'E'},
        {" x", ' '},
        {"^Z\\c(|Z\\c<|Z\\c)", 'Z'},
        {"(?x) # (\n Z", 'Z'},
        // No single first byte, or the empty text may match.
        {"", -1},
        {"^", -1},
        {"E?D", -1},
        {"E*", -1},
        {"E{0,2}", -1},
        {"E|D", -1},
        {"E\\|D|S", -1},
        {"(?:E|D)", -1},
        {"(?i)e", -1},
        {"x(?i)y|z", -1},
        {"^Z\\c(|E\\c<|\\c)", -1},
        {".x", -1},
        {"\\d", -1},
        // Does not compile.
        {"x)", -1},
        {"x(", -1},
        {"x[ab", -1},
    };
    for (const auto& c : cases) EXPECT_EQ(expression_first_byte(c.expression), c.byte) << c.expression;
}

// The group keeps an alternation inside the expression behind the '^'. The first byte is taken
// from the caller and not worked out from the expression, so the two must be kept in step by hand.
pd_pattern call_pattern(const std::string& expression, uint32_t bit, int first_byte) {
    pd_pattern p{"^(?:" + expression + ")", 0, bit, "", 0};
    p.first_byte = first_byte;
    return p;
}

class PdSplit : public ::testing::Test {
protected:
    void TearDown() override { tavo_free_global_copy(); }

    // The file is closed before the load so that its buffered bytes are written out. A failed
    // ASSERT here leaves only this helper, and the calling test runs on.
    void attach(const std::string& bytes) {
        FILE* f = std::fopen(root.path(".rules.v2").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
        ASSERT_EQ(tavo_get_database_version(), 1);
    }

    // Returns 0 when nothing is detected, which cannot be mistaken for a rule because the ids used
    // here start at 64.
    static int32_t fired(std::string text) {
        tavo_recognizer_result r;
        tavo_pd_database_check(&r, tavo_test::pd_descriptor("f"), text.data(), text.size(), 0, 0, 0);
        return r.detected != 0 ? r.rule_id : 0;
    }

    tavo_test::InstallRoot root;
};

// Rules on patterns with a first byte, one without (found in every part),
// and one confirmed by PCRE.
pd_description split_description() {
    pd_description d;
    d.words = 2;
    d.groups = {{1, 0, 1}};
    pd_function f{.name = "f", .letter = 'F', .flags = PD_FLAG_CALL_TEXT};
    f.call_text = {call_pattern("E\\|(?:[A-Z]\\|)*D\\|", 64, 'E'), call_pattern("D\\|S\\|", 65, 'D'),
                   call_pattern("S\\|", 66, 'S'), call_pattern("[MC]\\|", 67, -1)};
    pd_pattern confirmed = call_pattern("I\\|", 68, 'I');
    // The pattern alone matches both "I|E|" and "I|X|"; the confirmation turns the second down,
    // hence 68 and 0 in split_calls.
    confirmed.confirmation = "I\\|(?!X)";
    f.call_text.push_back(confirmed);
    // Each rule's id equals the bit of its one pattern, so the id that fired names the pattern
    // that matched.
    for (uint32_t bit = 64; bit <= 68; ++bit)
        f.rules.push_back({.id = static_cast<int32_t>(bit), .action = 1, .group = 0, .mask_bits = {bit}});
    d.functions.push_back(f);
    return d;
}

// The rows with rule 0 fail in different ways: "E|a|D|" and "D|E|" have a known first byte but do
// not match its pattern, "X|" and "e|D|" start with a byte no pattern has, and "" has no first
// byte at all.
const struct {
    const char* text;
    int32_t rule;
} split_calls[] = {
    {"E|A|D|", 64}, {"E|a|D|", 0}, {"D|S|", 65}, {"D|E|", 0}, {"S|", 66}, {"M|", 67}, {"C|E|", 67},
    {"I|E|", 68},   {"I|X|", 0},   {"X|", 0},    {"", 0},     {"e|D|", 0},
};

// The file of d and its header.
std::string laid_out(const pd_description& d, pd_file_header* h) {
    std::string error;
    const auto bytes = lay_out_pattern_database(d, &error);
    EXPECT_TRUE(bytes.has_value()) << error;
    // If the layout fails the header stays zero, so a test that asserts a non-zero split_directory
    // stops there.
    std::memset(h, 0, sizeof *h);
    if (bytes) std::memcpy(h, bytes->data(), sizeof *h);
    return bytes.value_or(std::string());
}

TEST_F(PdSplit, TheSplitJudgesEveryTextAsTheWholeDatabase) {
    pd_file_header h;
    const std::string bytes = laid_out(split_description(), &h);
    // Without a split in the file, the whole database alone could give the expected rules and the
    // test would prove nothing.
    ASSERT_NE(h.split_directory, 0u);
    attach(bytes);
    for (const auto& c : split_calls) EXPECT_EQ(fired(c.text), c.rule) << c.text;
}

TEST_F(PdSplit, ADamagedSplitIsNotReadAndTheWholeDatabaseServes) {
    pd_file_header h;
    const std::string whole = laid_out(split_description(), &h);
    ASSERT_NE(h.split_directory, 0u);
    uint64_t table = 0;
    // The entry after the directory holds two 8-byte offsets: the whole database, then the table
    // of parts. The second is needed to reach the slot for 'E', which is number 1 + 69 = 70 and so
    // lies 560 bytes into the table.
    std::memcpy(&table, whole.data() + h.split_directory + PD_SPLIT_DIRECTORY_SIZE + 8, 8);
    const struct {
        const char* what;
        uint64_t offset;
        uint64_t value;
    } damage[] = {
        {"magic", h.split_directory, 0},
        {"count", h.split_directory + 8, PD_MAX_SPLITS + 1},
        {"whole database", h.split_directory + PD_SPLIT_DIRECTORY_SIZE, 64},
        {"table outside", h.split_directory + PD_SPLIT_DIRECTORY_SIZE + 8, whole.size()},
        // The part for "E" names no database: the whole one must serve.
        {"part", table + 8 * (1 + 'E'), 12345},
    };
    for (const auto& d : damage) {
        std::string bytes = whole;
        std::memcpy(bytes.data() + d.offset, &d.value, 8);
        // Each round damages a new copy of the intact file. attach still expects the load to
        // succeed, so a bad split must not cost the database itself.
        attach(tavo_test::resealed(bytes));
        for (const auto& c : split_calls) EXPECT_EQ(fired(c.text), c.rule) << d.what << ": " << c.text;
        tavo_free_global_copy();
    }
}

TEST_F(PdSplit, NoSplitWithoutTwoFirstBytes) {
    pd_description d = split_description();
    d.functions[0].call_text = {call_pattern("E\\|", 64, 'E'), call_pattern("[MC]\\|", 65, -1)};
    pd_file_header h;
    laid_out(d, &h);
    // A failed layout would also leave split_directory at 0; the magic shows that a file was
    // really produced.
    EXPECT_EQ(h.magic, PD_MAGIC);
    EXPECT_EQ(h.split_directory, 0u);
}

}  // namespace
