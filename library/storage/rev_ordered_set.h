// The reverse-ordered set: a sorted array of byte strings ordered by their
// reversed form, so every comparison starts at a key's last byte. It answers
// "is this string in the set" and "does the set hold an ending of this path"
// by binary search, without allocating and without writing to the set, so it
// is read in place inside a mapped storage.
//
// rev_ordered_set, 24 bytes, embedded by value in the records that own a set;
// part of the storage format (little-endian, unaligned):
//   off  width  field     meaning
//   0    8      keys      slot array: capacity slots of 8 bytes, each the
//                         address of one stored key; null if none was allocated
//   8    4      count     keys in use, in slots 0 .. count-1
//   12   4      capacity  number of slots, fixed at initialisation
//   16   8      storage   storage area owning the slot array and the keys, or
//                         null when both are on the heap
//
// A stored key is a NUL-terminated copy of the key with its bytes reversed.
// Keys order by the stored strings compared byte by byte as signed 8-bit
// values, a proper prefix first (so bytes 0x80..0xFF sort before 0x01..0x7F).
// Slots 0 .. count-1 hold distinct keys in strictly ascending order; slots
// from count on are zero. An all-zero record is an empty, full set.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct rev_ordered_set {
    unsigned char* keys;
    uint32_t count;
    uint32_t capacity;
    void* storage;
};
#pragma pack(pop)

static_assert(sizeof(rev_ordered_set) == 24);
static_assert(offsetof(rev_ordered_set, keys) == 0);
static_assert(offsetof(rev_ordered_set, count) == 8);
static_assert(offsetof(rev_ordered_set, capacity) == 12);
static_assert(offsetof(rev_ordered_set, storage) == 16);

// Allocates capacity zeroed slots (brp_malloc in storage, else malloc) and
// sets count 0. When the slots cannot be allocated (or capacity is negative)
// the set is left empty with capacity 0 and keys null: every insertion then
// reports a full set, every lookup reports absent.
void tavo_initialize_rev_ordered_set(rev_ordered_set* set, int32_t capacity, void* storage);
// Releases the stored keys (slot count-1 down to 0, count drops with each),
// then the slot array; keys becomes null and capacity 0. The record stays.
// Keys that a failed copy left above count are released as well.
void tavo_deallocated_rev_ordered_set(rev_ordered_set* set);

// Compare a stored key with a probe given by the address of its last byte and
// its length: -1, 0 or 1. The default form is 0 on equality; the partial form
// is 0 when the probe ends with the stored key.
int tavo_default_rev_compare_keys(const char* stored_key, const char* probe_last, int32_t probe_len);
int tavo_partial_rev_compare_keys(const char* stored_key, const char* probe_last, int32_t probe_len);

// Binary search over slots 0 .. count-1. Returns the matching slot with
// *absent = 0, or the insertion slot with *absent = 1.
uint32_t tavo_rev_ordered_sub_find(const rev_ordered_set* set, const char* probe_last, int32_t probe_len,
                                   int32_t* absent);
uint32_t tavo_rev_ordered_sub_find_partial(const rev_ordered_set* set, const char* probe_last,
                                           int32_t probe_len, int32_t* absent);

// Slot of the key (exact), or -1. The key need not be NUL-terminated.
int32_t tavo_rev_ordered_find(const rev_ordered_set* set, const char* key, uint32_t len);
// Slot of a stored key that the probe ends with, or -1.
int32_t tavo_rev_ordered_find_partial(const rev_ordered_set* set, const char* probe, uint32_t len);

// Slot of the key after inserting it (or of the key already there), or -1
// when the set is full or the key copy cannot be allocated; on -1 the set is
// unchanged. Build-time only: shifts slots.
int32_t tavo_rev_ordered_set_insert(rev_ordered_set* set, const char* key, uint32_t len);

// Initialises dst with src's capacity in storage (or on the heap when null)
// and copies src's stored keys into the same slots, highest slot first.
// 0, or -1 when a copy fails (keys copied so far stay in their slots, but
// dst's count stays 0).
int copy_rev_ordered_set_from_list(rev_ordered_set* dst, const rev_ordered_set* src, void* storage);

