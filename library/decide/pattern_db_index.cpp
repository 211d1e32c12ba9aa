#include "pattern_db_index.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "byte_io.h"
#include "pattern_db.h"

pd_indexes tavo_pd_indexes = {nullptr, 0, nullptr, 0};

namespace {

bool inside(uint64_t offset, uint64_t len) {
    return offset <= tavo_pd.size && len <= tavo_pd.size - offset;
}

uint64_t word_at(uint64_t offset) { return tavo::load<uint64_t>(tavo_pd.base + offset); }

// The key of the N-word mask at offset.
uint32_t key_of(uint64_t mask) {
    const int32_t words = tavo_pd.words;
    for (int32_t w = 1; w < words; ++w)
        if (const uint64_t m = word_at(mask + 8ull * w); m != 0)
            return static_cast<uint32_t>(w) * 64 + static_cast<uint32_t>(__builtin_ctzll(m));
    if (const uint64_t m = word_at(mask); m != 0) return static_cast<uint32_t>(__builtin_ctzll(m));
    return PD_KEY_ALWAYS;
}

// The keys of the records met so far, by record offset: descriptors list
// the same records, and a key costs a walk of its mask. Open addressing,
// grown as records are met (up to twice the list entries of the file), so
// that a small file does not pay for touching a large table; without it,
// keys are found again.
struct key_cache {
    struct slot {
        uint64_t record;  // 0: empty
        uint32_t key;
    };
    slot* slots = nullptr;
    uint64_t mask = 0, used = 0, limit = 0;
    explicit key_cache(uint64_t entries) {
        limit = 16384;
        while (limit < 2 * entries && limit < (1ull << 26)) limit *= 2;
        grow(std::min<uint64_t>(limit, 16384));
    }
    ~key_cache() { std::free(slots); }
    key_cache(const key_cache&) = delete;
    key_cache& operator=(const key_cache&) = delete;
    static uint64_t home(uint64_t record, uint64_t mask) { return (record * 0x9e3779b97f4a7c15ull) >> 20 & mask; }
    void grow(uint64_t size) {
        auto* grown = static_cast<slot*>(std::calloc(size, sizeof(slot)));
        if (grown == nullptr) return;  // the table stays as it is
        for (uint64_t i = 0; slots != nullptr && i <= mask; ++i) {
            if (slots[i].record == 0) continue;
            uint64_t j = home(slots[i].record, size - 1);
            while (grown[j].record != 0) j = (j + 1) & (size - 1);
            grown[j] = slots[i];
        }
        std::free(slots);
        slots = grown;
        mask = size - 1;
    }
    uint32_t key(uint64_t record, std::size_t header) {
        if (slots == nullptr) return key_of(record + header);
        if (2 * (used + 1) > mask + 1 && mask + 1 < limit) grow(2 * (mask + 1));
        for (uint64_t i = home(record, mask), probes = 0; probes <= mask; i = (i + 1) & mask, ++probes) {
            if (slots[i].record == record) return slots[i].key;
            if (slots[i].record == 0) {
                if (2 * (used + 1) > mask + 1) return key_of(record + header);  // full enough: not kept
                slots[i] = {record, key_of(record + header)};
                ++used;
                return slots[i].key;
            }
        }
        return key_of(record + header);
    }
};

void free_list(pd_list_index& list) {
    std::free(list.entries);
    std::free(list.keys);
    std::free(list.starts);
    list = {nullptr, 0, nullptr, nullptr};
}

// The list of u64 record offsets from at, ended by 0 (at the mapping's end
// at the latest), indexed; records whose header and mask do not lie inside
// are left out (they never apply). *next is the offset after the list's 0.
bool index_list(uint64_t at, std::size_t header, key_cache& keys, pd_list_index* list, uint64_t* next) {
    *list = {nullptr, 0, nullptr, nullptr};
    const uint64_t record_size = header + 8ull * static_cast<uint64_t>(tavo_pd.words);
    uint64_t end = at;
    while (inside(end, 8) && word_at(end) != 0) end += 8;
    *next = end + 8;
    const uint64_t listed = (end - at) / 8;
    if (listed > UINT32_MAX) return false;
    const std::size_t key_count = static_cast<std::size_t>(tavo_pd.words) * 64 + 1;  // the last: always
    list->keys = static_cast<uint64_t*>(std::calloc(static_cast<std::size_t>(tavo_pd.words), sizeof(uint64_t)));
    list->entries = static_cast<pd_candidate*>(std::malloc(std::max<uint64_t>(listed, 1) * sizeof(pd_candidate)));
    auto* unsorted = static_cast<pd_candidate*>(std::malloc(std::max<uint64_t>(listed, 1) * sizeof(pd_candidate)));
    auto* starts = static_cast<uint32_t*>(std::calloc(key_count + 1, sizeof(uint32_t)));
    list->starts = static_cast<uint32_t*>(std::malloc((key_count + 1) * sizeof(uint32_t)));
    if (list->keys == nullptr || list->entries == nullptr || unsorted == nullptr || starts == nullptr ||
        list->starts == nullptr) {
        std::free(unsorted);
        std::free(starts);
        free_list(*list);
        return false;
    }
    uint32_t count = 0;
    for (uint64_t i = 0; i < listed; ++i) {
        const uint64_t record = word_at(at + 8 * i);
        if (pd_offset_is_none(record) || !inside(record, record_size)) continue;
        const uint32_t key = keys.key(record, header);
        if (key != PD_KEY_ALWAYS) list->keys[key / 64] |= 1ull << (key % 64);
        unsorted[count++] = {key, static_cast<uint32_t>(i), record};
        ++starts[(key == PD_KEY_ALWAYS ? key_count - 1 : key) + 1];
    }
    // By key, in list order within a key: a counting sort.
    for (std::size_t k = 1; k <= key_count; ++k) starts[k] += starts[k - 1];
    std::memcpy(list->starts, starts, (key_count + 1) * sizeof(uint32_t));
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t key = unsorted[i].key;
        list->entries[starts[key == PD_KEY_ALWAYS ? key_count - 1 : key]++] = unsorted[i];
    }
    list->count = count;
    std::free(unsorted);
    std::free(starts);
    return true;
}

}  // namespace

