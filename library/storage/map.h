// String-keyed hash maps with one layout for the heap (`map_*`) and for a
// storage area (`brp_map_*`).
//
// A map built in a storage area travels with the area into the rules file and
// the mapped dump, so the records below are part of those formats. The read
// operations (map_get_, map_iter_, map_next_, map_value_) work unchanged on a
// map inside a loaded or mapped area: they follow only the addresses stored in
// the map and never write to it. Little-endian, unaligned, 8-byte addresses.
//
// Map base (map_base), 16 bytes:
//   off  width  field         meaning
//   0    8      bucket_array  array of bucket_count node addresses (chain heads), or null
//   8    4      bucket_count  0 or a power of two
//   12   4      node_count    number of nodes
//
// Typed map record (map, also named brp_map), 32 bytes; all zero = empty map:
//   0    16     base          map_base
//   16   8      last_value    value address returned by the last lookup through
//                             the record (map_get / brp_map_get), or null
//   24   8      pending_value scratch value the caller passes by address to
//                             map_set_ / brp_map_set_
//
// Node (map_node), one allocation of 24 + K + V bytes, K = strlen(key) + 1
// rounded up to a multiple of 8, V = value size:
//   0    4      hash          map_hash of the key
//   4    4      value_size    V as given at insertion (never read by lookups)
//   8    8      value         address of the value bytes, always node + 24 + K
//   16   8      next          next node of the same bucket, or null
//   24   K      key           NUL-terminated, zero bytes up to K
//   24+K V      value bytes
//
// Every byte of a node and of a bucket array is written, so two build passes
// that issue the same operations lay out identical bytes (apart from the
// address words, which differ by the areas' distance).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "tavo_storage.h"

#pragma pack(push, 1)
struct map_base {
    unsigned char* bucket_array;
    uint32_t bucket_count;
    uint32_t node_count;
};

struct map {
    map_base base;
    unsigned char* last_value;
    unsigned char pending_value[8];
};

struct map_node {
    uint32_t hash;
    uint32_t value_size;
    unsigned char* value;
    unsigned char* next;
};
#pragma pack(pop)

// A storage map is the same record; the name says where its nodes live.
using brp_map = map;

// Iterator: bucket index (starts at 0xFFFFFFFF) and current node (starts null).
struct map_iter {
    uint32_t bucket_index;
    unsigned char* node;
};

static_assert(sizeof(map_base) == 16);
static_assert(offsetof(map_base, bucket_array) == 0);
static_assert(offsetof(map_base, bucket_count) == 8);
static_assert(offsetof(map_base, node_count) == 12);
static_assert(sizeof(map) == 32);
static_assert(offsetof(map, base) == 0);
static_assert(offsetof(map, last_value) == 16);
static_assert(offsetof(map, pending_value) == 24);
static_assert(sizeof(map_node) == 24);
static_assert(offsetof(map_node, hash) == 0);
static_assert(offsetof(map_node, value_size) == 4);
static_assert(offsetof(map_node, value) == 8);
static_assert(offsetof(map_node, next) == 16);
static_assert(sizeof(map_iter) == 16);
static_assert(offsetof(map_iter, bucket_index) == 0);
static_assert(offsetof(map_iter, node) == 8);

// The host's struct tavo_map is this record's 32 bytes, unaligned as well.
static_assert(sizeof(tavo_map) == sizeof(map) && alignof(tavo_map) == alignof(map));

// The map record a host passes as struct tavo_map (null stays null).
inline map* tavo_map_record(tavo_map* m) { return reinterpret_cast<map*>(m); }

inline constexpr std::size_t MAP_NODE_HEADER_SIZE = sizeof(map_node);  // 24
inline constexpr std::size_t MAP_RECORD_SIZE = sizeof(map);            // 32

// h = 5381; for each of at most the first 16 bytes b (taken as signed 8-bit,
// widened): h = h * 33 ^ b, unsigned 32-bit arithmetic.
uint32_t map_hash(const char* key);

