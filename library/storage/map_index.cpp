#include "map_index.h"

#include <cstring>
#include <new>

#include "byte_io.h"

namespace {

// FNV-1a over the whole key; never 0, which marks an empty slot.
uint64_t full_key_hash(const char* key) {
    uint64_t h = 0xcbf29ce484222325ULL;
    for (; *key != '\0'; ++key) {
        h ^= static_cast<unsigned char>(*key);
        h *= 0x100000001b3ULL;
    }
    return h | (h == 0);
}

}  // namespace

bool map_index::matches(const map_base* m) const {
    return m->bucket_array == bucket_array_ && m->bucket_count == bucket_count_ && m->node_count == node_count_;
}

void map_index::clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    map_ = nullptr;
    bucket_array_ = nullptr;
    bucket_count_ = node_count_ = 0;
    failed_ = false;
}

bool map_index::build(const map_base* m) {
    clear();
    map_ = m;
    bucket_array_ = m->bucket_array;
    bucket_count_ = m->bucket_count;
    node_count_ = m->node_count;
    // Room for twice as many keys as there are, so that a growing map is
    // built again only when it has doubled.
    std::size_t capacity = 16;
    while (capacity < 4 * static_cast<std::size_t>(m->node_count)) capacity *= 2;
    try {
        slots_.assign(capacity, slot{0, nullptr, nullptr});
    } catch (const std::bad_alloc&) {
        failed_ = true;
        return false;
    }
    const std::size_t mask = capacity - 1;
    map_iter it = map_iter_();
    std::size_t placed = 0;
    while (const char* key = map_next_(m, &it)) {
        // A stored map may hold more nodes than it counts; such a map is left
        // to map_get_.
        if (++placed > capacity / 2) {
            failed_ = true;
            return false;
        }
        // Only the nodes map_get_ can reach: in the bucket of their key's
        // hash, with that hash recorded, the first of their key in the chain.
        const uint32_t short_hash = map_hash(key);
        if (it.bucket_index != (short_hash & (m->bucket_count - 1)) || tavo::load<uint32_t>(it.node) != short_hash)
            continue;
        const uint64_t h = full_key_hash(key);
        std::size_t i = h & mask;
        bool present = false;
        for (; slots_[i].hash != 0; i = (i + 1) & mask) {
            if (slots_[i].hash == h && std::strcmp(slots_[i].key, key) == 0) {
                present = true;  // map_get_ finds the first in chain order
                break;
            }
        }
        if (!present) slots_[i] = slot{h, key, map_value_(&it)};
    }
    return true;
}

void* map_index::get(const map_base* m, const char* key) {
    if (m != map_ || !matches(m)) build(m);
    if (failed_) return map_get_(m, key);
    const uint64_t h = full_key_hash(key);
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = h & mask; slots_[i].hash != 0; i = (i + 1) & mask)
        if (slots_[i].hash == h && std::strcmp(slots_[i].key, key) == 0) return slots_[i].value;
    return nullptr;
}

void map_index::added(const map_base* m, const char* key) {
    if (m != map_ || failed_) return;
    const bool one_more = m->node_count == node_count_ + 1 && m->bucket_count != 0 && m->bucket_array != nullptr;
    if (!one_more || 2 * (static_cast<std::size_t>(node_count_) + 1) > slots_.size()) {
        map_ = nullptr;  // built again on the next lookup
        return;
    }
    const uint32_t short_hash = map_hash(key);
    const unsigned char* node = static_cast<const unsigned char*>(
        tavo::load_ptr(m->bucket_array + 8 * static_cast<std::size_t>(short_hash & (m->bucket_count - 1))));
    const char* node_key = node ? reinterpret_cast<const char*>(node + MAP_NODE_HEADER_SIZE) : nullptr;
    if (node_key == nullptr || std::strcmp(node_key, key) != 0) {
        map_ = nullptr;
        return;
    }
    const uint64_t h = full_key_hash(key);
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = h & mask;
    for (; slots_[i].hash != 0; i = (i + 1) & mask)
        if (slots_[i].hash == h && std::strcmp(slots_[i].key, key) == 0) break;
    slots_[i] = slot{h, node_key, tavo::load_ptr(node + 8)};
    bucket_array_ = m->bucket_array;
    bucket_count_ = m->bucket_count;
    node_count_ = m->node_count;
}
