// The rules file: checksum, scrambling, the two-build writer and the reader.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "byte_io.h"
#include "cli_support.h"
#include "crc32.h"
#include "rules_file_decode.h"
#include "region_allocator.h"
#include "rules_file.h"

namespace {

using tavo_test::crc32_bitwise;
using tavo_test::read_file;
using tavo_test::TempDir;
using tavo_test::write_file;

constexpr unsigned char KEY = TAVO_RULES_FILE_KEY;

// ---------------------------------------------------------------- checksum

TEST(RulesFileCrc, CheckValues) {
    const std::string zeros(64, '\0');
    struct crc_case {
        const char* name;
        std::string data;
        uint32_t init;
        uint32_t expected;
    };
    const crc_case cases[] = {
        {"check string", "123456789", 0, 0x89A1897Fu},
        {"abc", "abc", 0, 0x2C17398Cu},
        {"no bytes", "", 0, 0},
        {"zero bytes", zeros, 0, 0},
        {"no bytes keep the initial value", "", 0x12345678u, 0x12345678u},
        // The initial value continues a running checksum.
        {"continued", "456789", tavo_crc32("123", 3, 0), 0x89A1897Fu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tavo_crc32(c.data.data(), static_cast<int32_t>(c.data.size()), c.init), c.expected);
    }
}

TEST(RulesFileCrc, MatchesBitwiseFormAtAnyLengthAndAlignment) {
    std::mt19937 rng(3);
    std::vector<unsigned char> data(300);
    for (auto& c : data) c = static_cast<unsigned char>(rng());
    for (std::size_t start = 0; start < 8; ++start) {
        for (std::size_t len = 0; len + start <= data.size(); len += 1 + len / 4) {
            SCOPED_TRACE(testing::Message() << "start " << start << " length " << len);
            EXPECT_EQ(tavo_crc32(data.data() + start, static_cast<int32_t>(len), 0x1234u),
                      crc32_bitwise(data.data() + start, len, 0x1234u));
        }
    }
}

// Both forms of the checksum, whichever this CPU runs, give the bitwise
// value over the lengths where folding starts, runs in blocks of 64 and of
// 16, and leaves a tail.
TEST(RulesFileCrc, FoldedAndTableFormsAgree) {
    std::mt19937 rng(11);
    std::vector<unsigned char> data(5000);
    for (auto& c : data) c = static_cast<unsigned char>(rng());
    const std::size_t lengths[] = {63, 64, 65, 79, 80, 127, 128, 129, 143, 191, 255, 256, 1000, 4093, 4999};
    for (std::size_t len : lengths) {
        for (uint32_t init : {0u, 0xFFFFFFFFu, 0x1234u}) {
            SCOPED_TRACE(testing::Message() << "length " << len << " init " << init);
            const uint32_t expected = crc32_bitwise(data.data() + 1, len, init);
            EXPECT_EQ(tavo::crc32_update_table(init, data.data() + 1, len), expected);
            EXPECT_EQ(tavo::crc32_update(init, data.data() + 1, len), expected);
        }
    }
    RecordProperty("folds", tavo::crc32_folds() ? "yes" : "no");
}

// -------------------------------------------------------------- scrambling

TEST(RulesFileScramble, StoredBytesChainOnStoredPredecessors) {
    unsigned char p[5] = {1, 2, 3, 4, 5};
    const unsigned char k = 0x33;
    brp_scramble(p, sizeof p, k);
    unsigned char s0 = 1 ^ k, s1 = 2 ^ k, s2 = 3 ^ s1 ^ s0 ^ k, s3 = 4 ^ s2 ^ s1 ^ k, s4 = 5 ^ s3 ^ s2 ^ k;
    const unsigned char expected[5] = {s0, s1, s2, s3, s4};
    EXPECT_EQ(std::memcmp(p, expected, sizeof p), 0);
}

TEST(RulesFileScramble, RoundTrips) {
    std::mt19937 rng(7);
    for (uint64_t size : {0u, 1u, 2u, 3u, 9u, 10u, 11u, 17u, 18u, 4096u}) {
        for (unsigned key : {0x00u, 0x5Au, 0xFFu}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " key " << key);
            std::vector<unsigned char> plain(size);
            for (auto& c : plain) c = static_cast<unsigned char>(rng());
            auto buf = plain;
            brp_scramble(buf.data(), size, static_cast<unsigned char>(key));
            if (size >= 2 && key != 0) {
                EXPECT_NE(buf, plain);
            }
            brp_unscramble(buf.data(), size, static_cast<unsigned char>(key));
            EXPECT_EQ(buf, plain);
        }
    }
}