void pd_free_indexes() {
    for (std::size_t i = 0; i < tavo_pd_indexes.list_count; ++i) free_list(tavo_pd_indexes.lists[i]);
    std::free(tavo_pd_indexes.lists);
    std::free(tavo_pd_indexes.items);
    tavo_pd_indexes = {nullptr, 0, nullptr, 0};
}

namespace {

// The end of the 0-ended list of u64 words from at: the offset of its 0, or
// the mapping's end.
uint64_t list_end(uint64_t at) {
    while (inside(at, 8) && word_at(at) != 0) at += 8;
    return at;
}

// The list index of the words [at, end) of a list of records with header
// bytes before their mask: one already made for the same words, or a new
// one. Null when it cannot be had.
struct list_maker {
    key_cache& keys;
    struct made {
        std::size_t hash;
        uint64_t at, end;
        std::size_t list;
    };
    made* known;
    std::size_t known_count = 0;

    const pd_list_index* list(uint64_t at, uint64_t end, std::size_t header) {
        const std::string_view words(reinterpret_cast<const char*>(tavo_pd.base + at), end - at);
        const std::size_t hash = std::hash<std::string_view>{}(words) ^ header;
        for (std::size_t i = 0; i < known_count; ++i)
            if (known[i].hash == hash && known[i].end - known[i].at == end - at &&
                std::memcmp(tavo_pd.base + known[i].at, words.data(), words.size()) == 0)
                return &tavo_pd_indexes.lists[known[i].list];
        pd_list_index& made_list = tavo_pd_indexes.lists[tavo_pd_indexes.list_count];
        uint64_t next = 0;
        if (!index_list(at, header, keys, &made_list, &next)) return nullptr;
        known[known_count++] = {hash, at, end, tavo_pd_indexes.list_count};
        return &tavo_pd_indexes.lists[tavo_pd_indexes.list_count++];
    }
};

}  // namespace

