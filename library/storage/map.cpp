// Hash maps on the heap and in a storage area. One set of table routines,
// parameterised by where memory comes from; reads are shared and follow only
// the addresses stored in the map.
#include "map.h"

#include <cstdlib>
#include <cstring>

#include "byte_io.h"
#include "region_allocator.h"

namespace {

constexpr std::size_t kHashOff = offsetof(map_node, hash);
constexpr std::size_t kSizeOff = offsetof(map_node, value_size);
constexpr std::size_t kValueOff = offsetof(map_node, value);
constexpr std::size_t kNextOff = offsetof(map_node, next);
constexpr std::size_t kKeyOff = MAP_NODE_HEADER_SIZE;
constexpr std::size_t kLinkSize = 8;
constexpr std::size_t kHashedBytes = 16;

struct heap_memory {
    void* alloc(std::size_t n) const { return std::malloc(n); }
    void* grow(void* p, std::size_t n) const { return std::realloc(p, n); }
    void release(void* p) const { std::free(p); }
};

struct area_memory {
    void* area;
    void* alloc(std::size_t n) const { return brp_malloc(area, n); }
    void* grow(void* p, std::size_t n) const { return brp_realloc(area, p, n); }
    void release(void* p) const { brp_free(area, p); }
};

unsigned char* as_bytes(void* p) { return static_cast<unsigned char*>(p); }

uint32_t node_hash(const unsigned char* node) { return tavo::field<uint32_t>(node, kHashOff); }
unsigned char* node_next(const unsigned char* node) { return as_bytes(tavo::ptr_field(node, kNextOff)); }
void set_node_next(unsigned char* node, const unsigned char* next) { tavo::set_ptr_field(node, kNextOff, next); }
const char* node_key(const unsigned char* node) { return reinterpret_cast<const char*>(node + kKeyOff); }

unsigned char* bucket_link(const map_base* m, uint32_t index) {
    return m->bucket_array + static_cast<std::size_t>(index) * kLinkSize;
}

// Room for the key with its NUL, rounded up to a multiple of 8.
std::size_t key_room(std::size_t key_len) { return (key_len + 1 + 7) & ~static_cast<std::size_t>(7); }

// Pushes node on the front of its bucket's chain; the caller counts it.
void add_node(map_base* m, unsigned char* node) {
    unsigned char* link = bucket_link(m, node_hash(node) & (m->bucket_count - 1));
    set_node_next(node, as_bytes(tavo::load_ptr(link)));
    tavo::store_ptr(link, node);
}

// One allocation holding header, key and value; every byte written.
// A null value gives zeroed value bytes.
template <typename Memory>
unsigned char* new_node(const char* key, const void* value, uint32_t vsize, const Memory& mem) {
    const std::size_t key_len = std::strlen(key);
    const std::size_t room = key_room(key_len);
    unsigned char* node = as_bytes(mem.alloc(kKeyOff + room + vsize));
    if (!node) return nullptr;
    unsigned char* value_bytes = node + kKeyOff + room;
    tavo::set_field<uint32_t>(node, kHashOff, map_hash(key));
    tavo::set_field<uint32_t>(node, kSizeOff, vsize);
    tavo::set_ptr_field(node, kValueOff, value_bytes);
    tavo::set_ptr_field(node, kNextOff, nullptr);
    std::memcpy(node + kKeyOff, key, key_len);
    std::memset(node + kKeyOff + key_len, 0, room - key_len);
    if (value)
        std::memcpy(value_bytes, value, vsize);
    else
        std::memset(value_bytes, 0, vsize);
    return node;
}

// Rebuilds the chains over nbuckets buckets. On a failed reallocation the old
// array and count stay and the nodes go back into it; -1 then, else 0.
template <typename Memory>
int resize(map_base* m, uint32_t nbuckets, const Memory& mem) {
    unsigned char* nodes = nullptr;
    for (uint32_t i = m->bucket_count; i-- > 0;) {
        unsigned char* node = as_bytes(tavo::load_ptr(bucket_link(m, i)));
        while (node) {
            unsigned char* next = node_next(node);
            set_node_next(node, nodes);
            nodes = node;
            node = next;
        }
    }
    void* grown = mem.grow(m->bucket_array, static_cast<std::size_t>(nbuckets) * kLinkSize);
    if (grown) {
        m->bucket_array = as_bytes(grown);
        m->bucket_count = nbuckets;
    }
    if (m->bucket_array) {
        std::memset(m->bucket_array, 0, static_cast<std::size_t>(m->bucket_count) * kLinkSize);
        while (nodes) {
            unsigned char* next = node_next(nodes);
            add_node(m, nodes);
            nodes = next;
        }
    }
    return grown ? 0 : -1;
}

// Inserts a fresh node, growing the table first when it is full.
template <typename Memory>
int insert_node(map_base* m, unsigned char* node, const Memory& mem) {
    if (m->node_count >= m->bucket_count) {
        if (m->bucket_count >= 0x80000000u || resize(m, m->bucket_count ? m->bucket_count * 2 : 1, mem) != 0) {
            mem.release(node);
            return -1;
        }
    }
    add_node(m, node);
    m->node_count++;
    return 0;
}

template <typename Memory>
int set_value(map_base* m, const char* key, const void* value, uint32_t vsize, const Memory& mem) {
    if (unsigned char* ref = map_getref(m, key)) {
        unsigned char* node = as_bytes(tavo::load_ptr(ref));
        // The node is not reallocated: a larger value would run past it.
        if (vsize > tavo::field<uint32_t>(node, kSizeOff)) return -1;
        void* value_bytes = tavo::ptr_field(node, kValueOff);
        if (value)
            std::memmove(value_bytes, value, vsize);
        else
            std::memset(value_bytes, 0, vsize);
        return 0;
    }
    unsigned char* node = new_node(key, value, vsize, mem);
    if (!node) return -1;
    return insert_node(m, node, mem);
}

template <typename Memory>
int insert_new(map_base* m, const char* key, const void* value, uint32_t vsize, const Memory& mem) {
    unsigned char* node = new_node(key, value, vsize, mem);
    if (!node) return -1;
    return insert_node(m, node, mem);
}

template <typename Memory>
void remove_key(map_base* m, const char* key, const Memory& mem) {
    unsigned char* ref = map_getref(m, key);
    if (!ref) return;
    unsigned char* node = as_bytes(tavo::load_ptr(ref));
    tavo::store_ptr(ref, node_next(node));
    mem.release(node);
    m->node_count--;
}

template <typename Memory>
void release_all(map_base* m, const Memory& mem) {
    for (uint32_t i = 0; i < m->bucket_count && m->bucket_array; ++i) {
        unsigned char* node = as_bytes(tavo::load_ptr(bucket_link(m, i)));
        while (node) {
            unsigned char* next = node_next(node);
            mem.release(node);
            node = next;
        }
    }
    mem.release(m->bucket_array);
}

}  // namespace

