// The reverse-ordered set: binary search over reversed keys, insertion for
// the build, copies between heap and storage area.
#include "rev_ordered_set.h"

#include <cstdlib>
#include <cstring>

#include "byte_io.h"
#include "region_allocator.h"

namespace {

constexpr std::size_t kSlotSize = 8;
constexpr uint32_t kMaxLen = 0x7FFFFFFFu;

unsigned char* slot(const rev_ordered_set* set, uint32_t index) {
    return set->keys + static_cast<std::size_t>(index) * kSlotSize;
}

const char* slot_key(const rev_ordered_set* set, uint32_t index) {
    return static_cast<const char*>(tavo::load_ptr(slot(set, index)));
}

void* allocate(void* storage, std::size_t n) { return storage ? brp_malloc(storage, n) : std::malloc(n); }

void release(void* storage, void* p) {
    if (storage)
        brp_free(storage, p);
    else
        std::free(p);
}

// Walks the stored key forward and the probe backward from its last byte.
// Returns the stored key's order against the probe over their common part;
// *stored_left / *probe_left tell whether either has bytes beyond it.
int compare_common(const char* stored_key, const char* probe_last, int32_t probe_len, bool* stored_left,
                   bool* probe_left) {
    const auto* s = reinterpret_cast<const signed char*>(stored_key);
    const auto* p = reinterpret_cast<const signed char*>(probe_last);
    int32_t i = 0;
    for (; s[i] != 0 && i < probe_len; ++i) {
        const signed char pb = p[-static_cast<std::ptrdiff_t>(i)];
        if (s[i] < pb) return -1;
        if (s[i] > pb) return 1;
    }
    *stored_left = s[i] != 0;
    *probe_left = i < probe_len;
    return 0;
}

using compare_fn = int (*)(const char*, const char*, int32_t);

uint32_t search(const rev_ordered_set* set, const char* probe_last, int32_t probe_len, int32_t* absent,
                compare_fn compare) {
    uint32_t lo = 0;
    uint32_t hi = set->count;
    while (lo < hi) {
        const auto mid = static_cast<uint32_t>((static_cast<uint64_t>(lo) + hi) >> 1);
        const int c = compare(slot_key(set, mid), probe_last, probe_len);
        if (c == 0) {
            if (absent) *absent = 0;
            return mid;
        }
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (absent) *absent = 1;
    return lo;
}

// Address of the last byte, formed only when there is one.
const char* last_byte(const char* key, uint32_t len) { return len ? key + (len - 1) : key; }

}  // namespace

void tavo_initialize_rev_ordered_set(rev_ordered_set* set, int32_t capacity, void* storage) {
    set->count = 0;
    set->capacity = 0;
    set->storage = storage;
    set->keys = nullptr;
    if (capacity < 0) return;
    const std::size_t bytes = static_cast<std::size_t>(capacity) * kSlotSize;
    auto* keys = static_cast<unsigned char*>(allocate(storage, bytes));
    if (!keys) return;
    std::memset(keys, 0, bytes);
    set->keys = keys;
    set->capacity = static_cast<uint32_t>(capacity);
}

void tavo_deallocated_rev_ordered_set(rev_ordered_set* set) {
    if (!set) return;
    void* storage = set->storage;
    if (set->keys) {
        // Slots above count are zero, except for the keys a failed copy
        // left there: release those too.
        for (uint32_t i = set->capacity; i-- > set->count;) {
            if (void* stray = tavo::load_ptr(slot(set, i))) {
                release(storage, stray);
                tavo::store_ptr(slot(set, i), nullptr);
            }
        }
        while (set->count > 0) {
            release(storage, const_cast<char*>(slot_key(set, set->count - 1)));
            tavo::store_ptr(slot(set, set->count - 1), nullptr);
            set->count--;
        }
        release(storage, set->keys);
    }
    set->count = 0;
    set->keys = nullptr;
    set->capacity = 0;
}

int tavo_default_rev_compare_keys(const char* stored_key, const char* probe_last, int32_t probe_len) {
    bool stored_left = false;
    bool probe_left = false;
    if (int c = compare_common(stored_key, probe_last, probe_len, &stored_left, &probe_left)) return c;
    if (stored_left) return 1;
    if (probe_left) return -1;
    return 0;
}

int tavo_partial_rev_compare_keys(const char* stored_key, const char* probe_last, int32_t probe_len) {
    bool stored_left = false;
    bool probe_left = false;
    if (int c = compare_common(stored_key, probe_last, probe_len, &stored_left, &probe_left)) return c;
    return stored_left ? 1 : 0;
}

uint32_t tavo_rev_ordered_sub_find(const rev_ordered_set* set, const char* probe_last, int32_t probe_len,
                                   int32_t* absent) {
    return search(set, probe_last, probe_len, absent, tavo_default_rev_compare_keys);
}

uint32_t tavo_rev_ordered_sub_find_partial(const rev_ordered_set* set, const char* probe_last,
                                           int32_t probe_len, int32_t* absent) {
    return search(set, probe_last, probe_len, absent, tavo_partial_rev_compare_keys);
}

int32_t tavo_rev_ordered_find(const rev_ordered_set* set, const char* key, uint32_t len) {
    if (!set || len > kMaxLen) return -1;
    int32_t absent = 1;
    const uint32_t index = tavo_rev_ordered_sub_find(set, last_byte(key, len), static_cast<int32_t>(len), &absent);
    return absent ? -1 : static_cast<int32_t>(index);
}

int32_t tavo_rev_ordered_find_partial(const rev_ordered_set* set, const char* probe, uint32_t len) {
    if (!set || len > kMaxLen) return -1;
    int32_t absent = 1;
    const uint32_t index =
        tavo_rev_ordered_sub_find_partial(set, last_byte(probe, len), static_cast<int32_t>(len), &absent);
    return absent ? -1 : static_cast<int32_t>(index);
}

int32_t tavo_rev_ordered_set_insert(rev_ordered_set* set, const char* key, uint32_t len) {
    if (len > kMaxLen) return -1;
    int32_t absent = 1;
    const uint32_t index = tavo_rev_ordered_sub_find(set, last_byte(key, len), static_cast<int32_t>(len), &absent);
    if (!absent) return static_cast<int32_t>(index);
    if (set->count >= set->capacity || !set->keys) return -1;
    // The copy is made before any slot moves, so a failed allocation leaves
    // the set as it was and no slot ever lacks a key.
    auto* copy = static_cast<char*>(allocate(set->storage, static_cast<std::size_t>(len) + 1));
    if (!copy) return -1;
    for (uint32_t i = 0; i < len; ++i) copy[i] = key[len - 1 - i];
    copy[len] = '\0';
    std::memmove(slot(set, index + 1), slot(set, index), static_cast<std::size_t>(set->count - index) * kSlotSize);
    tavo::store_ptr(slot(set, index), copy);
    set->count++;
    return static_cast<int32_t>(index);
}

int copy_rev_ordered_set_from_list(rev_ordered_set* dst, const rev_ordered_set* src, void* storage) {
    const uint32_t count = src->count;
    const uint32_t capacity = src->capacity > kMaxLen ? kMaxLen : src->capacity;
    tavo_initialize_rev_ordered_set(dst, static_cast<int32_t>(capacity), storage);
    if (count == 0) return 0;
    if (!dst->keys || !src->keys || dst->capacity < count) return -1;
    for (uint32_t i = count; i-- > 0;) {
        const char* key = slot_key(src, i);
        char* copy = storage ? brp_strdup(storage, key) : strdup(key);
        if (!copy) return -1;
        tavo::store_ptr(slot(dst, i), copy);
    }
    dst->count = count;
    return 0;
}