TEST(RulesFileGetOffset, AcceptsOnlyWordsInsideThatPointInside) {
    alignas(8) unsigned char area[64] = {};
    unsigned char* end = area + sizeof area;
    tavo::store_ptr(area + 8, area + 40);
    tavo::store_ptr(area + 56, area + 40);  // ends exactly at the end
    tavo::store_ptr(area + 16, end);
    tavo::store_ptr(area + 24, area + 63);
    struct offset_case {
        const char* name;
        const void* p;
        int width;
        int64_t expected;
    };
    const offset_case cases[] = {
        {"pointer word", area + 8, 8, 40},
        {"word ending at the last byte", area + 56, 8, -1},
        {"address of the end", area + 16, 8, -1},
        {"address of the last byte", area + 24, 8, 63},
        {"width above 8", area + 8, 9, -1},
        {"narrow word", area + 8, 1, -1},  // its one byte is a small number
        {"null", area + 32, 8, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(get_offset(c.p, area, end, c.width), c.expected);
    }
    // A word before the start of the area.
    EXPECT_EQ(get_offset(area + 8, area + 16, end, 8), -1);
    EXPECT_EQ(is_little_endian(), 1);
}

// ------------------------------------------------------------------ helpers

using reloc = tavo_test::rules_file_relocation;

// The header and relocation table of a file the writer made; a file that is
// not exactly header, table and area fails the test.
tavo_test::decoded_rules_file parse(const std::string& bytes) {
    tavo_test::decoded_rules_file f;
    EXPECT_TRUE(tavo_test::decode_rules_file(bytes, KEY, f)) << "not a whole rules file";
    return f;
}

// Two zeroed buffers at different addresses, initialised as areas.
struct area_pair {
    explicit area_pair(std::size_t size) : a(size), b(size) {
        EXPECT_EQ(brp_malloc_init2(a.data(), size), 0);
        EXPECT_EQ(brp_malloc_init2(b.data(), size), 0);
    }
    std::vector<unsigned char> a, b;
};

// The same build in any area: a root record, a pointers table of two, a
// second record, a string, and pointer words at odd offsets inside records,
// one of them to the area's own start.
void build_sample(void* area) {
    auto* root = static_cast<unsigned char*>(brp_calloc(area, 1, 100));
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(brp_make_pointers_table(area, 2), 0);
    brp_set_pointer_to_number(area, 0, root);
    auto* rec = static_cast<unsigned char*>(brp_calloc(area, 1, 37));
    ASSERT_NE(rec, nullptr);
    brp_set_pointer_to_number(area, 1, rec);
    char* s = brp_strdup(area, "a string kept in the area");
    ASSERT_NE(s, nullptr);
    tavo::store_ptr(root + 3, rec);
    tavo::store_ptr(root + 50, s);
    tavo::store_ptr(rec + 5, root);
    tavo::store_ptr(rec + 20, area);
    tavo::store<uint32_t>(rec + 28, 0xDEADBEEFu);
}

std::string write_pair(const std::string& path, area_pair& p) {
    EXPECT_EQ(brp_dump_area(p.a.data(), p.b.data(), path.c_str(), KEY), 0);
    return read_file(path);
}

// A good file of the sample build, and the plain bytes of its first build.
struct sample_file {
    std::string bytes;
    std::vector<unsigned char> plain_a;
    uintptr_t a_base = 0;  // where the first build lay
};

sample_file make_sample_file(const std::string& path) {
    area_pair p(4096);
    build_sample(p.a.data());
    build_sample(p.b.data());
    sample_file f;
    f.plain_a = p.a;
    f.a_base = reinterpret_cast<uintptr_t>(p.a.data());
    f.bytes = write_pair(path, p);
    return f;
}

// --------------------------------------------------------- writer + reader

// A buffer at a third address for the reader, and a record of the callbacks.
struct alloc_probe {
    std::vector<unsigned char> storage;
    void* given = nullptr;
    int alloc_calls = 0;
    uint64_t asked = 0;
};
void* released = nullptr;
int release_calls = 0;

void* probe_alloc(uint64_t size, void* arg) {
    auto* probe = static_cast<alloc_probe*>(arg);
    ++probe->alloc_calls;
    probe->asked = size;
    // Exactly size bytes, so that the sanitizer sees any write past them.
    probe->storage.assign(size, 0);
    probe->given = probe->storage.data();
    return probe->given;
}

void probe_release(void* buf) {
    released = buf;
    ++release_calls;
}

TEST(RulesFileRoundTrip, RestoresAtThirdAddressWithEveryPointerMoved) {
    TempDir dir;
    const std::string path = dir.file("sample.rules");
    const sample_file f = make_sample_file(path);
    const auto parsed = parse(f.bytes);
    ASSERT_EQ(parsed.size, 4096u);

    // The header's next_elem and pointers, the two table entries and the
    // four words inside the records, with their targets.
    auto offset_at = [&](uint64_t pos) { return tavo::load<uint64_t>(&f.plain_a[pos]) - f.a_base; };
    const uint64_t table = offset_at(24), root_off = 67, rec_off = offset_at(table + 8);
    std::vector<reloc> expected = {{16, offset_at(16)},
                                   {24, table},
                                   {table, root_off},
                                   {table + 8, rec_off},
                                   {root_off + 3, rec_off},
                                   {root_off + 50, offset_at(root_off + 50)},
                                   {rec_off + 5, root_off},
                                   {rec_off + 20, 0}};
    std::sort(expected.begin(), expected.end(),
              [](const reloc& x, const reloc& y) { return x.position < y.position; });
    EXPECT_EQ(parsed.relocations, expected);

    // Stored: the first build with each listed word holding its target's
    // offset, so the file does not depend on where the build lay; the
    // checksum covers those bytes.
    std::vector<unsigned char> stored = f.plain_a;
    for (const auto& r : expected) tavo::store<uint64_t>(&stored[r.position], r.target);
    EXPECT_EQ(parsed.area, stored);
    EXPECT_EQ(parsed.checksum, crc32_bitwise(stored.data(), stored.size()));

    alloc_probe probe;
    release_calls = 0;
    auto* z = static_cast<unsigned char*>(brp_restore_dump_ex(path.c_str(), KEY, probe_alloc, &probe, probe_release));
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z, probe.given);
    EXPECT_EQ(probe.asked, 4096u);
    EXPECT_EQ(release_calls, 0);

    std::vector<bool> listed(4096, false);
    for (const auto& r : parsed.relocations) {
        SCOPED_TRACE(r.position);
        EXPECT_EQ(tavo::load_ptr(z + r.position), z + r.target);
        for (uint64_t k = 0; k < 8; ++k) listed[r.position + k] = true;
    }
    // Every other byte is the first build's.
    for (std::size_t i = 0; i < 4096; ++i) {
        if (!listed[i] && z[i] != f.plain_a[i]) {
            ADD_FAILURE() << "byte " << i << " changed";
            break;
        }
    }
    // The restored area is live: its pointers lead to the moved records.
    auto* root = static_cast<unsigned char*>(brp_get_pointer_with_number(z, 0));
    EXPECT_EQ(root, z + 67);
    auto* rec = static_cast<unsigned char*>(brp_get_pointer_with_number(z, 1));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(tavo::load_ptr(root + 3), rec);
    EXPECT_EQ(tavo::load_ptr(rec + 5), root);
    EXPECT_EQ(tavo::load_ptr(rec + 20), z);
    EXPECT_STREQ(static_cast<char*>(tavo::load_ptr(root + 50)), "a string kept in the area");
    EXPECT_EQ(tavo::load<uint32_t>(rec + 28), 0xDEADBEEFu);
    EXPECT_NE(brp_malloc(z, 10), nullptr);

    // The heap form gives the same area.
    void* heap = brp_restore_dump(path.c_str(), KEY);
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(brp_get_pointer_with_number(heap, 0)),
              static_cast<unsigned char*>(heap) + 67);
    free(heap);
}

