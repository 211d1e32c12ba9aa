// The checks every compiled PCRE block passes before PCRE runs it: a rules
// storage's blocks (prepared in place) and a pattern database's (read-only,
// checked where they lie). Genuine blocks of many shapes pass; a block whose
// header leads pcre_exec anywhere else (its tables pointer, its name table
// and so the start of its code, its size) does not.
#include <gtest/gtest.h>

#include <pcre.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "stored_expressions.h"

namespace {

// The compiled block of pattern, as bytes (8-byte aligned storage).
std::vector<uint64_t> compiled(const char* pattern, int options = 0, std::size_t* size = nullptr) {
    const char* error = nullptr;
    int offset = 0;
    pcre* re = pcre_compile(pattern, options, &error, &offset, nullptr);
    EXPECT_NE(re, nullptr) << pattern << ": " << (error != nullptr ? error : "");
    if (re == nullptr) return {};
    std::size_t n = 0;
    pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &n);
    std::vector<uint64_t> block((n + 7) / 8 + 1, 0);
    std::memcpy(block.data(), re, n);
    pcre_free(re);
    if (size != nullptr) *size = n;
    return block;
}

unsigned char* bytes(std::vector<uint64_t>& b) { return reinterpret_cast<unsigned char*>(b.data()); }

// PCRE 8's header, where these tests forge it.
constexpr std::size_t SIZE_FIELD = 4, NAME_TABLE_OFFSET = 34, NAME_ENTRY_SIZE = 36, NAME_COUNT = 38, TABLES = 48,
                      CODE = 64;

TEST(CompiledBlocks, GenuineBlocksOfEveryShapePass) {
    std::string many;
    for (int i = 0; i < 300; ++i) many += (i ? "|" : "") + std::string("w") + std::to_string(i);
    const struct {
        const char* pattern;
        int options;
    } cases[] = {
        {"", 0},
        {"a|b|", 0},
        {"(?<first>a)(?<second>b)\\k<first>", 0},
        {"(?i)x{2,5}(?=y)(?!z)(?<=w)", 0},
        {"[^a-z]+\\d*$", PCRE_MULTILINE},
        {"(a(b(c)))|d|(?:e|f)*", 0},
        {"(?|(a)|(b))\\1", 0},
        {"(?>x+)y(*MARK:m)z", 0},
        {"\\p{L}+\\x{e9}", PCRE_UTF8 | PCRE_UCP},
        {"(?(DEFINE)(?<d>\\d))(?&d)+", 0},
        {many.c_str(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::size_t size = 0;
        std::vector<uint64_t> b = compiled(c.pattern, c.options, &size);
        EXPECT_TRUE(tavo_compiled_block_is_ready(bytes(b), size));
        EXPECT_TRUE(tavo_prepare_compiled_block(bytes(b), size));
        EXPECT_TRUE(tavo_compiled_block_is_ready(bytes(b), size)) << "prepared";
    }
}

TEST(CompiledBlocks, AHeaderThatLeadsElsewhereIsRefused) {
    auto get16 = [](std::vector<uint64_t>& b, std::size_t at) {
        uint16_t v;
        std::memcpy(&v, bytes(b) + at, 2);
        return v;
    };
    std::size_t size = 0;
    std::vector<uint64_t> named = compiled("(?<a>x)(?<bb>y)|z", 0, &size);
    ASSERT_EQ(get16(named, NAME_TABLE_OFFSET), CODE);
    ASSERT_EQ(get16(named, NAME_COUNT), 2);
    const struct {
        const char* what;
        void (*forge)(std::vector<uint64_t>&, std::size_t size);
        std::size_t available_cut;  // bytes taken off the available size
    } cases[] = {
        {"tables pointer", [](std::vector<uint64_t>& b, std::size_t) { std::memset(bytes(b) + TABLES, 0x41, 8); }, 0},
        {"name table offset", [](std::vector<uint64_t>& b, std::size_t) { bytes(b)[NAME_TABLE_OFFSET] += 2; }, 0},
        {"name table offset far away", [](std::vector<uint64_t>& b, std::size_t) { bytes(b)[NAME_TABLE_OFFSET + 1] = 0x7f; }, 0},
        {"name count", [](std::vector<uint64_t>& b, std::size_t) { bytes(b)[NAME_COUNT] += 1; }, 0},
        {"name count high", [](std::vector<uint64_t>& b, std::size_t) { bytes(b)[NAME_COUNT + 1] = 0xff; }, 0},
        {"name entry size", [](std::vector<uint64_t>& b, std::size_t) { bytes(b)[NAME_ENTRY_SIZE] += 1; }, 0},
        {"size beyond the bytes", [](std::vector<uint64_t>& b, std::size_t) { bytes(b)[SIZE_FIELD] += 8; }, 0},
        {"available bytes cut", [](std::vector<uint64_t>&, std::size_t) {}, 1},
        {"magic", [](std::vector<uint64_t>& b, std::size_t) { bytes(b)[0] ^= 1; }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> b = named;
        c.forge(b, size);
        EXPECT_FALSE(tavo_compiled_block_is_ready(bytes(b), size - c.available_cut));
    }
    // The code itself: its outer bracket's first link, its last bracket end
    // or the end of the code changed.
    const uint16_t code_start = CODE + get16(named, NAME_COUNT) *
                                           get16(named, NAME_ENTRY_SIZE);
    for (std::size_t at : {std::size_t{code_start}, std::size_t{code_start} + 2, size - 1, size - 2}) {
        SCOPED_TRACE(at);
        std::vector<uint64_t> b = named;
        bytes(b)[at] ^= 0x01;
        EXPECT_FALSE(tavo_compiled_block_is_ready(bytes(b), size));
    }
    // The prepared form neutralises a tables pointer (the block is writable).
    std::vector<uint64_t> b = named;
    std::memset(bytes(b) + TABLES, 0x41, 8);
    EXPECT_TRUE(tavo_prepare_compiled_block(bytes(b), size));
    EXPECT_TRUE(tavo_compiled_block_is_ready(bytes(b), size));
    // A block in the other byte order is not ready as it stands.
    b = named;
    std::memcpy(bytes(b), "\x50\x43\x52\x45", 4);
    EXPECT_FALSE(tavo_compiled_block_is_ready(bytes(b), size));
}

}  // namespace
