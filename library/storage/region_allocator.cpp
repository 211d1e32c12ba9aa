#include "region_allocator.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "byte_io.h"

// Chunk positions are handled as offsets from the area's start, so no
// pointer arithmetic ever leaves the area, whatever a damaged header says.
// Only the addresses handed to callers and the two address fields of the
// header (next_elem, pointers) are absolute.

namespace {

using tavo::field;
using tavo::set_field;

using u8 = unsigned char;

constexpr char SIGN0 = 'B';
constexpr char SIGN1 = 'R';
constexpr char USED = 'U';
constexpr char FREE = 'F';

// Every public operation brackets its work with these; this program is
// single-threaded, so they are empty.
void brp_lock() {}
void brp_unlock() {}

struct lock_guard {
    lock_guard() { brp_lock(); }
    ~lock_guard() { brp_unlock(); }
};

u8* base_of(void* area) { return static_cast<u8*>(area); }
const u8* base_of(const void* area) { return static_cast<const u8*>(area); }
uintptr_t addr_of(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Header fields.
uint64_t area_size(const void* a) { return field<uint64_t>(a, offsetof(brp_storage, area_size)); }
uint64_t requested_total(const void* a) { return field<uint64_t>(a, offsetof(brp_storage, requested_total)); }
uint64_t request_count(const void* a) { return field<uint64_t>(a, offsetof(brp_storage, request_count)); }
uint64_t pointers_count(const void* a) { return field<uint64_t>(a, offsetof(brp_storage, pointers_count)); }
uintptr_t next_elem_addr(const void* a) { return field<uintptr_t>(a, offsetof(brp_storage, next_elem)); }
uintptr_t pointers_addr(const void* a) { return field<uintptr_t>(a, offsetof(brp_storage, pointers)); }

void set_next_elem_off(void* a, uint64_t off) {
    set_field<uintptr_t>(a, offsetof(brp_storage, next_elem), addr_of(base_of(a) + off));
}

// Chunk fields by offset. Callers make sure the 11 header bytes lie inside.
uint64_t chunk_size(const void* a, uint64_t h) { return field<uint64_t>(base_of(a) + h, offsetof(brp_chunk, size)); }
void set_chunk_size(void* a, uint64_t h, uint64_t s) { set_field<uint64_t>(base_of(a) + h, offsetof(brp_chunk, size), s); }
char chunk_status(const void* a, uint64_t h) { return static_cast<char>(base_of(a)[h + offsetof(brp_chunk, status)]); }
void set_chunk_status(void* a, uint64_t h, char st) { base_of(a)[h + offsetof(brp_chunk, status)] = static_cast<u8>(st); }

void write_chunk(void* a, uint64_t h, uint64_t size, char st) {
    u8* p = base_of(a) + h;
    p[0] = static_cast<u8>(SIGN0);
    p[1] = static_cast<u8>(SIGN1);
    set_chunk_size(a, h, size);
    set_chunk_status(a, h, st);
}

// A chunk header at offset h: inside the area, at or after the first chunk
// position, and bearing the sign.
bool has_sign(const void* a, uint64_t h) {
    uint64_t end = area_size(a);
    if (h < BRP_HEADER_SIZE || h > end || end - h < BRP_CHUNK_SIZE) return false;
    const u8* p = base_of(a) + h;
    return p[0] == static_cast<u8>(SIGN0) && p[1] == static_cast<u8>(SIGN1);
}

// The chain ends at h when the successor would not be a chunk header: past
// the end, too close to it to hold a header and a byte, or unsigned.
bool is_last(const void* a, uint64_t h) {
    uint64_t end = area_size(a);
    uint64_t size = chunk_size(a, h);
    if (h >= end || size >= end) return true;
    uint64_t n = h + BRP_CHUNK_SIZE + size;
    if (n >= end || end - n <= BRP_CHUNK_SIZE) return true;
    return !has_sign(a, n);
}

// Successor in ring order: after the last chunk comes the first.
uint64_t ring_next(const void* a, uint64_t h) {
    if (is_last(a, h)) return BRP_HEADER_SIZE;
    return h + BRP_CHUNK_SIZE + chunk_size(a, h);
}

bool has_first_chunk(const void* a) { return has_sign(a, BRP_HEADER_SIZE); }

// Converts an absolute address to an offset inside the area, if it is one.
bool offset_of(const void* a, uintptr_t addr, uint64_t* off) {
    uintptr_t b = addr_of(a);
    if (addr < b || addr - b >= area_size(a)) return false;
    *off = addr - b;
    return true;
}

// Absorbs the free chunks that directly follow the free chunk f. Never wraps.
// If next_elem designated an absorbed header, it moves to f so that it always
// names a chunk of the chain.
bool brp_try_concat_next(void* a, uint64_t f) {
    bool absorbed = false;
    uint64_t cur = f;
    uint64_t next_elem_off = 0;
    bool next_elem_inside = offset_of(a, next_elem_addr(a), &next_elem_off);
    while (!is_last(a, cur)) {
        uint64_t nx = cur + BRP_CHUNK_SIZE + chunk_size(a, cur);
        if (chunk_status(a, nx) != FREE) break;
        set_chunk_size(a, f, chunk_size(a, f) + chunk_size(a, nx) + BRP_CHUNK_SIZE);
        if (next_elem_inside && next_elem_off == nx) set_next_elem_off(a, f);
        absorbed = true;
        cur = nx;
    }
    return absorbed;
}

void* data_of(void* a, uint64_t h) { return base_of(a) + h + BRP_CHUNK_SIZE; }

// The data of the chunk at h ends inside the area (h's header lies inside).
bool data_fits(const void* a, uint64_t h) { return chunk_size(a, h) <= area_size(a) - h - BRP_CHUNK_SIZE; }

void* first_allocation(void* a, uint64_t n) {
    uint64_t size = area_size(a);
    if (size < BRP_OVERHEAD || n > size - BRP_OVERHEAD) return nullptr;
    const uint64_t h = BRP_HEADER_SIZE;
    write_chunk(a, h, n, USED);
    uint64_t r = size - n - BRP_OVERHEAD;
    if (r > BRP_CHUNK_SIZE) {
        uint64_t f = h + BRP_CHUNK_SIZE + n;
        write_chunk(a, f, r - BRP_CHUNK_SIZE, FREE);
        set_next_elem_off(a, f);
    } else {
        // Too few spare bytes for a chunk: they stay outside every chunk.
        set_next_elem_off(a, h);
    }
    return data_of(a, h);
}

void* next_fit(void* a, uint64_t n) {
    uint64_t start = 0;
    if (!offset_of(a, next_elem_addr(a), &start) || !has_sign(a, start)) {
        if (!has_first_chunk(a)) return nullptr;
        start = BRP_HEADER_SIZE;
    }
    uint64_t stop = start;
    uint64_t cur = start;
    // Each chunk header takes 11 bytes, so a sound chain has fewer chunks than
    // this; the bound only keeps a damaged area from looping forever.
    uint64_t budget = 4 * (area_size(a) / BRP_CHUNK_SIZE + 2);
    while (budget-- > 0) {
        // A free chunk whose data would run past the area's end is damaged:
        // handing it out, or splitting it, would write outside the area.
        if (chunk_status(a, cur) == FREE && data_fits(a, cur)) {
            uint64_t s = chunk_size(a, cur);
            if (s >= n) {
                if (s - n > BRP_CHUNK_SIZE) {
                    write_chunk(a, cur + BRP_CHUNK_SIZE + n, s - n - BRP_CHUNK_SIZE, FREE);
                    set_chunk_size(a, cur, n);
                }
                set_chunk_status(a, cur, USED);
                set_next_elem_off(a, ring_next(a, cur));
                return data_of(a, cur);
            }
            if (brp_try_concat_next(a, cur)) {
                stop = cur;
                if (chunk_size(a, cur) >= n) continue;  // visit the merged chunk again
            }
        }
        cur = ring_next(a, cur);
        if (cur == stop) return nullptr;
    }
    return nullptr;
}

// The checks shared by free and reallocation: what the address is, and for
// a valid used chunk its header offset (in *h_out). Prints nothing.
enum class chunk_check { ok, corrupted, garbage, freed };

chunk_check check_chunk(void* a, void* p, uint64_t* h_out) {
    uintptr_t b = addr_of(a);
    uintptr_t pa = addr_of(p);
    // Before the first chunk position, or with a header that does not lie
    // wholly inside the area: not an address of this area.
    if (pa < b + BRP_OVERHEAD || pa - b > area_size(a)) return chunk_check::corrupted;
    uint64_t h = pa - b - BRP_CHUNK_SIZE;
    if (!has_sign(a, h)) return chunk_check::garbage;
    // A chunk whose data would run past the area's end is not one we made.
    if (!data_fits(a, h)) return chunk_check::garbage;
    if (chunk_status(a, h) == FREE) return chunk_check::freed;
    *h_out = h;
    return chunk_check::ok;
}

void report(chunk_check c, void* p) {
    switch (c) {
        case chunk_check::corrupted: std::fprintf(stderr, "%p corrupted, out of storage\n", p); break;
        case chunk_check::garbage: std::fprintf(stderr, "%p is garbage\n", p); break;
        case chunk_check::freed: std::fprintf(stderr, "%p is freed earlier\n", p); break;
        case chunk_check::ok: break;
    }
}

// True for the address of a valid used chunk (its header offset goes to
// *h_out); any other address is reported with its diagnostic.
bool releasable(void* a, void* p, uint64_t* h_out) {
    chunk_check c = check_chunk(a, p, h_out);
    if (c == chunk_check::ok) return true;
    report(c, p);
    return false;
}

bool guard(const void* area, const char* msg) {
    if (brp_get_alloc_alg(area) == 0) return true;
    std::fputs(msg, stderr);
    return false;
}

// Visits every chunk in ring order, from the first chunk until the walk is
// back at it. Stops early when visit returns false.
template <typename F>
void walk_ring(const void* a, F visit) {
    uint64_t h = BRP_HEADER_SIZE;
    do {
        if (!visit(h)) return;
        h = ring_next(a, h);
    } while (h != BRP_HEADER_SIZE);
}

uint64_t sum_status(const void* a, char st) {
    if (!has_first_chunk(a)) return 0;
    uint64_t total = 0;
    uint64_t h = BRP_HEADER_SIZE;
    for (;;) {
        if (chunk_status(a, h) == st) total += chunk_size(a, h);
        if (is_last(a, h)) break;
        h += BRP_CHUNK_SIZE + chunk_size(a, h);
    }
    return total;
}

}  // namespace

namespace {

int init_header(void* area, uint64_t size, int alg) {
    set_field<int32_t>(area, offsetof(brp_storage, alloc_alg), alg);
    set_field<int32_t>(area, offsetof(brp_storage, magic), BRP_MAGIC);
    set_field<uint64_t>(area, offsetof(brp_storage, area_size), size);
    return 0;
}

}  // namespace

int brp_malloc_init_1(void* area, uint64_t size, int alg) {
    if (size <= BRP_OVERHEAD) return -1;
    if (field<int32_t>(area, offsetof(brp_storage, magic)) == BRP_MAGIC) return 0;
    std::memset(area, 0, size);
    return init_header(area, size, alg);
}

int brp_malloc_init_zeroed(void* area, uint64_t size) {
    if (size <= BRP_OVERHEAD) return -1;
    lock_guard lock;
    return init_header(area, size, 0);
}

int brp_malloc_init2(void* area, uint64_t size) {
    lock_guard lock;
    return brp_malloc_init_1(area, size, 0);
}

int brp_malloc_init3(void* area, uint64_t size, const char* alg_name) {
    // "SBRK", "sbrk", any other name and no name all select the only algorithm.
    (void)alg_name;
    lock_guard lock;
    return brp_malloc_init_1(area, size, 0);
}

int brp_get_alloc_alg(const void* area) {
    if (field<int32_t>(area, offsetof(brp_storage, magic)) != BRP_MAGIC) return -1;
    return field<int32_t>(area, offsetof(brp_storage, alloc_alg));
}

void* brp_malloc_1(void* area, uint64_t size) {
    set_field<uint64_t>(area, offsetof(brp_storage, requested_total), requested_total(area) + size);
    set_field<uint64_t>(area, offsetof(brp_storage, request_count), request_count(area) + 1);
    if (next_elem_addr(area) == 0) return first_allocation(area, size);
    return next_fit(area, size);
}

void* brp_malloc(void* area, uint64_t size) {
    if (!guard(area, "malloc was used without init of array\n")) return nullptr;
    lock_guard lock;
    return brp_malloc_1(area, size);
}

void* brp_calloc_1(void* area, int32_t count, int32_t elem_size) {
    // The product is a 32-bit signed count, widened afterwards.
    int32_t product = static_cast<int32_t>(static_cast<uint32_t>(count) * static_cast<uint32_t>(elem_size));
    uint64_t n = static_cast<uint64_t>(static_cast<int64_t>(product));
    void* p = brp_malloc_1(area, n);
    if (p) std::memset(p, 0, n);
    return p;
}

void* brp_calloc(void* area, int32_t count, int32_t elem_size) {
    if (!guard(area, "calloc was used without init of array\n")) return nullptr;
    lock_guard lock;
    return brp_calloc_1(area, count, elem_size);
}

void brp_free_1(void* area, void* p) {
    if (!p) return;
    uint64_t h = 0;
    if (!releasable(area, p, &h)) return;
    set_chunk_status(area, h, FREE);
}

void brp_free(void* area, void* p) {
    if (!guard(area, "free was used without init of array\n")) return;
    lock_guard lock;
    brp_free_1(area, p);
}

void brp_free_null_1(void* area, void* p) {
    if (!p) return;
    uint64_t h = 0;
    if (!releasable(area, p, &h)) std::abort();
    std::memset(data_of(area, h), 0, chunk_size(area, h));
    set_chunk_status(area, h, FREE);
}

void brp_free_null(void* area, void* p) {
    if (!guard(area, "free_null was used without init of array\n")) return;
    lock_guard lock;
    brp_free_null_1(area, p);
}

namespace {

// Reallocation never resizes in place: the old address passes the checks of
// free, then the new chunk is made, what fits of the old data is copied, and
// only then is the old chunk released. A failed allocation keeps the old one.
template <typename Allocate, typename Release>
void* move_chunk(void* area, void* old, uint64_t new_size, Allocate allocate, Release release) {
    uint64_t h = 0;
    if (!releasable(area, old, &h)) return nullptr;
    void* p = allocate();
    if (!p) return nullptr;
    uint64_t old_size = chunk_size(area, h);
    std::memcpy(p, old, old_size < new_size ? old_size : new_size);
    release(area, old);
    return p;
}

}  // namespace

void* brp_realloc_1(void* area, void* old, uint64_t size) {
    if (!old) return brp_malloc_1(area, size);
    return move_chunk(area, old, size, [&] { return brp_malloc_1(area, size); }, brp_free_1);
}

void* brp_realloc(void* area, void* old, uint64_t size) {
    if (!guard(area, "realloc was used without init of array\n")) return nullptr;
    lock_guard lock;
    return brp_realloc_1(area, old, size);
}

void* brp_realloc_null_1(void* area, void* old, uint64_t size) {
    // The new chunk is zeroed and sized as a 32-bit signed count.
    int32_t n32 = static_cast<int32_t>(static_cast<uint32_t>(size));
    if (!old) return brp_calloc_1(area, 1, n32);
    uint64_t new_size = static_cast<uint64_t>(static_cast<int64_t>(n32));
    return move_chunk(area, old, new_size, [&] { return brp_calloc_1(area, 1, n32); }, brp_free_null_1);
}

void* brp_realloc_null(void* area, void* old, uint64_t size) {
    if (!guard(area, "realloc_null was used without init of array\n")) return nullptr;
    lock_guard lock;
    return brp_realloc_null_1(area, old, size);
}

int brp_make_pointers_table_1(void* area, uint64_t count) {
    if (pointers_addr(area) != 0) return 0;
    if (count > UINT64_MAX / 8) return 1;
    void* table = brp_malloc_1(area, count * 8);
    if (!table) return 1;
    std::memset(table, 0, count * 8);
    set_field<uintptr_t>(area, offsetof(brp_storage, pointers), addr_of(table));
    set_field<uint64_t>(area, offsetof(brp_storage, pointers_count), count);
    return 0;
}

int brp_make_pointers_table(void* area, uint64_t count) {
    if (!guard(area, "brp_make_pointers_table was used without init of array\n")) return 1;
    lock_guard lock;
    return brp_make_pointers_table_1(area, count);
}

namespace {

// Offset of entry `number` of the pointers table, when the table exists, the
// number is in range and the entry lies inside the area.
bool pointer_entry(const void* area, uint64_t number, uint64_t* off) {
    uint64_t table = 0;
    if (pointers_addr(area) == 0 || number >= pointers_count(area)) return false;
    if (!offset_of(area, pointers_addr(area), &table)) return false;
    uint64_t size = area_size(area);
    if (number > (size - table) / 8 || size - table - number * 8 < 8) return false;
    *off = table + number * 8;
    return true;
}

}  // namespace

void* brp_get_pointer_with_number_1(void* area, uint64_t number) {
    uint64_t off = 0;
    if (!pointer_entry(area, number, &off)) return nullptr;
    return tavo::load_ptr(base_of(area) + off);
}

void* brp_get_pointer_with_number(void* area, uint64_t number) {
    if (!guard(area, "brp_get_pointer_with_number was used without init of array\n")) return nullptr;
    lock_guard lock;
    return brp_get_pointer_with_number_1(area, number);
}

int brp_set_pointer_to_number_1(void* area, uint64_t number, void* ptr) {
    uint64_t off = 0;
    if (!pointer_entry(area, number, &off)) return 1;
    tavo::store_ptr(base_of(area) + off, ptr);
    return 0;
}

int brp_set_pointer_to_number(void* area, uint64_t number, void* ptr) {
    if (!guard(area, "brp_set_pointer_to_number was used without init of array\n")) return 1;
    lock_guard lock;
    return brp_set_pointer_to_number_1(area, number, ptr);
}

uint64_t brp_get_region_size_1(const void* area) {
    if (field<int32_t>(area, offsetof(brp_storage, magic)) != BRP_MAGIC) return 0;
    return area_size(area);
}

uint64_t brp_get_region_size(const void* area) {
    if (!guard(area, "brp_get_region_size was used without init of array\n")) return 0;
    lock_guard lock;
    return brp_get_region_size_1(area);
}

int brp_shrink_area_1(void* area, uint64_t new_size) {
    const uint64_t end = area_size(area);
    if (new_size > end || !has_first_chunk(area)) return -1;
    uint64_t h = BRP_HEADER_SIZE;
    uint64_t budget = end / BRP_CHUNK_SIZE + 2;
    while (!is_last(area, h)) {
        if (budget-- == 0) return -1;
        h += BRP_CHUNK_SIZE + chunk_size(area, h);
    }
    if (chunk_status(area, h) != FREE || chunk_size(area, h) != end - h - BRP_CHUNK_SIZE) return -1;
    if (new_size <= h + BRP_CHUNK_SIZE) return -1;
    set_chunk_size(area, h, new_size - h - BRP_CHUNK_SIZE);
    set_field<uint64_t>(area, offsetof(brp_storage, area_size), new_size);
    return 0;
}

uint64_t brp_summary_allocation_size(const void* area) {
    return requested_total(area) + BRP_CHUNK_SIZE * request_count(area) + BRP_OVERHEAD;
}

void* brp_get_next_elem_1(void* area) { return tavo::ptr_field(area, offsetof(brp_storage, next_elem)); }

void* brp_get_next_elem(void* area) {
    if (!guard(area, "brp_get_next_elem was used without init of array\n")) return nullptr;
    lock_guard lock;
    return brp_get_next_elem_1(area);
}

uint64_t brp_get_free_1(void* area) { return sum_status(area, FREE); }

uint64_t brp_get_free(void* area) {
    if (!guard(area, "brp_get_free was used without init of array\n")) return 0;
    lock_guard lock;
    return brp_get_free_1(area);
}

uint64_t brp_get_inuse_1(void* area) { return sum_status(area, USED); }

uint64_t brp_get_inuse(void* area) {
    if (!guard(area, "brp_get_inuse was used without init of array\n")) return 0;
    lock_guard lock;
    return brp_get_inuse_1(area);
}

void* brp_get_next_region_info_1(void* area, void* p, void** header) {
    uint64_t h = 0;
    if (!p) {
        if (has_first_chunk(area)) {
            *header = base_of(area) + BRP_HEADER_SIZE;
            return data_of(area, BRP_HEADER_SIZE);
        }
    } else {
        uintptr_t b = addr_of(area);
        uintptr_t pa = addr_of(p);
        if (pa >= b + BRP_OVERHEAD) {
            h = pa - b - BRP_CHUNK_SIZE;
            if (has_sign(area, h)) {
                uint64_t nx = ring_next(area, h);
                *header = base_of(area) + nx;
                return data_of(area, nx);
            }
        }
    }
    *header = reinterpret_cast<void*>(uintptr_t{1});
    return nullptr;
}

void* brp_get_next_region_info(void* area, void* p, void** header) {
    if (!guard(area, "brp_get_next_region_info was used without init of array\n")) return nullptr;
    lock_guard lock;
    return brp_get_next_region_info_1(area, p, header);
}

void brp_return_allocation_picture_1(void* area, char* buf, std::size_t buf_size) {
    if (!has_first_chunk(area)) {
        std::printf("Incorrect data\n");
        return;
    }
    if (buf_size < 2) return;
    std::size_t limit = buf_size > 3 ? buf_size - 2 : 1;
    std::size_t i = 0;
    walk_ring(area, [&](uint64_t h) {
        buf[i++] = chunk_status(area, h);
        return i < limit;
    });
    buf[i] = '\0';
}

void brp_return_allocation_picture(void* area, char* buf, std::size_t buf_size) {
    if (!guard(area, "brp_return_allocation_picture was used without init of array\n")) return;
    lock_guard lock;
    brp_return_allocation_picture_1(area, buf, buf_size);
}

void brp_return_allocation_stdout_1(void* area) {
    if (!has_first_chunk(area)) {
        std::printf("Incorrect data\n");
        return;
    }
    int number = 0;
    unsigned long sum = 0;
    unsigned long dirty = BRP_HEADER_SIZE;
    walk_ring(area, [&](uint64_t h) {
        unsigned long size = chunk_size(area, h);
        std::printf("%d) STATUS %c SIZE %lu ST %lu DC %lu\n", ++number, chunk_status(area, h), size,
                    static_cast<unsigned long>(BRP_HEADER_SIZE), static_cast<unsigned long>(BRP_CHUNK_SIZE));
        sum += size;
        dirty += size + BRP_CHUNK_SIZE;
        return true;
    });
    std::printf("----> SIZE %lu DIRTY %lu\n", sum, dirty);
}

void brp_return_allocation_stdout(void* area) {
    if (!guard(area, "brp_return_allocation_stdout was used without init of array\n")) return;
    lock_guard lock;
    brp_return_allocation_stdout_1(area);
}

// The copies size their chunk with a 32-bit signed count; a length that does
// not fit is refused rather than copied into a chunk cut short.
namespace {
constexpr std::size_t MAX_COPY = INT32_MAX;
}  // namespace

char* brp_strdup(void* area, const char* s) {
    std::size_t len = std::strlen(s);
    if (len >= MAX_COPY) return nullptr;
    char* p = static_cast<char*>(brp_calloc(area, 1, static_cast<int32_t>(len + 1)));
    if (p) std::memcpy(p, s, len);
    return p;
}

char* brp_strndup(void* area, const char* s, std::size_t max_len) {
    std::size_t len = strnlen(s, max_len);
    if (len >= MAX_COPY) return nullptr;
    char* p = static_cast<char*>(brp_calloc(area, 1, static_cast<int32_t>(len + 1)));
    if (p) std::memcpy(p, s, len);
    return p;
}

void* brp_dup(void* area, const void* src, std::size_t len) {
    if (len > MAX_COPY) return nullptr;
    void* p = brp_calloc(area, 1, static_cast<int32_t>(len));
    if (p && len) std::memcpy(p, src, len);
    return p;
}
