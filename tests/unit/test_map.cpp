// Hash maps: hash values, table growth, collisions, overwrite, removal,
// iteration, heap and storage-area variants, and a storage map that is moved
// to another address and read in place.
#include "map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "area_builds.h"
#include "byte_io.h"
#include "region_allocator.h"

namespace {

int32_t int_at(const void* p) { return tavo::load<int32_t>(p); }

// Keys collected by iterating from the start.
std::vector<std::string> keys_in_order(const map_base* m) {
    std::vector<std::string> keys;
    map_iter it = map_iter_();
    while (const char* k = map_next_(m, &it)) keys.emplace_back(k);
    return keys;
}

// ---- Hash ----

TEST(MapHash, CheckValues) {
    struct Case {
        const char* key;
        uint32_t hash;
    } cases[] = {
        {"", 5381u},
        {"a", 177604u},          // 5381 * 33 ^ 0x61
        {"ab", 5860902u},
        {"\x80", 0xFFFD4A25u},   // the byte counts as 0xFFFFFF80
        {"\xff", 0xFFFD4A5Au},
        {"/var/www/index.php", 3618276888u},
        {"0123456789abcdef", 2050455587u},
        {"0123456789abcdefXYZ", 2050455587u},  // bytes after the 16th are not hashed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(map_hash(c.key), c.hash);
    }
}

TEST(MapHash, SixteenthByteStillCounts) {
    EXPECT_NE(map_hash("0123456789abcdeX"), map_hash("0123456789abcdeY"));
    EXPECT_EQ(map_hash("0123456789abcdefX"), map_hash("0123456789abcdefY"));
}

// ---- The same cases on the heap map and on a storage map ----

struct HeapMap {
    map_base base{};
    ~HeapMap() { map_deinit_(&base); }
    int set(const char* k, const void* v, uint32_t n) { return map_set_(&base, k, v, n); }
    void remove(const char* k) { map_remove_(&base, k); }
};

struct AreaMap {
    std::vector<unsigned char> buf = std::vector<unsigned char>(1 << 20);
    map_base* mp;
    map_base& base;
    AreaMap() : mp(init()), base(*mp) {}
    map_base* init() {
        EXPECT_EQ(brp_malloc_init2(buf.data(), buf.size()), 0);
        auto* rec = static_cast<map_base*>(brp_calloc(buf.data(), 1, 32));
        EXPECT_NE(rec, nullptr);
        return rec;
    }
    int set(const char* k, const void* v, uint32_t n) { return brp_map_set_(&base, k, v, n, buf.data()); }
    void remove(const char* k) { brp_map_remove_(&base, k, buf.data()); }
};

template <typename T>
class MapVariants : public ::testing::Test {
  protected:
    T m;
    int set_int(const char* k, int32_t v) { return m.set(k, &v, sizeof v); }
};

using Variants = ::testing::Types<HeapMap, AreaMap>;
TYPED_TEST_SUITE(MapVariants, Variants);

TYPED_TEST(MapVariants, EmptyMapFindsNothingAndIteratesToNothing) {
    EXPECT_EQ(map_get_(&this->m.base, ""), nullptr);
    EXPECT_EQ(map_getref(&this->m.base, "x"), nullptr);
    map_iter it = map_iter_();
    EXPECT_EQ(it.bucket_index, 0xFFFFFFFFu);
    EXPECT_EQ(map_value_(&it), nullptr);
    EXPECT_EQ(map_next_(&this->m.base, &it), nullptr);
    EXPECT_EQ(map_next_(&this->m.base, &it), nullptr);
    this->m.remove("x");  // absent: no effect
    EXPECT_EQ(+this->m.base.node_count, 0u);
}

TYPED_TEST(MapVariants, BucketsDoubleWhenFull) {
    // Bucket count after each insertion.
    const uint32_t expected[] = {1, 2, 4, 4, 8, 8, 8, 8, 16};
    for (int i = 0; i < 9; ++i) {
        const std::string key = "key" + std::to_string(i);
        ASSERT_EQ(this->set_int(key.c_str(), i), 0);
        SCOPED_TRACE(key);
        EXPECT_EQ(+this->m.base.bucket_count, expected[i]);
        EXPECT_EQ(+this->m.base.node_count, static_cast<uint32_t>(i + 1));
    }
    for (int i = 0; i < 9; ++i) {
        const std::string key = "key" + std::to_string(i);
        const void* v = map_get_(&this->m.base, key.c_str());
        ASSERT_NE(v, nullptr) << key;
        EXPECT_EQ(int_at(v), i);
    }
}

TYPED_TEST(MapVariants, KeysAlikeInTheirFirst16BytesAreKeptApart) {
    const char* keys[] = {"/var/www/html/s/a.php", "/var/www/html/s/b.php", "/var/www/html/s/", "/var/www/html/s/a"};
    for (const char* k : keys) ASSERT_EQ(map_hash(k), map_hash(keys[0])) << k;
    for (int i = 0; i < 4; ++i) ASSERT_EQ(this->set_int(keys[i], 100 + i), 0);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(keys[i]);
        const void* v = map_get_(&this->m.base, keys[i]);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(int_at(v), 100 + i);
    }
    EXPECT_EQ(map_get_(&this->m.base, "/var/www/html/s/c.php"), nullptr);
    EXPECT_EQ(map_get_(&this->m.base, "/var/www/html/s/a.ph"), nullptr);
    // Removing one of the colliding keys leaves the others reachable.
    this->m.remove(keys[0]);
    EXPECT_EQ(map_get_(&this->m.base, keys[0]), nullptr);
    for (int i = 1; i < 4; ++i) EXPECT_EQ(int_at(map_get_(&this->m.base, keys[i])), 100 + i);
}

