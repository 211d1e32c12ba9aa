/*
 * Turns the descriptors of the mapped pattern database into sorted indexes on the heap.
 * pd_build_indexes collects descriptor offsets from the header and the list after it, and
 * index_list sorts each one's exclusion and rule records by a key bit taken from their masks.
 * pd_index_of then finds a descriptor by binary search. The build reads tavo_pd, so that must be
 * set first, and it replaces any earlier indexes.
 */
#include "pattern_db_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "byte_io.h"
#include "pattern_db.h"

pd_indexes tavo_pd_indexes = {nullptr, 0};

namespace {

// Compares len with the space left, since offset + len could wrap: with size 100, offset 96 and
// len 8, only 4 bytes remain and the answer is false.
bool inside(uint64_t offset, uint64_t len) {
    return offset <= tavo_pd.size && len <= tavo_pd.size - offset;
}

uint64_t word_at(uint64_t offset) { return tavo::load<uint64_t>(tavo_pd.base + offset); }

// The key of the N-word mask at offset.
uint32_t key_of(uint64_t mask) {
    const int32_t words = tavo_pd.words;
    // Word 0 is tried last, so a mask with bit 5 of word 0 and bit 1 of word 2 gets key 2 * 64 + 1
    // = 129, not 5.
    for (int32_t w = 1; w < words; ++w)
        if (const uint64_t m = word_at(mask + 8ull * w); m != 0)
            return static_cast<uint32_t>(w) * 64 + static_cast<uint32_t>(__builtin_ctzll(m));
    if (const uint64_t m = word_at(mask); m != 0) return static_cast<uint32_t>(__builtin_ctzll(m));
    return PD_KEY_ALWAYS;
}

void free_list(pd_list_index& list) {
    std::free(list.entries);
    std::free(list.keys);
    list = {nullptr, 0, nullptr};
}

// The list of u64 record offsets from at, ended by 0 (at the mapping's end
// at the latest), indexed; records whose header and mask do not lie inside
// are left out (they never apply). *next is the offset after the list's 0.
bool index_list(uint64_t at, std::size_t header, pd_list_index* list, uint64_t* next) {
    *list = {nullptr, 0, nullptr};
    const uint64_t record_size = header + 8ull * static_cast<uint64_t>(tavo_pd.words);
    uint64_t end = at;
    while (inside(end, 8) && word_at(end) != 0) end += 8;
    *next = end + 8;
    const uint64_t listed = (end - at) / 8;
    if (listed > UINT32_MAX) return false;
    list->keys = static_cast<uint64_t*>(std::calloc(static_cast<std::size_t>(tavo_pd.words), sizeof(uint64_t)));
    // Asks for at least one entry, because malloc(0) may return null and would look like a
    // failure.
    list->entries = static_cast<pd_candidate*>(std::malloc(std::max<uint64_t>(listed, 1) * sizeof(pd_candidate)));
    if (list->keys == nullptr || list->entries == nullptr) {
        free_list(*list);
        return false;
    }
    for (uint64_t i = 0; i < listed; ++i) {
        const uint64_t record = word_at(at + 8 * i);
        if (pd_offset_is_none(record) || !inside(record, record_size)) continue;
        const uint32_t key = key_of(record + header);
        // Notes that the list has this key: 129 sets bit 1 of keys[2].
        if (key != PD_KEY_ALWAYS) list->keys[key / 64] |= 1ull << (key % 64);
        list->entries[list->count++] = {key, static_cast<uint32_t>(i), record};
    }
    // Records with equal keys stay in the order of the stored list.
    std::sort(list->entries, list->entries + list->count, [](const pd_candidate& a, const pd_candidate& b) {
        return a.key != b.key ? a.key < b.key : a.position < b.position;
    });
    return true;
}

}  // namespace

void pd_free_indexes() {
    for (std::size_t i = 0; i < tavo_pd_indexes.count; ++i) {
        free_list(tavo_pd_indexes.items[i].exclusions);
        free_list(tavo_pd_indexes.items[i].rules);
    }
    std::free(tavo_pd_indexes.items);
    tavo_pd_indexes = {nullptr, 0};
}

void pd_build_indexes() {
    pd_free_indexes();
    if (tavo_pd.base == nullptr || !inside(0, PD_HEADER_SIZE)) return;
    const auto h = tavo::load<pd_file_header>(tavo_pd.base);
    // The descriptors: the two of the header, then the list.
    std::size_t listed = 0;
    while (inside(PD_HEADER_SIZE + 8 * listed, 8) && word_at(PD_HEADER_SIZE + 8 * listed) != 0) ++listed;
    uint64_t* offsets = static_cast<uint64_t*>(std::malloc((listed + 2) * sizeof(uint64_t)));
    if (offsets == nullptr) return;
    std::size_t n = 0;
    auto add = [&](uint64_t d) {
        if (!pd_offset_is_none(d) && inside(d, PD_DESCRIPTOR_SIZE)) offsets[n++] = d;
    };
    add(h.request_start);
    add(h.file_open);
    for (std::size_t i = 0; i < listed; ++i) add(word_at(PD_HEADER_SIZE + 8 * i));
    // Sorting brings repeated offsets together for unique and gives the order that pd_index_of's
    // binary search needs.
    std::sort(offsets, offsets + n);
    n = static_cast<std::size_t>(std::unique(offsets, offsets + n) - offsets);
    tavo_pd_indexes.items = static_cast<pd_descriptor_index*>(std::calloc(std::max<std::size_t>(n, 1), sizeof(pd_descriptor_index)));
    if (tavo_pd_indexes.items == nullptr) {
        std::free(offsets);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        // The slot is chosen by count, not i, so a descriptor whose lists fail is overwritten by
        // the next one and the kept entries stay dense and ascending.
        pd_descriptor_index& ix = tavo_pd_indexes.items[tavo_pd_indexes.count];
        ix.descriptor = offsets[i];
        uint64_t rules_at = 0, end = 0;
        // The rule list starts right after the exclusion list's closing 0, at the offset the first
        // call leaves in rules_at.
        if (!index_list(offsets[i] + PD_DESCRIPTOR_SIZE, PD_EXCLUSION_SIZE, &ix.exclusions, &rules_at) ||
            !index_list(rules_at, PD_RULE_SIZE, &ix.rules, &end)) {
            free_list(ix.exclusions);
            free_list(ix.rules);
            continue;
        }
        ++tavo_pd_indexes.count;
    }
    std::free(offsets);
}

// Null when the descriptor has no index; otherwise the result points into the array that
// pd_free_indexes frees.
const pd_descriptor_index* pd_index_of(uint64_t descriptor) {
    const pd_descriptor_index* begin = tavo_pd_indexes.items;
    const pd_descriptor_index* end = begin + tavo_pd_indexes.count;
    const pd_descriptor_index* it = std::lower_bound(
        begin, end, descriptor, [](const pd_descriptor_index& a, uint64_t d) { return a.descriptor < d; });
    return it != end && it->descriptor == descriptor ? it : nullptr;
}