// Address of the link word (a bucket entry or a node's next field) that
// points at the key's node, or null when the key is absent. The word is
// unaligned: read it with tavo::load_ptr. Allocates nothing.
unsigned char* map_getref(const map_base* m, const char* key);
unsigned char* brp_map_getref(const map_base* m, const char* key, void* area);

// ---- Heap map: buckets and nodes from malloc/realloc/free. ----

// Address of the key's value bytes, or null. Allocates nothing, writes nothing;
// also valid on a storage map.
void* map_get_(const map_base* m, const char* key);
// Stores a copy of vsize bytes at value under key. A present key has its value
// overwritten in place (vsize must not exceed its size at insertion; a larger
// one returns -1 and changes nothing). 0, or -1 when memory runs out; on
// failure the map is as it was.
int map_set_(map_base* m, const char* key, const void* value, uint32_t vsize);
// map_set_ for a key the caller knows to be absent (a full-key index said
// so, or the keys come from another map): the same node at the same place,
// without walking the key's chain first. 0, or -1 when memory runs out.
int map_insert_new_(map_base* m, const char* key, const void* value, uint32_t vsize);
// Adds 1 to the 32-bit integer under key, or inserts key with the value 1.
// vsize is the value size of a new node (at least 4 bytes are used).
int map_increment_int_(map_base* m, const char* key, uint32_t vsize);
void map_remove_(map_base* m, const char* key);
map_iter map_iter_();
// Next key in bucket order, then chain order; null at the end. Changing the
// map while iterating is not supported. Also valid on a storage map.
const char* map_next_(const map_base* m, map_iter* iter);
// Value address of the iterator's current node, or null.
void* map_value_(const map_iter* iter);
// Releases every node and the bucket array and zeroes the base.
void map_deinit_(map_base* m);

// ---- Storage map: nodes from brp_malloc, bucket arrays by brp_realloc. ----

void* brp_map_get_(const map_base* m, const char* key, void* area);
int brp_map_set_(map_base* m, const char* key, const void* value, uint32_t vsize, void* area);
int brp_map_insert_new_(map_base* m, const char* key, const void* value, uint32_t vsize, void* area);
void brp_map_remove_(map_base* m, const char* key, void* area);
map_iter brp_map_iter_(void* area);
const char* brp_map_next_(const map_base* m, map_iter* iter, void* area);
// Releases every node and the bucket array with brp_free and leaves the base
// as it was: zero the record before using it again.
void brp_map_deinit_(map_base* m, void* area);

// ---- Helpers over the 32-byte typed record (build time; they write to it). ----

// Looks the key up and keeps the result in last_value.
inline void* map_get(map* m, const char* key) {
    void* v = map_get_(&m->base, key);
    m->last_value = static_cast<unsigned char*>(v);
    return v;
}

inline void* brp_map_get(map* m, const char* key, void* area) {
    void* v = brp_map_get_(&m->base, key, area);
    m->last_value = static_cast<unsigned char*>(v);
    return v;
}

// Places value in pending_value (zero-padded to 8 bytes), where the
// setters below store sizeof(T) bytes of it from.
template <typename T>
inline const unsigned char* stage_pending_value(map* m, T value) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= 8);
    std::memset(m->pending_value, 0, sizeof m->pending_value);
    std::memcpy(m->pending_value, &value, sizeof value);
    return m->pending_value;
}

// Stores value under key through pending_value.
template <typename T>
inline int map_set(map* m, const char* key, T value) {
    return map_set_(&m->base, key, stage_pending_value(m, value), sizeof(T));
}

template <typename T>
inline int brp_map_set(map* m, const char* key, T value, void* area) {
    return brp_map_set_(&m->base, key, stage_pending_value(m, value), sizeof(T), area);
}

// The same for a key known to be absent (map_insert_new_).
template <typename T>
inline int map_insert_new(map* m, const char* key, T value) {
    return map_insert_new_(&m->base, key, stage_pending_value(m, value), sizeof(T));
}

template <typename T>
inline int brp_map_insert_new(map* m, const char* key, T value, void* area) {
    return brp_map_insert_new_(&m->base, key, stage_pending_value(m, value), sizeof(T), area);
}
