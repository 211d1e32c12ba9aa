// A process-local index over the nodes of a map, by a hash of the whole key.
//
// The maps of the formats hash only the first 16 bytes of a key, so script
// paths of one site ("/var/www/html/wp-content/...") share one chain and a
// lookup walks all of them. The maps keep that hash, so every file stays
// readable by every reader of the format; a reader that looks paths up often
// keeps one of these next to the map instead. It gives the same answer as
// map_get_ on the map it was built for, and never writes to the map.
//
//   map_index idx;
//   void* v = idx.get(&m->base, key);   // builds on first use, follows changes
//   idx.clear();                        // when the map is released or refilled
//
// The index follows a map that grows (its node count or bucket array
// changed) by building again; a map released and filled again at the same
// place must be cleared by its owner, who knows it happened. Lookups
// allocate nothing; a build that runs out of memory leaves lookups to
// map_get_.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "map.h"

class map_index {
public:
    // The value address of key in m, as map_get_(m, key) gives it.
    void* get(const map_base* m, const char* key);
    // After a new key was set in m (map_set_, which puts its node at the
    // head of its bucket) while the index was built for m: takes the node
    // in without building again. Otherwise the next get builds.
    void added(const map_base* m, const char* key);
    // Forgets what was indexed.
    void clear();
    // True when the last get used the index (for tests and benchmarks).
    bool built_for(const map_base* m) const { return m == map_ && matches(m); }

private:
    struct slot {
        uint64_t hash;  // 0: empty
        const char* key;
        void* value;
    };
    bool matches(const map_base* m) const;
    bool build(const map_base* m);

    std::vector<slot> slots_;  // a power of two, at most half full
    const map_base* map_ = nullptr;
    // What the map looked like when it was indexed.
    const unsigned char* bucket_array_ = nullptr;
    uint32_t bucket_count_ = 0;
    uint32_t node_count_ = 0;
    bool failed_ = false;  // the last build ran out of memory
};