// An area read in several pieces, its size no multiple of a piece nor of a
// word: every byte comes back, every pointer moves, and a byte damaged in
// the last piece is refused.
TEST(RulesFileRoundTrip, LargeAreaReadInPieces) {
    constexpr uint64_t size = 700001;
    std::vector<unsigned char> a(size), b(size);
    std::mt19937 rng(5);
    std::vector<unsigned char> noise(600000);
    for (auto& c : noise) c = static_cast<unsigned char>(rng());
    for (auto* area : {a.data(), b.data()}) {
        ASSERT_EQ(brp_malloc_init2(area, size), 0);
        auto* bulk = static_cast<unsigned char*>(brp_malloc(area, noise.size()));
        ASSERT_NE(bulk, nullptr);
        std::memcpy(bulk, noise.data(), noise.size());
        auto* last = static_cast<unsigned char*>(brp_calloc(area, 1, 64));
        ASSERT_NE(last, nullptr);
        tavo::store_ptr(last + 8, bulk + 12345);
        brp_make_pointers_table(area, 1);
        brp_set_pointer_to_number(area, 0, last);
    }
    std::vector<unsigned char> plain = a;
    TempDir dir;
    const std::string path = dir.file("large.rules");
    ASSERT_EQ(brp_dump_area(a.data(), b.data(), path.c_str(), KEY), 0);

    auto* z = static_cast<unsigned char*>(brp_restore_dump(path.c_str(), KEY));
    ASSERT_NE(z, nullptr);
    auto* last = static_cast<unsigned char*>(brp_get_pointer_with_number(z, 0));
    ASSERT_NE(last, nullptr);
    auto* bulk = static_cast<unsigned char*>(tavo::load_ptr(last + 8)) - 12345;
    EXPECT_EQ(std::memcmp(bulk, noise.data(), noise.size()), 0);
    const auto last_off = static_cast<std::size_t>(last - z);
    EXPECT_EQ(std::memcmp(z + last_off + 16, plain.data() + last_off + 16, 48), 0);
    std::free(z);

    std::string bytes = read_file(path);
    bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0x10);
    write_file(path, bytes);
    EXPECT_EQ(brp_restore_dump(path.c_str(), KEY), nullptr);
}