TYPED_TEST(MapVariants, SettingAPresentKeyOverwritesInPlace) {
    ASSERT_EQ(this->set_int("alpha", 1), 0);
    ASSERT_EQ(this->set_int("beta", 2), 0);
    void* before = map_get_(&this->m.base, "alpha");
    const uint32_t buckets = this->m.base.bucket_count;
    ASSERT_EQ(this->set_int("alpha", 7), 0);
    EXPECT_EQ(map_get_(&this->m.base, "alpha"), before);
    EXPECT_EQ(int_at(before), 7);
    EXPECT_EQ(+this->m.base.node_count, 2u);
    EXPECT_EQ(+this->m.base.bucket_count, buckets);
    // A smaller value overwrites its first bytes only.
    const char one = 9;
    ASSERT_EQ(this->m.set("alpha", &one, 1), 0);
    EXPECT_EQ(int_at(before), 9);
    // A larger value would run past the node: refused, value unchanged.
    const int64_t wide = -1;
    EXPECT_EQ(this->m.set("alpha", &wide, sizeof wide), -1);
    EXPECT_EQ(int_at(before), 9);
}

TYPED_TEST(MapVariants, ValueBytesAreACopyAtTheRecordedAddress) {
    const char text[] = "group name";
    ASSERT_EQ(this->m.set("g", text, sizeof text), 0);
    const unsigned char* ref = map_getref(&this->m.base, "g");
    ASSERT_NE(ref, nullptr);
    const auto* node = static_cast<const unsigned char*>(tavo::load_ptr(ref));
    // "g" + NUL takes 8 bytes of key room; the value follows it.
    EXPECT_EQ(map_get_(&this->m.base, "g"), node + 24 + 8);
    EXPECT_STREQ(static_cast<const char*>(map_get_(&this->m.base, "g")), "group name");
    EXPECT_EQ(tavo::field<uint32_t>(node, 0), map_hash("g"));
    EXPECT_STREQ(reinterpret_cast<const char*>(node + 24), "g");
}