void pd_build_indexes() {
    pd_free_indexes();
    if (tavo_pd.base == nullptr || !inside(0, PD_HEADER_SIZE)) return;
    const auto h = tavo::load<pd_file_header>(tavo_pd.base);
    // The descriptors: the two of the header, then the list.
    const std::size_t listed = static_cast<std::size_t>((list_end(PD_HEADER_SIZE) - PD_HEADER_SIZE) / 8);
    uint64_t* offsets = static_cast<uint64_t*>(std::malloc((listed + 2) * sizeof(uint64_t)));
    if (offsets == nullptr) return;
    std::size_t n = 0;
    auto add = [&](uint64_t d) {
        if (!pd_offset_is_none(d) && inside(d, PD_DESCRIPTOR_SIZE)) offsets[n++] = d;
    };
    add(h.request_start);
    add(h.file_open);
    for (std::size_t i = 0; i < listed; ++i) add(word_at(PD_HEADER_SIZE + 8 * i));
    std::sort(offsets, offsets + n);
    n = static_cast<std::size_t>(std::unique(offsets, offsets + n) - offsets);
    // Every list entry of the file at most, for the cache of keys.
    uint64_t entries = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const uint64_t exclusions_end = list_end(offsets[i] + PD_DESCRIPTOR_SIZE);
        entries += (exclusions_end - offsets[i] - PD_DESCRIPTOR_SIZE) / 8;
        entries += (list_end(exclusions_end + 8) - exclusions_end - 8) / 8;
    }
    // No more records than the file holds.
    const uint64_t smallest_record = PD_EXCLUSION_SIZE + 8ull * static_cast<uint64_t>(tavo_pd.words);
    key_cache keys(std::min(entries, tavo_pd.size / smallest_record));
    const std::size_t slots = std::max<std::size_t>(2 * n, 1);
    tavo_pd_indexes.items = static_cast<pd_descriptor_index*>(std::calloc(slots / 2, sizeof(pd_descriptor_index)));
    tavo_pd_indexes.lists = static_cast<pd_list_index*>(std::calloc(slots, sizeof(pd_list_index)));
    list_maker maker{keys, static_cast<list_maker::made*>(std::malloc(slots * sizeof(list_maker::made)))};
    if (tavo_pd_indexes.items == nullptr || tavo_pd_indexes.lists == nullptr || maker.known == nullptr) {
        std::free(maker.known);
        std::free(offsets);
        pd_free_indexes();
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        pd_descriptor_index& ix = tavo_pd_indexes.items[tavo_pd_indexes.count];
        ix.descriptor = offsets[i];
        const uint64_t exclusions_at = offsets[i] + PD_DESCRIPTOR_SIZE;
        const uint64_t exclusions_end = list_end(exclusions_at);
        ix.exclusions = maker.list(exclusions_at, exclusions_end, PD_EXCLUSION_SIZE);
        ix.rules = ix.exclusions != nullptr ? maker.list(exclusions_end + 8, list_end(exclusions_end + 8), PD_RULE_SIZE)
                                            : nullptr;
        if (ix.rules != nullptr) ++tavo_pd_indexes.count;
    }
    std::free(maker.known);
    std::free(offsets);
}

const pd_descriptor_index* pd_index_of(uint64_t descriptor) {
    const pd_descriptor_index* begin = tavo_pd_indexes.items;
    const pd_descriptor_index* end = begin + tavo_pd_indexes.count;
    const pd_descriptor_index* it = std::lower_bound(
        begin, end, descriptor, [](const pd_descriptor_index& a, uint64_t d) { return a.descriptor < d; });
    return it != end && it->descriptor == descriptor ? it : nullptr;
}