TEST(RulesFileWriter, IdenticalAreasGiveNoRelocations) {
    TempDir dir;
    area_pair p(200);
    const std::string bytes = write_pair(dir.file("f"), p);
    const auto f = parse(bytes);
    EXPECT_EQ(f.relocations.size(), 0u);
    EXPECT_EQ(bytes.size(), 21u + 200u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 28);
}

TEST(RulesFileWriter, UninitialisedAreaWritesNothing) {
    TempDir dir;
    std::vector<unsigned char> a(128), b(128);
    // The size query refuses the area with its guard message.
    testing::internal::CaptureStderr();
    EXPECT_EQ(brp_dump_area(a.data(), b.data(), dir.file("f").c_str(), KEY), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "brp_get_region_size was used without init of array\n");
    EXPECT_FALSE(tavo_test::file_exists(dir.file("f")));
}

TEST(RulesFileWriter, UncreatableFileFails) {
    TempDir dir;
    area_pair p(200);
    EXPECT_EQ(brp_dump_area(p.a.data(), p.b.data(), dir.file("no/such/dir").c_str(), KEY), -1);
}

// Words planted by hand in two initialised but empty areas: what the
// relocation walk records and what it leaves out.
TEST(RulesFileWriter, FindsPointerWordsByDifference) {
    constexpr std::size_t SIZE = 256;
    struct word_case {
        const char* name;
        uint64_t position;
        int64_t target;      // offset from the area start that A's word holds
        int differing_byte;  // the first byte of the word where B differs from A
        std::vector<reloc> expected;
    };
    const word_case cases[] = {
        {"differs in byte 0", 100, 40, 0, {{100, 40}}},
        {"differs in byte 3", 100, 40, 3, {{100, 40}}},
        {"differs in byte 6", 100, 40, 6, {{100, 40}}},
        {"differs only in byte 7", 100, 40, 7, {}},
        {"points at the area start", 100, 0, 0, {{100, 0}}},
        {"points at the last byte", 100, SIZE - 1, 0, {{100, SIZE - 1}}},
        {"points at the area end", 100, SIZE, 0, {}},
        {"points before the area", 100, -1, 0, {}},
        {"ends one byte before the last", SIZE - 9, 40, 0, {{SIZE - 9, 40}}},
        {"ends in the last byte", SIZE - 8, 40, 0, {}},
        {"word right after the area header", 56, 60, 2, {{56, 60}}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        area_pair p(SIZE);
        unsigned char* a = p.a.data();
        const uint64_t value = reinterpret_cast<uintptr_t>(a) + static_cast<uint64_t>(c.target);
        tavo::store<uint64_t>(a + c.position, value);
        // B holds A's word with one byte changed: only A's word is tested,
        // B supplies nothing but the difference.
        std::memcpy(p.b.data() + c.position, a + c.position, 8);
        p.b[c.position + c.differing_byte] ^= 0x01;
        const auto f = parse(write_pair(dir.file("f"), p));
        EXPECT_EQ(f.relocations, c.expected);
    }
}

TEST(RulesFileWriter, ContinuesAfterEachFoundWord) {
    constexpr std::size_t SIZE = 256;
    TempDir dir;
    area_pair p(SIZE);
    unsigned char* a = p.a.data();
    unsigned char* b = p.b.data();
    // Two adjacent pointer words, and a stray differing byte that is no
    // pointer between them and a third word.
    const uint64_t positions[] = {80, 88, 120};
    for (uint64_t pos : positions) {
        tavo::store_ptr(a + pos, a + 70);
        tavo::store_ptr(b + pos, b + 70);
    }
    a[105] = 1;
    b[105] = 2;
    const auto f = parse(write_pair(dir.file("f"), p));
    const std::vector<reloc> expected = {{80, 70}, {88, 70}, {120, 70}};
    EXPECT_EQ(f.relocations, expected);
}

// ------------------------------------------------------------ bad input

// Every kind of damage is refused with null, and a buffer that was obtained
// is given back. Each case mutates the same good file.
TEST(RulesFileReader, RefusesDamagedFiles) {
    TempDir dir;
    const std::string good_path = dir.file("good.rules");
    const std::string good = make_sample_file(good_path).bytes;
    const auto parsed = parse(good);
    ASSERT_GE(parsed.relocations.size(), 2u);
    const uint64_t n = parsed.relocations.size();
    const std::size_t area_off = 21 + 16 * n;
    const uint64_t size = parsed.size;

    auto set64 = [](std::string& s, std::size_t off, uint64_t v) { tavo::store<uint64_t>(&s[off], v); };
    auto set32 = [](std::string& s, std::size_t off, uint32_t v) { tavo::store<uint32_t>(&s[off], v); };

    struct damage {
        const char* name;
        std::function<void(std::string&)> mutate;
        bool buffer_expected;  // whether the refusal may come only after reading the area
        unsigned char key = KEY;
        std::size_t sparse_length = 0;  // extend the file to this length without writing
    };
    const damage cases[] = {
        {"empty file", [](std::string& s) { s.clear(); }, false},
        {"short header", [](std::string& s) { s.resize(20); }, false},
        {"format 27", [](std::string& s) { s[0] = 27; }, false},
        {"format 29", [](std::string& s) { s[0] = 29; }, false},
        {"size 0", [&](std::string& s) { set64(s, 1, 0); }, false},
        {"checksum 0", [&](std::string& s) { set32(s, 9, 0); }, false},
        {"size below an initialised area",
         [&](std::string& s) {
             set64(s, 1, 67);
             set64(s, 13, 0);
         },
         false},
        {"relocation table cut", [&](std::string& s) { s.resize(21 + 16 * n - 1); }, false},
        {"no relocation table", [&](std::string& s) { s.resize(21); }, false},
        {"area cut by one byte", [&](std::string& s) { s.resize(s.size() - 1); }, false},
        {"size one above the file", [&](std::string& s) { set64(s, 1, size + 1); }, false},
        {"count one above the file", [&](std::string& s) { set64(s, 13, n + 1); }, false},
        {"count whose table overflows", [&](std::string& s) { set64(s, 13, UINT64_MAX / 16 + 2); }, false},
        {"count of all ones", [&](std::string& s) { set64(s, 13, UINT64_MAX); }, false},
        {"size of 2^31 with the file that long",
         [&](std::string& s) { set64(s, 1, uint64_t(1) << 31); }, false, KEY, area_off + (size_t(1) << 31)},
        {"size of 2^64-1", [&](std::string& s) { set64(s, 1, UINT64_MAX); }, false},
        {"relocation word past the end",
         [&](std::string& s) { set64(s, 21 + 16 * (n - 1), size - 7); }, false},
        {"relocation position far outside",
         [&](std::string& s) { set64(s, 21, UINT64_MAX - 3); }, false},
        {"relocation target at the end",
         [&](std::string& s) { set64(s, 21 + 8, size); }, false},
        {"relocation target far outside",
         [&](std::string& s) { set64(s, 21 + 16 * (n - 1) + 8, uint64_t(1) << 40); }, false},
        // In range, but relocating a word over the area's own header.
        {"relocation over the area size",
         [&](std::string& s) { set64(s, 21 + 16 * (n - 1), 8); }, true},
        {"relocation over the magic",
         [&](std::string& s) { set64(s, 21 + 16 * (n - 1), 1); }, true},
        {"wrong key", [](std::string&) {}, true, static_cast<unsigned char>(KEY ^ 0x01)},
        {"checksum changed", [&](std::string& s) { s[9] ^= 0x10; }, true},
        {"first area byte changed", [&](std::string& s) { s[area_off] ^= 0x01; }, true},
        {"middle area byte changed", [&](std::string& s) { s[area_off + size / 2] ^= 0x80; }, true},
        {"last area byte changed", [&](std::string& s) { s[s.size() - 1] ^= 0x01; }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = good;
        c.mutate(bytes);
        const std::string path = dir.file("damaged.rules");
        write_file(path, bytes);
        if (c.sparse_length) {
            ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(c.sparse_length)), 0);
        }

        alloc_probe probe;
        released = nullptr;
        release_calls = 0;
        void* r = brp_restore_dump_ex(path.c_str(), c.key, probe_alloc, &probe, probe_release);
        EXPECT_EQ(r, nullptr);
        if (!c.buffer_expected) {
            EXPECT_EQ(probe.alloc_calls, 0) << "refused only after asking for a buffer";
        }
        EXPECT_EQ(release_calls, probe.alloc_calls);
        if (probe.alloc_calls) {
            EXPECT_EQ(released, probe.given);
        }
        // The heap form refuses the same file, and leaves nothing behind.
        EXPECT_EQ(brp_restore_dump(path.c_str(), c.key), nullptr);
    }
}