TYPED_TEST(MapVariants, RemovalFromHeadMiddleAndTailOfAChain) {
    // All share one hash, so they form one chain in one bucket.
    const char* keys[] = {"0123456789abcdef-1", "0123456789abcdef-2", "0123456789abcdef-3", "0123456789abcdef-4"};
    struct Case {
        const char* name;
        int removed;
    } cases[] = {{"head", 3}, {"middle", 2}, {"tail", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 4; ++i) ASSERT_EQ(this->set_int(keys[i], i), 0);
        const uint32_t buckets = this->m.base.bucket_count;
        // The last insertion heads the chain.
        const std::vector<std::string> chain = keys_in_order(&this->m.base);
        ASSERT_EQ(chain.size(), 4u);
        EXPECT_EQ(chain.front(), keys[3]);
        this->m.remove(keys[c.removed]);
        EXPECT_EQ(+this->m.base.node_count, 3u);
        EXPECT_EQ(+this->m.base.bucket_count, buckets);  // never shrinks
        for (int i = 0; i < 4; ++i) {
            const void* v = map_get_(&this->m.base, keys[i]);
            if (i == c.removed) {
                EXPECT_EQ(v, nullptr);
            } else {
                ASSERT_NE(v, nullptr);
                EXPECT_EQ(int_at(v), i);
            }
        }
        for (int i = 0; i < 4; ++i) this->m.remove(keys[i]);
        EXPECT_EQ(+this->m.base.node_count, 0u);
    }
}

TYPED_TEST(MapVariants, IterationVisitsEveryKeyOnceInBucketOrder) {
    std::map<std::string, int32_t> expected;
    for (int i = 0; i < 40; ++i) {
        const std::string key = "name-" + std::to_string(i * 7);
        expected[key] = i;
        ASSERT_EQ(this->set_int(key.c_str(), i), 0);
    }
    for (int i = 0; i < 40; i += 3) {
        const std::string key = "name-" + std::to_string(i * 7);
        this->m.remove(key.c_str());
        expected.erase(key);
    }
    std::map<std::string, int32_t> seen;
    uint32_t last_bucket = 0;
    map_iter it = map_iter_();
    while (const char* k = map_next_(&this->m.base, &it)) {
        const uint32_t bucket = map_hash(k) & (this->m.base.bucket_count - 1);
        EXPECT_EQ(it.bucket_index, bucket);
        EXPECT_GE(bucket, last_bucket);
        last_bucket = bucket;
        const void* v = map_value_(&it);
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v, map_get_(&this->m.base, k));
        EXPECT_TRUE(seen.emplace(k, int_at(v)).second) << "visited twice: " << k;
    }
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(map_next_(&this->m.base, &it), nullptr);
}

// Chains as the table keeps them: buckets in index order, each chain from
// its head. Insertion pushes on the front; growing unlinks every node into
// one list (highest bucket first, each chain from its head, each node pushed
// on the list's front) and pushes them back from the list's front.
struct ChainModel {
    std::vector<std::vector<std::string>> buckets;
    std::size_t nodes = 0;

    std::vector<std::string>& chain_of(const std::string& k) {
        return buckets[map_hash(k.c_str()) & (buckets.size() - 1)];
    }
    void grow() {
        std::vector<std::string> list;
        for (std::size_t i = buckets.size(); i-- > 0;)
            for (const std::string& k : buckets[i]) list.insert(list.begin(), k);
        buckets.assign(buckets.empty() ? 1 : 2 * buckets.size(), {});
        for (const std::string& k : list) chain_of(k).insert(chain_of(k).begin(), k);
    }
    void set(const std::string& k) {
        if (!buckets.empty()) {
            auto& c = chain_of(k);
            if (std::find(c.begin(), c.end(), k) != c.end()) return;
        }
        if (nodes >= buckets.size()) grow();
        chain_of(k).insert(chain_of(k).begin(), k);
        ++nodes;
    }
    void remove(const std::string& k) {
        auto& c = chain_of(k);
        c.erase(std::find(c.begin(), c.end(), k));
        --nodes;
    }
    std::vector<std::string> order() const {
        std::vector<std::string> out;
        for (const auto& c : buckets) out.insert(out.end(), c.begin(), c.end());
        return out;
    }
};

