// The reverse-ordered set: order of reversed keys, exact and ending lookups,
// a full set, allocation failures, copies between heap and area, the trimming
// copy, and a set in an area that is moved and read in place.
#include "records_test_util.h"
#include "rev_ordered_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "area_builds.h"
#include "byte_io.h"
#include "region_allocator.h"

namespace {

std::string stored(const rev_ordered_set& s, uint32_t slot) {
    return static_cast<const char*>(tavo::load_ptr(s.keys + 8 * slot));
}

std::vector<std::string> stored_all(const rev_ordered_set& s) {
    std::vector<std::string> out;
    for (uint32_t i = 0; i < s.count; ++i) out.push_back(stored(s, i));
    return out;
}

int32_t insert(rev_ordered_set* s, const std::string& k) {
    return tavo_rev_ordered_set_insert(s, k.data(), static_cast<uint32_t>(k.size()));
}
int32_t find(const rev_ordered_set* s, const std::string& k) {
    return tavo_rev_ordered_find(s, k.data(), static_cast<uint32_t>(k.size()));
}
int32_t find_partial(const rev_ordered_set* s, const std::string& k) {
    return tavo_rev_ordered_find_partial(s, k.data(), static_cast<uint32_t>(k.size()));
}

// Heap set released at the end of the test.
struct HeapSet {
    rev_ordered_set s{};
    explicit HeapSet(int32_t capacity) { tavo_initialize_rev_ordered_set(&s, capacity, nullptr); }
    ~HeapSet() { tavo_deallocated_rev_ordered_set(&s); }
};

using Area = records_test::area_buffer;

// ---- Comparisons ----

TEST(RevCompare, DefaultAndPartial) {
    struct Case {
        const char* stored_key;  // already reversed
        const char* probe;
        int exact;
        int partial;
    } cases[] = {
        {"cba", "abc", 0, 0},
        {"php.xedni", "index.php", 0, 0},
        {"php.xedni", "/var/www/index.php", -1, 0},  // probe longer: ends with the key
        {"php.xedni", "ndex.php", 1, 1},             // probe shorter than the key
        {"php.xedni", "index.phq", -1, -1},          // 'p' < 'q' at the first byte
        {"cba", "abd", -1, -1},
        {"dba", "abc", 1, 1},
        {"", "", 0, 0},
        {"", "x", -1, 0},
        {"x", "", 1, 1},
        {"\x80", "a", -1, -1},  // 0x80 is negative as a signed byte
        {"a", "\xff", 1, 1},
        {"\x80", "\xff", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.stored_key) + " vs " + c.probe);
        const auto len = static_cast<int32_t>(std::strlen(c.probe));
        const char* last = len ? c.probe + len - 1 : c.probe;
        EXPECT_EQ(tavo_default_rev_compare_keys(c.stored_key, last, len), c.exact);
        EXPECT_EQ(tavo_partial_rev_compare_keys(c.stored_key, last, len), c.partial);
    }
}

// ---- Insertion and order ----

TEST(RevOrderedSet, InsertKeepsReversedOrderAndIgnoresDuplicates) {
    HeapSet h(4);
    EXPECT_EQ(insert(&h.s, "abc"), 0);
    EXPECT_EQ(insert(&h.s, "xbc"), 1);
    EXPECT_EQ(stored(h.s, 0), "cba");
    EXPECT_EQ(stored(h.s, 1), "cbx");
    EXPECT_EQ(insert(&h.s, "abc"), 0);
    EXPECT_EQ(+h.s.count, 2u);
    EXPECT_EQ(insert(&h.s, "zzb"), 0);  // "bzz" sorts first
    EXPECT_EQ(stored(h.s, 1), "cba");
    EXPECT_EQ(tavo::load_ptr(h.s.keys + 8 * 3), nullptr);
}