// A file that is sound as a file (checksum under the key, entries in range)
// but whose area header does not describe an initialised area of the file's
// size: the allocator would walk past the buffer, so the reader refuses it.
TEST(RulesFileReader, RefusesAnAreaWhoseHeaderDisagrees) {
    TempDir dir;
    const sample_file sample = make_sample_file(dir.file("good.rules"));
    const uint64_t size = sample.plain_a.size();
    auto write_plain = [&](std::vector<unsigned char> plain) {
        std::string bytes(21, '\0');
        bytes[0] = 28;
        tavo::store<uint64_t>(&bytes[1], size);
        tavo::store<uint32_t>(&bytes[9], tavo_crc32(plain.data(), static_cast<int32_t>(size), 0));
        tavo::store<uint64_t>(&bytes[13], 0);
        brp_scramble(plain.data(), size, KEY);
        bytes.append(reinterpret_cast<const char*>(plain.data()), size);
        const std::string path = dir.file("lying.rules");
        write_file(path, bytes);
        return path;
    };
    struct lie {
        const char* name;
        std::size_t offset;
        uint64_t value;
        bool accepted;
    };
    for (const lie& c : {lie{"unchanged", 8, size, true}, lie{"area size one larger", 8, size + 1, false},
                         lie{"area size smaller", 8, size - 100, false}, lie{"no magic", 4, 0, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> plain = sample.plain_a;
        if (c.offset == 4) {
            tavo::store<int32_t>(plain.data() + 4, static_cast<int32_t>(c.value));
        } else {
            tavo::store<uint64_t>(plain.data() + c.offset, c.value);
        }
        void* r = brp_restore_dump(write_plain(plain).c_str(), KEY);
        EXPECT_EQ(r != nullptr, c.accepted);
        std::free(r);
    }
}

TEST(RulesFileReader, RefusesWhatIsNoFile) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("a-directory").c_str(), 0755), 0);
    EXPECT_EQ(brp_restore_dump(dir.file("a-directory").c_str(), KEY), nullptr);
    EXPECT_EQ(brp_restore_dump(dir.file("missing").c_str(), KEY), nullptr);
}