TYPED_TEST(MapVariants, IterationOrderFollowsBucketsAndChainsThroughGrowth) {
    // Short names spread over the buckets; the long paths share their first
    // 16 bytes and so one chain, whose order growth must keep.
    ChainModel model;
    std::vector<std::string> keys;
    for (int i = 0; i < 37; ++i) {
        keys.push_back(i % 4 == 0 ? "/var/www/html/wp/p" + std::to_string(i) : "fn" + std::to_string(i));
        const std::string& key = keys.back();
        ASSERT_EQ(this->set_int(key.c_str(), i), 0);
        model.set(key);
        if (i % 5 == 4) {  // drop the key set two steps ago
            this->m.remove(keys[i - 2].c_str());
            model.remove(keys[i - 2]);
        }
        SCOPED_TRACE(key);
        ASSERT_EQ(keys_in_order(&this->m.base), model.order());
    }
    EXPECT_EQ(+this->m.base.bucket_count, model.buckets.size());
}

TYPED_TEST(MapVariants, TypedRecordHelpers) {
    map rec{};
    std::memcpy(&rec.base, &this->m.base, sizeof rec.base);  // start from the variant's empty base
    ASSERT_EQ(+rec.base.bucket_array, nullptr);
    if constexpr (std::is_same_v<TypeParam, HeapMap>) {
        ASSERT_EQ(map_set(&rec, "one", int32_t{1}), 0);
        ASSERT_EQ(map_set(&rec, "ptr", static_cast<const void*>(&rec)), 0);
        EXPECT_EQ(int_at(map_get(&rec, "one")), 1);
        EXPECT_EQ(+rec.last_value, map_get_(&rec.base, "one"));
        EXPECT_EQ(tavo::load_ptr(map_get(&rec, "ptr")), &rec);
        EXPECT_EQ(map_get(&rec, "absent"), nullptr);
        EXPECT_EQ(+rec.last_value, nullptr);
        map_deinit_(&rec.base);
    } else {
        void* area = this->m.buf.data();
        ASSERT_EQ(brp_map_set(&rec, "one", int32_t{1}, area), 0);
        EXPECT_EQ(int_at(brp_map_get(&rec, "one", area)), 1);
        EXPECT_EQ(+rec.last_value, map_get_(&rec.base, "one"));
        brp_map_deinit_(&rec.base, area);
    }
}

// ---- Heap-only and area-only behaviour ----

TEST(HeapMap, IncrementInsertsOneThenCounts) {
    map_base m{};
    ASSERT_EQ(map_increment_int_(&m, "mail", sizeof(int32_t)), 0);
    EXPECT_EQ(int_at(map_get_(&m, "mail")), 1);
    ASSERT_EQ(map_increment_int_(&m, "mail", sizeof(int32_t)), 0);
    ASSERT_EQ(map_increment_int_(&m, "mail", sizeof(int32_t)), 0);
    ASSERT_EQ(map_increment_int_(&m, "exec", sizeof(int32_t)), 0);
    EXPECT_EQ(int_at(map_get_(&m, "mail")), 3);
    EXPECT_EQ(int_at(map_get_(&m, "exec")), 1);
    EXPECT_EQ(+m.node_count, 2u);
    // A value too small to hold the counter is left alone.
    const char flag = 'y';
    ASSERT_EQ(map_set_(&m, "flag", &flag, 1), 0);
    EXPECT_EQ(map_increment_int_(&m, "flag", sizeof(int32_t)), -1);
    EXPECT_EQ(*static_cast<const char*>(map_get_(&m, "flag")), 'y');
    map_deinit_(&m);
}

TEST(HeapMap, DeinitZeroesTheBase) {
    map_base m{};
    for (int i = 0; i < 5; ++i) ASSERT_EQ(map_set_(&m, std::to_string(i).c_str(), &i, sizeof i), 0);
    map_deinit_(&m);
    EXPECT_EQ(+m.bucket_array, nullptr);
    EXPECT_EQ(+m.bucket_count, 0u);
    EXPECT_EQ(+m.node_count, 0u);
    int v = 3;
    ASSERT_EQ(map_set_(&m, "again", &v, sizeof v), 0);  // usable again
    EXPECT_EQ(+m.bucket_count, 1u);
    map_deinit_(&m);
}

