// The queue buffer: merging repeats within the window, the entry cap, the
// move back to the end of the area, upper-casing, and records of any size.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tavo_storage.h"

namespace {

constexpr std::size_t HEADER = sizeof(tavo_queue_buffer);

// A host-supplied record: header and data area in one block.
struct Block {
    explicit Block(std::size_t size) : bytes(size < HEADER ? HEADER : size) {}
    tavo_queue_buffer* qb() { return reinterpret_cast<tavo_queue_buffer*>(bytes.data()); }
    std::string text() { return qb()->start == nullptr ? std::string("(none)") : std::string(qb()->start); }
    // The text with its terminator lies inside the data area.
    bool text_inside_area() {
        const char* area = reinterpret_cast<const char*>(bytes.data()) + HEADER;
        const char* s = qb()->start;
        return s >= area && s + qb()->length <= area + qb()->capacity && s[qb()->length - 1] == '\0' &&
               std::strlen(s) == qb()->length - 1;
    }
    std::vector<std::uint64_t> bytes;  // 8-byte aligned storage
};

// Runs a script on a record: a letter is added, '.' counts an operation,
// '^' upper-cases the newest letter.
void run(tavo_queue_buffer* qb, const std::string& script) {
    for (char c : script) {
        if (c == '.')
            _tavo_queue_buffer_anyop(qb);
        else if (c == '^')
            _tavo_queue_buffer_uppercase_last(qb);
        else
            _tavo_queue_buffer_prepend(qb, c);
    }
}

TEST(QueueBuffer, LibraryInstanceStartsEmptyAndRecordsNewestFirst) {
    // Usable before any initialisation: empty, window 0.
    EXPECT_STREQ(tavo_queue_buffer_string(), "");
    tavo_queue_buffer_add('z');
    tavo_queue_buffer_add('z');
    EXPECT_STREQ(tavo_queue_buffer_string(), "z|z|");

    tavo_queue_buffer_init(3);
    EXPECT_STREQ(tavo_queue_buffer_string(), "");
    EXPECT_EQ(tavo_queue_buffer_string_len(), 0u);
    tavo_queue_buffer_add('e');
    EXPECT_STREQ(tavo_queue_buffer_string(), "e|");
    EXPECT_EQ(tavo_queue_buffer_string_len(), 2u);
    tavo_queue_buffer_add('e');  // within the window: merged
    tavo_queue_buffer_anyop();
    tavo_queue_buffer_uppercase_last();
    tavo_queue_buffer_add('f');
    EXPECT_STREQ(tavo_queue_buffer_string(), "f|E|");
    EXPECT_EQ(tavo_queue_buffer_string_len(), 4u);
}

TEST(QueueBuffer, RepeatsWithinTheWindowAreMerged) {
    struct Case {
        std::uint64_t window;
        const char* script;
        const char* text;
    };
    const Case cases[] = {
        {2, "aa", "a|"},
        {2, "a.a", "a|"},
        {2, "a..a", "a|a|"},      // window operations in between: recorded again
        {2, "a.a..a", "a|a|"},    // the merge reset the count
        {2, "a.a.a.a", "a|"},
        {2, "aba", "a|b|a|"},     // only the newest entry merges
        {2, "a^a", "a|A|"},       // an upper-cased entry never merges with a lower-case letter
        {2, "a^A", "A|"},         // ... but does with its own form
        {0, "aa", "a|a|"},        // window 0: every call is recorded
        {2, "^", ""},             // upper-casing the empty text changes nothing
        {2, "^a^^", "A|"},
        {2, "1^", "1|"},          // only a to z are upper-cased
        {5, "b.......b", "b|b|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " window " + std::to_string(c.window));
        Block b(4096);
        _tavo_queue_buffer_init(b.qb(), 4096, c.window);
        run(b.qb(), c.script);
        EXPECT_EQ(b.text(), c.text);
        EXPECT_EQ(b.qb()->length, std::strlen(c.text) + 1);
        EXPECT_EQ(b.qb()->entries, std::strlen(c.text) / 2);
    }
}

TEST(QueueBuffer, HoldsAtMost512EntriesDroppingTheOldest) {
    Block b(4096);
    _tavo_queue_buffer_init(b.qb(), 4096, 0);
    std::string expected;
    for (int i = 0; i < 513; ++i) {
        const char letter = i % 2 == 0 ? 'a' : 'b';
        _tavo_queue_buffer_prepend(b.qb(), letter);
        if (i > 0) expected = std::string(1, letter) + "|" + expected;
    }
    EXPECT_EQ(b.qb()->entries, 512u);
    EXPECT_EQ(b.qb()->length, 1025u);
    EXPECT_EQ(b.text(), expected);  // newest 'a' first, the first 'a' gone
    EXPECT_TRUE(b.text_inside_area());
}

// Against a model of the newest entries, across many additions, so the text
// repeatedly reaches the front of the area and moves back to its end.
TEST(QueueBuffer, TextMovesBackToTheEndOfTheArea) {
    struct Case {
        std::size_t size;
        std::size_t max_entries;
        bool text_moves;  // false where fewer than 512 entries fill the area: the text shifts in place
    };
    const Case cases[] = {
        {4096, 512, true},            // the library's size: 4048 bytes of area
        {HEADER + 1100, 512, true},
        {HEADER + 1024, 511, false},  // the area cannot hold 512 entries and a terminator
        {HEADER + 12, 5, false},
        {HEADER + 3, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("block of " + std::to_string(c.size));
        Block b(c.size);
        _tavo_queue_buffer_init(b.qb(), c.size, 0);
        std::string all;  // every letter added, newest first
        bool moved = false;  // the text jumped back towards the end at least once
        for (int i = 0; i < 5000; ++i) {
            const char letter = static_cast<char>('a' + i % 26);
            const char* const end_before = b.qb()->start + b.qb()->length;
            _tavo_queue_buffer_prepend(b.qb(), letter);
            if (b.qb()->start + b.qb()->length > end_before) moved = true;
            all.insert(0, std::string(1, letter) + "|");
            const std::size_t held = std::min<std::size_t>(i + 1, c.max_entries);
            ASSERT_EQ(b.qb()->entries, held) << "after " << i + 1;
            ASSERT_EQ(b.text(), all.substr(0, 2 * held)) << "after " << i + 1;
            ASSERT_TRUE(b.text_inside_area()) << "after " << i + 1;
            if (all.size() > 4096) all.resize(4096);
        }
        EXPECT_EQ(moved, c.text_moves);
    }
}

TEST(QueueBuffer, BlocksWithoutRoomRecordNothing) {
    for (std::size_t size : {std::size_t{0}, HEADER, HEADER + 1, HEADER + 2}) {
        SCOPED_TRACE(size);
        Block b(size);
        _tavo_queue_buffer_init(b.qb(), size, 0);
        run(b.qb(), "ab.^");
        EXPECT_EQ(b.qb()->entries, 0u);
        if (size > HEADER) EXPECT_EQ(b.text(), "");
        else EXPECT_EQ(b.qb()->start, nullptr);
    }
    // Null records and the letter 0 are refused.
    _tavo_queue_buffer_init(nullptr, 4096, 1);
    run(nullptr, "a.^");
    Block b(4096);
    _tavo_queue_buffer_init(b.qb(), 4096, 0);
    _tavo_queue_buffer_prepend(b.qb(), '\0');
    EXPECT_EQ(b.qb()->length, 1u);
}

TEST(QueueBuffer, AnyopCodePacksTheLowBytes) {
    EXPECT_EQ(tavo_make_anyop_old(0, 0), 0x00000001u);
    EXPECT_EQ(tavo_make_anyop_old(0x12, 0x34), 0x34120001u);
    EXPECT_EQ(tavo_make_anyop_old(-1, 0x1FF), 0xFFFF0001u);
}

}  // namespace