TEST(RevOrderedSet, OrderTakesBytesAsSigned) {
    // Keys in insertion order, with their expected slot once all are in.
    const std::vector<std::string> keys = {"a",          "\x80",    "b\x80",    "ab",  "", "z\xff",
                                           "index.php", "x.php",   "\x7f",     "ba",  "\x01"};
    HeapSet h(static_cast<int32_t>(keys.size()));
    for (const auto& k : keys) ASSERT_GE(insert(&h.s, k), 0);
    ASSERT_EQ(+h.s.count, keys.size());
    // Expected order: reversed keys compared as signed bytes, prefix first.
    std::vector<std::string> expected;
    for (const auto& k : keys) expected.emplace_back(k.rbegin(), k.rend());
    std::sort(expected.begin(), expected.end(), [](const std::string& x, const std::string& y) {
        return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end(), [](char p, char q) {
            return static_cast<signed char>(p) < static_cast<signed char>(q);
        });
    });
    EXPECT_EQ(stored_all(h.s), expected);
    // A key ending in 0x80 comes before one ending in 'a'; the empty key first.
    EXPECT_EQ(find(&h.s, ""), 0);
    EXPECT_LT(find(&h.s, "b\x80"), find(&h.s, "a"));
    EXPECT_LT(find(&h.s, "z\xff"), find(&h.s, "\x01"));
    for (const auto& k : keys) EXPECT_GE(find(&h.s, k), 0) << k;
}

// ---- Lookups ----