TEST(AreaMap, DeinitReleasesEverythingAndKeepsTheBase) {
    AreaMap a;
    void* area = a.buf.data();
    const uint64_t inuse_before = brp_get_inuse(area);
    for (int i = 0; i < 9; ++i) ASSERT_EQ(a.set(("k" + std::to_string(i)).c_str(), &i, sizeof i), 0);
    ASSERT_GT(brp_get_inuse(area), inuse_before);
    const map_base kept = a.base;
    brp_map_deinit_(&a.base, area);
    EXPECT_EQ(brp_get_inuse(area), inuse_before);
    EXPECT_EQ(+a.base.bucket_array, +kept.bucket_array);
    EXPECT_EQ(+a.base.bucket_count, 16u);
    EXPECT_EQ(+a.base.node_count, 9u);
}

TEST(AreaMap, HeapAndAreaMapsIterateAlike) {
    HeapMap h;
    AreaMap a;
    for (int i = 0; i < 50; ++i) {
        const std::string key = "fn_" + std::to_string(i * 13 % 50);
        ASSERT_EQ(h.set(key.c_str(), &i, sizeof i), 0);
        ASSERT_EQ(a.set(key.c_str(), &i, sizeof i), 0);
        if (i % 4 == 0) {
            const std::string gone = "fn_" + std::to_string(i * 7 % 50);
            h.remove(gone.c_str());
            a.remove(gone.c_str());
        }
    }
    EXPECT_EQ(keys_in_order(&h.base), keys_in_order(&a.base));
    EXPECT_EQ(+h.base.bucket_count, +a.base.bucket_count);
}

// Area with room for a node but not for the first bucket array.
TEST(AreaMap, OutOfRoomLeavesTheMapAsItWas) {
    std::vector<unsigned char> buf(4096);
    void* area = buf.data();
    ASSERT_EQ(brp_malloc_init2(area, buf.size()), 0);
    map_base m{};
    const int32_t v = 5;
    // Node for "k1" with a 4-byte value: 24 + 8 + 4 = 36 bytes.
    ASSERT_EQ(brp_map_set_(&m, "k1", &v, sizeof v, area), 0);
    ASSERT_EQ(+m.bucket_count, 1u);
    // Leave exactly one 36-byte hole: the next node fits, the 16-byte array does not.
    const uint64_t free_now = brp_get_free(area);
    ASSERT_GT(free_now, 36u + 2 * 11u);
    ASSERT_NE(brp_malloc(area, free_now - 11 - 36), nullptr);
    ASSERT_EQ(brp_get_free(area), 36u);
    unsigned char* array_before = m.bucket_array;
    EXPECT_EQ(brp_map_set_(&m, "k2", &v, sizeof v, area), -1);
    EXPECT_EQ(+m.bucket_array, array_before);
    EXPECT_EQ(+m.bucket_count, 1u);
    EXPECT_EQ(+m.node_count, 1u);
    EXPECT_EQ(map_get_(&m, "k2"), nullptr);
    ASSERT_NE(map_get_(&m, "k1"), nullptr);
    EXPECT_EQ(int_at(map_get_(&m, "k1")), 5);
    EXPECT_EQ(brp_get_free(area), 36u);  // the new node went back
    // The area is full: even a node cannot be made.
    ASSERT_NE(brp_malloc(area, 36), nullptr);
    EXPECT_EQ(brp_map_set_(&m, "k3", &v, sizeof v, area), -1);
    EXPECT_EQ(+m.node_count, 1u);
}

