// Helpers shared by the tests of the rule-source section readers: a storage
// area in a heap buffer, typed map records inside it, the maps read back as
// standard containers, and the comparison of two build passes.
//
//   storage_test::Area a;
//   brp_map* m = storage_test::area_map(a);
//   make_groups(path, m, a.p(), 0);
//   EXPECT_EQ(storage_test::string_map(m), (std::map<std::string, std::string>{{"F", "Files"}}));
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "byte_io.h"
#include "map.h"
#include "region_allocator.h"

namespace storage_test {

// A zeroed, initialised storage area in a heap buffer.
struct Area {
    explicit Area(std::size_t size = 1 << 20) : bytes(size, 0) {
        EXPECT_EQ(brp_malloc_init2(bytes.data(), size), 0);
    }
    void* p() { return bytes.data(); }
    std::vector<unsigned char> bytes;
};

// A typed map record allocated zeroed inside the area, as the root record
// embeds them.
inline brp_map* area_map(Area& a) {
    auto* m = static_cast<brp_map*>(brp_calloc(a.p(), 1, sizeof(brp_map)));
    EXPECT_NE(m, nullptr);
    return m;
}

// The map's keys with their NUL-terminated values.
inline std::map<std::string, std::string> string_map(const brp_map* m) {
    std::map<std::string, std::string> out;
    map_iter it = map_iter_();
    while (const char* k = map_next_(&m->base, &it)) out[k] = static_cast<const char*>(map_value_(&it));
    return out;
}

// The map's keys with their 4-byte integer values.
inline std::map<std::string, int32_t> int_map(const brp_map* m) {
    std::map<std::string, int32_t> out;
    map_iter it = map_iter_();
    while (const char* k = map_next_(&m->base, &it)) out[k] = tavo::load<int32_t>(map_value_(&it));
    return out;
}

// True when a and b (two areas of the same size) hold the same bytes except
// for address words, which must point to the same offset in their own area.
inline bool same_layout(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    if (a.size() != b.size()) return false;
    const auto base_a = reinterpret_cast<uint64_t>(a.data());
    const auto base_b = reinterpret_cast<uint64_t>(b.data());
    std::size_t i = 0;
    while (i < a.size()) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        bool matched = false;
        for (std::size_t j = i >= 7 ? i - 7 : 0; j <= i && j + 8 <= a.size(); ++j) {
            uint64_t wa = tavo::load<uint64_t>(a.data() + j), wb = tavo::load<uint64_t>(b.data() + j);
            if (wa >= base_a && wa < base_a + a.size() && wb - base_b == wa - base_a) {
                i = j + 8;
                matched = true;
                break;
            }
        }
        if (!matched) {
            ADD_FAILURE() << "areas differ at offset " << i;
            return false;
        }
    }
    return true;
}

}  // namespace storage_test