TEST(RulesFileReader, NoBufferMeansNoArea) {
    TempDir dir;
    const std::string path = dir.file("good.rules");
    make_sample_file(path);
    release_calls = 0;
    auto no_buffer = [](uint64_t, void*) -> void* { return nullptr; };
    EXPECT_EQ(brp_restore_dump_ex(path.c_str(), KEY, no_buffer, nullptr, probe_release), nullptr);
    EXPECT_EQ(release_calls, 0);
}

// A rules file from plain area bytes and a relocation table, sealed with the
// checksum of those bytes: what a writer storing any base would produce.
std::string seal(std::vector<unsigned char> plain, const std::vector<reloc>& relocs) {
    const uint64_t size = plain.size();
    std::string bytes(21, '\0');
    bytes[0] = 28;
    tavo::store<uint64_t>(&bytes[1], size);
    tavo::store<uint32_t>(&bytes[9], tavo_crc32(plain.data(), static_cast<int32_t>(size), 0));
    tavo::store<uint64_t>(&bytes[13], relocs.size());
    for (const reloc& r : relocs) {
        char entry[16];
        tavo::store<uint64_t>(entry, r.position);
        tavo::store<uint64_t>(entry + 8, r.target);
        bytes.append(entry, sizeof entry);
    }
    brp_scramble(plain.data(), size, KEY);
    bytes.append(reinterpret_cast<const char*>(plain.data()), size);
    return bytes;
}