TEST(AreaMap, FirstInsertionWithoutRoomForTheArray) {
    std::vector<unsigned char> buf(4096);
    void* area = buf.data();
    ASSERT_EQ(brp_malloc_init2(area, buf.size()), 0);
    const uint64_t hole = 36;
    ASSERT_NE(brp_malloc(area, buf.size() - 67 - 11 - hole), nullptr);
    ASSERT_EQ(brp_get_free(area), hole);
    map_base m{};
    const int32_t v = 5;
    EXPECT_EQ(brp_map_set_(&m, "k1", &v, sizeof v, area), -1);
    EXPECT_EQ(+m.bucket_array, nullptr);
    EXPECT_EQ(+m.bucket_count, 0u);
    EXPECT_EQ(+m.node_count, 0u);
    EXPECT_EQ(brp_get_free(area), hole);
}

// ---- A storage map is part of the area's bytes ----

// The same operations as a build pass issues them, on an area whose unused
// bytes hold a pass-specific filler.
void build_pass(std::vector<unsigned char>& buf, unsigned char filler) {
    ASSERT_NO_FATAL_FAILURE(tavo_test::init_dirty_area(buf, 64 * 1024, filler));
    void* area = buf.data();
    ASSERT_EQ(brp_make_pointers_table(area, 1), 0);
    auto* rec = static_cast<map_base*>(brp_calloc(area, 1, 32));
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(brp_set_pointer_to_number(area, 0, rec), 0);
    for (int i = 0; i < 100; ++i) {
        const std::string key = (i % 3 ? "/usr/share/php/lib" : "f") + std::to_string(i);
        const int32_t v = i * 11;
        ASSERT_EQ(brp_map_set_(rec, key.c_str(), &v, sizeof v, area), 0);
    }
    for (int i = 0; i < 100; i += 5) brp_map_remove_(rec, ("f" + std::to_string(i)).c_str(), area);
    const int32_t v = -3;
    ASSERT_EQ(brp_map_set_(rec, "f1", &v, sizeof v, area), 0);
    const char text[] = "a, b";
    ASSERT_EQ(brp_map_set_(rec, "x", text, 1, area), 0);  // value shorter than 8 bytes
    tavo_test::zero_free_chunks(area);
}

TEST(AreaMap, TwoPassesDifferOnlyInAddressWordsAndReadInPlaceWhenMoved) {
    std::vector<unsigned char> a, b;
    build_pass(a, 0x5A);
    build_pass(b, 0xC3);
    if (HasFatalFailure()) return;
    const std::size_t size = a.size();

    // Every difference must be an 8-byte word holding an address inside the
    // area, shifted by exactly the distance between the areas.
    auto* map_a = static_cast<map_base*>(brp_get_pointer_with_number(a.data(), 0));
    const std::vector<std::string> keys = keys_in_order(map_a);
    ASSERT_EQ(keys.size(), 95u);  // 100 set, 7 removed, "f1" and "x" added
    const std::vector<std::size_t> address_words = tavo_test::address_words(a, b);
    if (HasFailure()) return;
    EXPECT_GT(address_words.size(), 100u);

    // Move pass A to a new address, relocate its address words, wipe the
    // original, and read the moved map in place.
    std::vector<unsigned char> moved(a);
    tavo_test::relocate(moved, a.data(), address_words);
    std::memset(a.data(), 0, size);

    auto* m = static_cast<const map_base*>(brp_get_pointer_with_number(moved.data(), 0));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(keys_in_order(m), keys);
    for (int i = 0; i < 100; ++i) {
        const std::string key = (i % 3 ? "/usr/share/php/lib" : "f") + std::to_string(i);
        SCOPED_TRACE(key);
        const void* v = map_get_(m, key.c_str());
        if (i % 3 == 0 && i % 5 == 0) {
            EXPECT_EQ(v, nullptr);
            continue;
        }
        ASSERT_NE(v, nullptr);
        EXPECT_GE(static_cast<const unsigned char*>(v), moved.data());
        EXPECT_LT(static_cast<const unsigned char*>(v), moved.data() + size);
        EXPECT_EQ(int_at(v), i * 11);
    }
    EXPECT_EQ(int_at(map_get_(m, "f1")), -3);
    EXPECT_EQ(*static_cast<const char*>(map_get_(m, "x")), 'a');
}

}  // namespace