uint32_t map_hash(const char* key) {
    uint32_t h = 5381;
    for (std::size_t i = 0; i < kHashedBytes && key[i] != '\0'; ++i) {
        const auto b = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(key[i])));
        h = (h * 33u) ^ b;
    }
    return h;
}

unsigned char* map_getref(const map_base* m, const char* key) {
    const uint32_t count = m->bucket_count;
    if (count == 0 || !m->bucket_array) return nullptr;
    const uint32_t h = map_hash(key);
    unsigned char* link = bucket_link(m, h & (count - 1));
    for (;;) {
        const unsigned char* node = as_bytes(tavo::load_ptr(link));
        if (!node) return nullptr;
        if (node_hash(node) == h && std::strcmp(node_key(node), key) == 0) return link;
        link = const_cast<unsigned char*>(node) + kNextOff;
    }
}

unsigned char* brp_map_getref(const map_base* m, const char* key, void* /*area*/) { return map_getref(m, key); }

void* map_get_(const map_base* m, const char* key) {
    const unsigned char* ref = map_getref(m, key);
    return ref ? tavo::ptr_field(tavo::load_ptr(ref), kValueOff) : nullptr;
}

int map_set_(map_base* m, const char* key, const void* value, uint32_t vsize) {
    return set_value(m, key, value, vsize, heap_memory{});
}

int map_insert_new_(map_base* m, const char* key, const void* value, uint32_t vsize) {
    return insert_new(m, key, value, vsize, heap_memory{});
}

int map_increment_int_(map_base* m, const char* key, uint32_t vsize) {
    if (unsigned char* ref = map_getref(m, key)) {
        const void* node = tavo::load_ptr(ref);
        if (tavo::field<uint32_t>(node, kSizeOff) < sizeof(int32_t)) return -1;  // no room for the counter
        void* value = tavo::ptr_field(node, kValueOff);
        tavo::store<uint32_t>(value, tavo::load<uint32_t>(value) + 1u);
        return 0;
    }
    const uint32_t size = vsize < sizeof(int32_t) ? static_cast<uint32_t>(sizeof(int32_t)) : vsize;
    unsigned char* node = new_node(key, nullptr, size, heap_memory{});
    if (!node) return -1;
    tavo::store<int32_t>(tavo::ptr_field(node, kValueOff), 1);
    return insert_node(m, node, heap_memory{});
}

void map_remove_(map_base* m, const char* key) { remove_key(m, key, heap_memory{}); }

map_iter map_iter_() { return map_iter{0xFFFFFFFFu, nullptr}; }

const char* map_next_(const map_base* m, map_iter* iter) {
    if (iter->node) iter->node = node_next(iter->node);
    while (!iter->node) {
        // From 0xFFFFFFFF the index wraps to 0; past the last bucket it stays put.
        const uint32_t next = iter->bucket_index + 1u;
        if (next >= m->bucket_count || !m->bucket_array) {
            iter->bucket_index = m->bucket_count;
            return nullptr;
        }
        iter->bucket_index = next;
        iter->node = as_bytes(tavo::load_ptr(bucket_link(m, next)));
    }
    return node_key(iter->node);
}

void* map_value_(const map_iter* iter) { return iter->node ? tavo::ptr_field(iter->node, kValueOff) : nullptr; }

void map_deinit_(map_base* m) {
    release_all(m, heap_memory{});
    std::memset(m, 0, sizeof *m);
}

void* brp_map_get_(const map_base* m, const char* key, void* /*area*/) { return map_get_(m, key); }

int brp_map_set_(map_base* m, const char* key, const void* value, uint32_t vsize, void* area) {
    return set_value(m, key, value, vsize, area_memory{area});
}

int brp_map_insert_new_(map_base* m, const char* key, const void* value, uint32_t vsize, void* area) {
    return insert_new(m, key, value, vsize, area_memory{area});
}

void brp_map_remove_(map_base* m, const char* key, void* area) { remove_key(m, key, area_memory{area}); }

map_iter brp_map_iter_(void* /*area*/) { return map_iter_(); }

const char* brp_map_next_(const map_base* m, map_iter* iter, void* /*area*/) { return map_next_(m, iter); }

void brp_map_deinit_(map_base* m, void* area) { release_all(m, area_memory{area}); }