// The listed words of the first build rewritten to base + target.
std::vector<unsigned char> with_base(const sample_file& f, const std::vector<reloc>& relocs, uint64_t base) {
    std::vector<unsigned char> plain = f.plain_a;
    for (const reloc& r : relocs) tavo::store<uint64_t>(plain.data() + r.position, base + r.target);
    return plain;
}

// Whatever base the writer stored, one for the whole file, restores the same
// area: the first build's addresses, offsets only (base 0), or any other.
TEST(RulesFileReader, AcceptsAnyOneBaseForTheWholeFile) {
    TempDir dir;
    const sample_file sample = make_sample_file(dir.file("good.rules"));
    const auto relocs = parse(sample.bytes).relocations;
    for (uint64_t base : {uint64_t(sample.a_base), uint64_t(0), uint64_t(0x1000), UINT64_MAX - 7}) {
        SCOPED_TRACE(base);
        const std::string path = dir.file("based.rules");
        write_file(path, seal(with_base(sample, relocs, base), relocs));
        auto* z = static_cast<unsigned char*>(brp_restore_dump(path.c_str(), KEY));
        ASSERT_NE(z, nullptr);
        for (const reloc& r : relocs) EXPECT_EQ(tavo::load_ptr(z + r.position), z + r.target);
        std::free(z);
    }
}

