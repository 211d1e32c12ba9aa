// Helpers shared by the tests of the rule-source section readers: a storage
// area in a heap buffer, typed map records inside it, the maps read back as
// standard containers. Two build passes are compared with
// tavo_test::address_words (area_builds.h).
//
//   storage_test::Area a;
//   brp_map* m = storage_test::area_map(a);
//   make_groups(path, m, a.get(), 0);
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
#include "records_test_util.h"
#include "region_allocator.h"

namespace storage_test {

// A zeroed, initialised storage area in a heap buffer.
using Area = records_test::area_buffer;

// A typed map record allocated zeroed inside the area, as the root record
// embeds them.
inline brp_map* area_map(Area& a) {
    auto* m = static_cast<brp_map*>(brp_calloc(a.get(), 1, sizeof(brp_map)));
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

}  // namespace storage_test
