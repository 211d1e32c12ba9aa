// The full-key index next to a map: the answer of map_get_ for every key,
// as the map grows, after it is refilled, and on a map whose nodes
// map_get_ cannot reach.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "byte_io.h"
#include "map.h"
#include "map_index.h"

namespace {

// Paths that share the first 16 bytes the map hashes.
std::vector<std::string> site_paths(int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i < to; ++i) out.push_back("/var/www/html/wp-content/plugins/p" + std::to_string(i) + ".php");
    return out;
}

void expect_same_answers(map_index& idx, const map& m, const std::vector<std::string>& probes) {
    for (const auto& p : probes) {
        SCOPED_TRACE(p);
        ASSERT_EQ(idx.get(&m.base, p.c_str()), map_get_(&m.base, p.c_str()));
    }
}

struct MapIndex : testing::Test {
    map m{};
    void TearDown() override { map_deinit_(&m.base); }
    void fill(const std::vector<std::string>& keys, map_index* told = nullptr) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            ASSERT_EQ(map_insert_new<int32_t>(&m, keys[i].c_str(), static_cast<int32_t>(i)), 0);
            if (told) told->added(&m.base, keys[i].c_str());
        }
    }
};

TEST_F(MapIndex, AnswersAsTheMapDoesWhileItGrows) {
    std::vector<std::string> probes = site_paths(0, 600);
    for (auto& p : site_paths(0, 50)) probes.push_back(p + "x");  // absent, same prefix
    probes.push_back("");

    map_index idx;
    expect_same_answers(idx, m, probes);  // an empty map
    fill(site_paths(0, 100));
    expect_same_answers(idx, m, probes);  // built on first use
    EXPECT_TRUE(idx.built_for(&m.base));

    // Told of each new key, and past the room it was built with.
    fill(site_paths(100, 400), &idx);
    expect_same_answers(idx, m, probes);
    // Not told: the changed map is indexed again.
    fill(site_paths(400, 600));
    expect_same_answers(idx, m, probes);

    // An overwritten value is seen through the index at once.
    ASSERT_EQ(map_set<int32_t>(&m, probes[7].c_str(), -5), 0);
    EXPECT_EQ(tavo::load<int32_t>(idx.get(&m.base, probes[7].c_str())), -5);
}

TEST_F(MapIndex, ClearedWhenTheMapIsRefilled) {
    map_index idx;
    fill(site_paths(0, 1));
    const std::string first = site_paths(0, 1)[0];
    EXPECT_NE(idx.get(&m.base, first.c_str()), nullptr);
    map_deinit_(&m.base);
    idx.clear();
    fill(site_paths(5, 6));
    expect_same_answers(idx, m, {first, site_paths(5, 6)[0]});
}

// A node in a bucket its hash does not lead to, or with a wrong recorded
// hash, is not found by map_get_, nor through the index.
TEST_F(MapIndex, NodesTheMapCannotReachAreNotFound) {
    fill(site_paths(0, 8));
    const std::vector<std::string> keys = site_paths(0, 8);
    auto* node = static_cast<unsigned char*>(tavo::load_ptr(map_getref(&m.base, keys[3].c_str())));
    tavo::store<uint32_t>(node, tavo::load<uint32_t>(node) ^ 1u);
    map_index idx;
    expect_same_answers(idx, m, keys);
    EXPECT_EQ(idx.get(&m.base, keys[3].c_str()), nullptr);
}

}  // namespace