TEST(RevOrderedSet, ExactAgainstEndingLookup) {
    HeapSet h(3);
    ASSERT_EQ(insert(&h.s, "index.php"), 0);
    ASSERT_GE(insert(&h.s, "config.inc"), 0);
    const int32_t slot = find(&h.s, "index.php");
    ASSERT_GE(slot, 0);
    struct Case {
        const char* probe;
        int32_t exact;    // -1 absent, else 1 = index.php's slot
        int32_t partial;
    } cases[] = {
        {"index.php", 1, 1},
        {"/var/www/index.php", -1, 1},
        {"ndex.php", -1, -1},
        {"/var/www/index.php5", -1, -1},
        {"/srv/app/myindex.php", -1, 1},
        {"", -1, -1},
        {"php", -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        EXPECT_EQ(find(&h.s, c.probe), c.exact < 0 ? -1 : slot);
        EXPECT_EQ(find_partial(&h.s, c.probe), c.partial < 0 ? -1 : slot);
    }
}

TEST(RevOrderedSet, ProbeNeedNotBeTerminated) {
    HeapSet h(2);
    ASSERT_EQ(insert(&h.s, "index.php"), 0);
    const char buf[] = "/var/www/index.phpXYZ";
    EXPECT_EQ(tavo_rev_ordered_find(&h.s, buf + 9, 9), 0);
    EXPECT_EQ(tavo_rev_ordered_find_partial(&h.s, buf, 18), 0);
    EXPECT_EQ(tavo_rev_ordered_find_partial(&h.s, buf, 19), -1);
    // Inserting a slice stores only the slice.
    ASSERT_EQ(tavo_rev_ordered_set_insert(&h.s, buf + 9, 5), 1);
    EXPECT_EQ(stored(h.s, 1), "xedni");
}

TEST(RevOrderedSet, EmptyKeyAndLengthZero) {
    HeapSet without(2);
    ASSERT_GE(insert(&without.s, "a.php"), 0);
    EXPECT_EQ(find(&without.s, ""), -1);
    EXPECT_EQ(find_partial(&without.s, ""), -1);
    EXPECT_EQ(tavo_rev_ordered_find(&without.s, nullptr, 0), -1);

    HeapSet with(2);
    ASSERT_GE(insert(&with.s, "a.php"), 0);
    ASSERT_EQ(insert(&with.s, ""), 0);
    EXPECT_EQ(stored(with.s, 0), "");
    EXPECT_EQ(find(&with.s, ""), 0);
    EXPECT_EQ(find_partial(&with.s, ""), 0);
    // The empty key is an ending of every probe, but an ending lookup only
    // sees the keys on its search path: here slot 1 alone.
    EXPECT_EQ(find_partial(&with.s, "/x/a.php"), 1);
    EXPECT_EQ(find_partial(&with.s, "/x/b.php"), -1);
}

TEST(RevOrderedSet, FullSetRefusesNewKeysOnly) {
    HeapSet h(2);
    ASSERT_GE(insert(&h.s, "one"), 0);
    ASSERT_GE(insert(&h.s, "two"), 0);
    const std::vector<std::string> before = stored_all(h.s);
    EXPECT_EQ(insert(&h.s, "three"), -1);
    EXPECT_EQ(+h.s.count, 2u);
    EXPECT_EQ(stored_all(h.s), before);
    EXPECT_EQ(insert(&h.s, "two"), find(&h.s, "two"));
    EXPECT_EQ(insert(&h.s, "one"), find(&h.s, "one"));
}

TEST(RevOrderedSet, ZeroRecordIsAnEmptyFullSet) {
    rev_ordered_set s{};
    EXPECT_EQ(find(&s, "x"), -1);
    EXPECT_EQ(find_partial(&s, "x"), -1);
    EXPECT_EQ(insert(&s, "x"), -1);
    tavo_deallocated_rev_ordered_set(&s);  // nothing to release
    HeapSet zero(0);
    EXPECT_EQ(insert(&zero.s, "x"), -1);
    EXPECT_EQ(+zero.s.count, 0u);
}

TEST(RevOrderedSet, ManyPathsAreFoundExactlyAndByEnding) {
    std::vector<std::string> names;
    for (int i = 0; i < 300; ++i) names.push_back("f" + std::to_string(i * 7919 % 1000) + "_" + std::to_string(i) + ".php");
    HeapSet h(static_cast<int32_t>(names.size()));
    for (const auto& n : names) ASSERT_GE(insert(&h.s, n), 0);
    ASSERT_EQ(+h.s.count, names.size());
    for (const auto& n : names) {
        SCOPED_TRACE(n);
        const int32_t slot = find(&h.s, n);
        ASSERT_GE(slot, 0);
        EXPECT_EQ(stored(h.s, static_cast<uint32_t>(slot)), std::string(n.rbegin(), n.rend()));
        EXPECT_EQ(find_partial(&h.s, "/var/www/site/" + n), slot);
        EXPECT_EQ(find(&h.s, "/" + n), -1);
        EXPECT_EQ(find_partial(&h.s, n.substr(1)), -1);
    }
}

TEST(RevOrderedSet, SubFindGivesTheInsertionSlot) {
    HeapSet h(3);
    ASSERT_GE(insert(&h.s, "b"), 0);
    ASSERT_GE(insert(&h.s, "d"), 0);
    struct Case {
        const char* probe;
        uint32_t slot;
        int32_t absent;
    } cases[] = {{"a", 0, 1}, {"b", 0, 0}, {"c", 1, 1}, {"d", 1, 0}, {"e", 2, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        int32_t absent = -7;
        EXPECT_EQ(tavo_rev_ordered_sub_find(&h.s, c.probe, 1, &absent), c.slot);
        EXPECT_EQ(absent, c.absent);
    }
}

// ---- Release ----

TEST(RevOrderedSet, DeallocatingAHeapSetLeavesCountZero) {
    rev_ordered_set s{};
    tavo_initialize_rev_ordered_set(&s, 3, nullptr);
    ASSERT_GE(insert(&s, "a"), 0);
    ASSERT_GE(insert(&s, "b"), 0);
    tavo_deallocated_rev_ordered_set(&s);
    EXPECT_EQ(+s.count, 0u);
    EXPECT_EQ(+s.keys, nullptr);
    EXPECT_EQ(insert(&s, "c"), -1);  // no write through the released array
    tavo_deallocated_rev_ordered_set(&s);  // a second release is harmless
}

TEST(RevOrderedSet, DeallocatingAnAreaSetReturnsItsRoom) {
    Area a(4096);
    const uint64_t inuse = brp_get_inuse(a.get());
    rev_ordered_set s{};
    tavo_initialize_rev_ordered_set(&s, 3, a.get());
    EXPECT_EQ(+s.storage, a.get());
    ASSERT_GE(insert(&s, "x.php"), 0);
    ASSERT_GE(insert(&s, "y.php"), 0);
    tavo_deallocated_rev_ordered_set(&s);
    EXPECT_EQ(brp_get_inuse(a.get()), inuse);
}

// ---- Allocation failures ----

TEST(RevOrderedSet, SlotArrayOutOfRoom) {
    Area a(4096);
    ASSERT_NE(brp_malloc(a.get(), 4096 - 67 - 11 - 16), nullptr);  // 16 bytes left
    rev_ordered_set s{};
    tavo_initialize_rev_ordered_set(&s, 3, a.get());  // needs 24
    EXPECT_EQ(+s.keys, nullptr);
    EXPECT_EQ(+s.capacity, 0u);
    EXPECT_EQ(+s.count, 0u);
    EXPECT_EQ(insert(&s, "a"), -1);
    EXPECT_EQ(find(&s, "a"), -1);
    rev_ordered_set neg{};
    tavo_initialize_rev_ordered_set(&neg, -1, nullptr);
    EXPECT_EQ(+neg.keys, nullptr);
    EXPECT_EQ(+neg.capacity, 0u);
}

TEST(RevOrderedSet, KeyCopyOutOfRoomLeavesTheSetAsItWas) {
    Area a(4096);
    rev_ordered_set s{};
    tavo_initialize_rev_ordered_set(&s, 3, a.get());
    ASSERT_GE(insert(&s, "b"), 0);  // 2 bytes
    const uint64_t left = brp_get_free(a.get());
    ASSERT_NE(brp_malloc(a.get(), left - 11 - 4), nullptr);  // 4 bytes left
    ASSERT_EQ(brp_get_free(a.get()), 4u);
    EXPECT_EQ(insert(&s, "a.php"), -1);  // would go into slot 0, before "b"
    EXPECT_EQ(+s.count, 1u);
    EXPECT_EQ(stored(s, 0), "b");
    EXPECT_EQ(tavo::load_ptr(s.keys + 8), nullptr);
    EXPECT_EQ(insert(&s, "abc"), 1);  // 4 bytes still fit
    EXPECT_EQ(stored_all(s), (std::vector<std::string>{"b", "cba"}));
}

// ---- Copies ----

TEST(RevOrderedSet, CopyKeepsSlotsCountAndZeroTail) {
    Area area(1 << 16);
    struct Case {
        const char* name;
        bool src_in_area;
        bool dst_in_area;
    } cases[] = {{"heap to area", false, true}, {"area to heap", true, false}, {"heap to heap", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        rev_ordered_set src{};
        tavo_initialize_rev_ordered_set(&src, 6, c.src_in_area ? area.get() : nullptr);
        for (const char* k : {"index.php", "wp-login.php", "\x80x", "a"}) ASSERT_GE(insert(&src, k), 0);
        rev_ordered_set dst{};
        ASSERT_EQ(copy_rev_ordered_set_from_list(&dst, &src, c.dst_in_area ? area.get() : nullptr), 0);
        EXPECT_EQ(+dst.count, 4u);
        EXPECT_EQ(+dst.capacity, 6u);
        EXPECT_EQ(+dst.storage, c.dst_in_area ? area.get() : nullptr);
        EXPECT_EQ(stored_all(dst), stored_all(src));
        for (uint32_t i = 0; i < 4; ++i) EXPECT_NE(tavo::load_ptr(dst.keys + 8 * i), tavo::load_ptr(src.keys + 8 * i));
        EXPECT_EQ(tavo::load_ptr(dst.keys + 8 * 4), nullptr);
        EXPECT_EQ(tavo::load_ptr(dst.keys + 8 * 5), nullptr);
        EXPECT_EQ(find_partial(&dst, "/var/www/wp-login.php"), find(&src, "wp-login.php"));
        tavo_deallocated_rev_ordered_set(&src);
        tavo_deallocated_rev_ordered_set(&dst);
    }
}

TEST(RevOrderedSet, CopyOfAnEmptySet) {
    rev_ordered_set src{};  // never initialised, as a rule without a list
    rev_ordered_set dst{};
    Area a(4096);
    EXPECT_EQ(copy_rev_ordered_set_from_list(&dst, &src, a.get()), 0);
    EXPECT_EQ(+dst.count, 0u);
    EXPECT_EQ(find(&dst, "x"), -1);
}

TEST(RevOrderedSet, CopyFailsWhenAKeyCopyFails) {
    HeapSet src(3);
    for (const char* k : {"aaaaaaaaaaaaaaaaaaaa", "b", "c"}) ASSERT_GE(insert(&src.s, k), 0);
    Area a(4096);
    // Room for the 24-byte slot array and the short keys only.
    ASSERT_NE(brp_malloc(a.get(), 4096 - 67 - 11 - (24 + 11 + 2 + 11 + 2 + 11 + 5)), nullptr);
    const uint64_t inuse = brp_get_inuse(a.get());
    rev_ordered_set dst{};
    EXPECT_EQ(copy_rev_ordered_set_from_list(&dst, &src.s, a.get()), -1);
    EXPECT_EQ(+dst.count, 0u);
    EXPECT_EQ(find(&dst, "b"), -1);
    // The keys copied before the failure are released with the set.
    EXPECT_NE(tavo::load_ptr(dst.keys + 8 * 2), nullptr);
    tavo_deallocated_rev_ordered_set(&dst);
    EXPECT_EQ(brp_get_inuse(a.get()), inuse);
}

// ---- A set in an area is part of the area's bytes ----

void build_set_pass(std::vector<unsigned char>& buf, unsigned char filler) {
    ASSERT_NO_FATAL_FAILURE(tavo_test::init_dirty_area(buf, 8192, filler));
    ASSERT_EQ(brp_make_pointers_table(buf.data(), 1), 0);
    auto* s = static_cast<rev_ordered_set*>(brp_calloc(buf.data(), 1, sizeof(rev_ordered_set)));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(brp_set_pointer_to_number(buf.data(), 0, s), 0);
    tavo_initialize_rev_ordered_set(s, 40, buf.data());
    for (int i = 0; i < 30; ++i) ASSERT_GE(insert(s, "file" + std::to_string(i * 37 % 30) + ".inc"), 0);
    tavo_test::zero_free_chunks(buf.data());
}

TEST(RevOrderedSet, AreaSetIsTheSameInTwoPassesAndReadsInPlaceWhenMoved) {
    std::vector<unsigned char> a, b;
    build_set_pass(a, 0x11);
    build_set_pass(b, 0xEE);
    if (HasFatalFailure()) return;
    const std::vector<std::size_t> words = tavo_test::address_words(a, b);
    if (HasFailure()) return;
    std::vector<unsigned char> moved(a);
    tavo_test::relocate(moved, a.data(), words);
    std::memset(a.data(), 0, a.size());
    const auto* s = static_cast<const rev_ordered_set*>(brp_get_pointer_with_number(moved.data(), 0));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(+s->storage, moved.data());
    ASSERT_EQ(+s->count, 30u);
    for (int i = 0; i < 30; ++i) {
        const std::string name = "file" + std::to_string(i) + ".inc";
        EXPECT_GE(find(s, name), 0) << name;
        EXPECT_GE(find_partial(s, "/opt/" + name), 0) << name;
    }
}

}  // namespace
