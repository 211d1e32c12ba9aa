// The process-local index of the pattern database's rule and exclusion
// lists, built at attach: a check tries only the records that one of its set
// bits can lead to, not every record of a descriptor's lists.
//
// Every record is filed under one bit of its mask, its key: the lowest bit
// from 64 up (the writer numbers the bits least often set first), else the
// lowest bit of word 0, else none (filed as always tried). A record whose key
// is not set cannot have its whole mask contained, so it is passed over; the
// records that one of the set keys leads to are tried in list order, as the
// lists are walked. Neighbours: pattern_db.cpp (the attach and the checks).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

// One record of a list: its key, its place in the list, its offset.
struct pd_candidate {
    uint32_t key;
    uint32_t position;
    uint64_t record;
};

inline constexpr uint32_t PD_KEY_ALWAYS = ~0u;

// One list of a descriptor, its records sorted by key, then place.
struct pd_list_index {
    pd_candidate* entries;  // malloc
    uint32_t count;
    uint64_t* keys;         // N words: the bits some record has as its key (malloc)
    uint32_t* starts;       // N * 64 + 2 entries (malloc): the entries of key k are
                            // [starts[k], starts[k + 1]); key N * 64 stands for always
};

struct pd_descriptor_index {
    uint64_t descriptor;  // its offset
    const pd_list_index* exclusions;
    const pd_list_index* rules;
};

// The indexes of every descriptor of the mapped file, sorted by descriptor;
// descriptors whose lists hold the same words share one list index.
struct pd_indexes {
    pd_descriptor_index* items;  // malloc
    std::size_t count;
    pd_list_index* lists;        // malloc, the list indexes the items point to
    std::size_t list_count;
};
extern pd_indexes tavo_pd_indexes;

// Builds the indexes of the mapped file (tavo_pd); a descriptor whose index
// cannot be had is left out, and its lists are walked. Frees any earlier.
void pd_build_indexes();
void pd_free_indexes();

// The index of the descriptor at offset, or null.
const pd_descriptor_index* pd_index_of(uint64_t descriptor);

// The candidates of bits in one list, in list order, visited until visit
// returns true. False when more keys are set than a check keeps track of:
// the caller then walks the list.
inline constexpr std::size_t PD_MAX_CURSORS = 256;

template <typename Visit>
bool pd_each_candidate(const pd_list_index& list, const uint64_t* bits, int32_t words, Visit visit) {
    struct cursor {
        uint32_t at, end;
    };
    cursor cursors[PD_MAX_CURSORS];
    std::size_t n = 0;
    const uint32_t always = static_cast<uint32_t>(words) * 64;
    auto add_range = [&](uint32_t key) {
        const uint32_t k = key == PD_KEY_ALWAYS ? always : key;
        const uint32_t lo = list.starts[k], end = list.starts[k + 1];
        if (end == lo) return true;
        if (n == PD_MAX_CURSORS) return false;
        cursors[n++] = {lo, end};
        return true;
    };
    for (int32_t w = 0; w < words; ++w) {
        for (uint64_t m = bits[w] & list.keys[w]; m != 0; m &= m - 1)
            if (!add_range(static_cast<uint32_t>(w) * 64 + static_cast<uint32_t>(__builtin_ctzll(m)))) return false;
    }
    if (!add_range(PD_KEY_ALWAYS)) return false;
    // The ranges merged in list order: a heap of cursors, the one at the
    // earliest position on top.
    auto later = [&](const cursor& a, const cursor& b) {
        return list.entries[a.at].position > list.entries[b.at].position;
    };
    std::make_heap(cursors, cursors + n, later);
    while (n > 0) {
        if (visit(list.entries[cursors[0].at].record)) return true;
        std::pop_heap(cursors, cursors + n, later);
        if (++cursors[n - 1].at < cursors[n - 1].end) std::push_heap(cursors, cursors + n, later);
        else --n;
    }
    return true;
}