// The table is not covered by the checksum: every entry the writer could
// not have made refuses the file, and so does every word that does not hold
// the file's one base plus its target.
TEST(RulesFileReader, RefusesTablesTheWriterCannotMake) {
    TempDir dir;
    const sample_file sample = make_sample_file(dir.file("good.rules"));
    const auto relocs = parse(sample.bytes).relocations;
    ASSERT_GE(relocs.size(), 3u);
    const uint64_t size = sample.plain_a.size();
    const uint64_t base = sample.a_base;

    struct table_case {
        const char* name;
        std::function<void(std::vector<reloc>&, std::vector<unsigned char>&)> damage;
    };
    const table_case cases[] = {
        {"two entries swapped", [](auto& t, auto&) { std::swap(t[0], t[1]); }},
        {"an entry listed twice", [](auto& t, auto&) { t[1] = t[0]; }},
        {"an entry overlapping the one before",
         [&](auto& t, auto& plain) {
             t[1].position = t[0].position + 7;
             tavo::store<uint64_t>(plain.data() + t[1].position, base + t[1].target);
         }},
        {"a word ending in the last byte",
         [&](auto& t, auto& plain) {
             t.back() = {size - 8, 0};
             tavo::store<uint64_t>(plain.data() + size - 8, base);
         }},
        {"a position moved by one byte", [](auto& t, auto&) { t[1].position += 1; }},
        {"a target moved by one byte", [](auto& t, auto&) { t[1].target += 1; }},
        {"the last target moved by one byte", [](auto& t, auto&) { t.back().target -= 1; }},
        {"one word stored with another base",
         [&](auto& t, auto& plain) { tavo::store<uint64_t>(plain.data() + t[1].position, t[1].target); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<reloc> table = relocs;
        std::vector<unsigned char> plain = sample.plain_a;
        c.damage(table, plain);
        const std::string path = dir.file("damaged.rules");
        write_file(path, seal(plain, table));
        void* z = brp_restore_dump(path.c_str(), KEY);
        EXPECT_EQ(z, nullptr);
        std::free(z);
    }

    // Any one bit of the table flipped. With the first build's addresses as
    // the base, every flip is refused. With offsets only (base 0, as the
    // writer stores them), a position moved onto a word that happens to hold
    // that entry's target is the one damage a single base cannot show; any
    // other flip is refused.
    const std::string path = dir.file("flipped.rules");
    for (const bool absolute : {true, false}) {
        SCOPED_TRACE(absolute ? "first build's base" : "base 0");
        const std::vector<unsigned char> plain = with_base(sample, relocs, absolute ? base : 0);
        const std::string good = seal(plain, relocs);
        int accepted = 0, undetectable = 0;
        for (std::size_t k = 0; k < relocs.size(); ++k) {
            for (std::size_t byte = 0; byte < 16; ++byte) {
                for (int bit = 0; bit < 8; ++bit) {
                    std::string bytes = good;
                    const std::size_t off = 21 + 16 * k + byte;
                    bytes[off] = static_cast<char>(bytes[off] ^ (1 << bit));
                    write_file(path, bytes);
                    void* z = brp_restore_dump(path.c_str(), KEY);
                    std::free(z);
                    if (z == nullptr) continue;
                    ++accepted;
                    const uint64_t moved = tavo::load<uint64_t>(&bytes[21 + 16 * k]);
                    if (byte < 8 && moved + 8 < size &&
                        tavo::load<uint64_t>(plain.data() + moved) == (absolute ? base : 0) + relocs[k].target)
                        ++undetectable;
                }
            }
        }
        if (absolute) {
            EXPECT_EQ(accepted, 0);
        } else {
            EXPECT_EQ(accepted, undetectable);
        }
    }
}

}  // namespace
