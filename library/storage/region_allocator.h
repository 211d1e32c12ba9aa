// The brp region allocator: all bookkeeping lives inside a caller-supplied
// block, the storage area, so the area as a whole can be written to a file,
// loaded elsewhere by relocating its pointer words, or mapped at a fixed
// address.
//
// Area header (brp_storage), 56 bytes at offset 0, little-endian, unaligned:
//   off  width  field            meaning
//   0    4      alloc_alg        allocation algorithm, always 0
//   4    4      magic            12345 once initialised
//   8    8      area_size        size of the whole area, header included
//   16   8      next_elem        chunk header where the next search starts, or null
//   24   8      pointers         address of the pointers table, or null
//   32   8      requested_total  sum of all request sizes, failed ones included
//   40   8      request_count    number of requests, failed ones included
//   48   8      pointers_count   entries of the pointers table
//
// Chunk header (brp_chunk), 11 bytes, directly followed by the data:
//   0    2      sign             'B' 'R'
//   2    8      size             data bytes after the header
//   10   1      status           'U' used or 'F' free
//
// Chunks start at offset 56 and follow each other without gaps; the chain is
// treated as a ring. Data addresses are chunk header + 11 and are unaligned.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct brp_storage {
    int32_t alloc_alg;
    int32_t magic;
    uint64_t area_size;
    unsigned char* next_elem;
    unsigned char* pointers;
    uint64_t requested_total;
    uint64_t request_count;
    uint64_t pointers_count;
};

struct brp_chunk {
    char sign[2];
    uint64_t size;
    char status;
};
#pragma pack(pop)

static_assert(sizeof(brp_storage) == 56);
static_assert(offsetof(brp_storage, alloc_alg) == 0);
static_assert(offsetof(brp_storage, magic) == 4);
static_assert(offsetof(brp_storage, area_size) == 8);
static_assert(offsetof(brp_storage, next_elem) == 16);
static_assert(offsetof(brp_storage, pointers) == 24);
static_assert(offsetof(brp_storage, requested_total) == 32);
static_assert(offsetof(brp_storage, request_count) == 40);
static_assert(offsetof(brp_storage, pointers_count) == 48);
static_assert(sizeof(brp_chunk) == 11);
static_assert(offsetof(brp_chunk, sign) == 0);
static_assert(offsetof(brp_chunk, size) == 2);
static_assert(offsetof(brp_chunk, status) == 10);

inline constexpr int32_t BRP_MAGIC = 12345;
inline constexpr std::size_t BRP_HEADER_SIZE = sizeof(brp_storage);  // 56
inline constexpr std::size_t BRP_CHUNK_SIZE = sizeof(brp_chunk);     // 11
// Area header + one chunk header: the room taken by a single allocation.
inline constexpr std::size_t BRP_OVERHEAD = BRP_HEADER_SIZE + BRP_CHUNK_SIZE;  // 67

// Initialisation. 0 on success, -1 when size <= 67. An area whose magic is
// already set is left as it is.
int brp_malloc_init2(void* area, uint64_t size);
int brp_malloc_init3(void* area, uint64_t size, const char* alg_name);
int brp_malloc_init_1(void* area, uint64_t size, int alg);
// The same for an area the caller knows to be all zero bytes (fresh from
// calloc or an anonymous mapping): nothing is written but the header, so
// the pages of a large area are only touched as allocations reach them.
int brp_malloc_init_zeroed(void* area, uint64_t size);

// alloc_alg when the area is initialised, else -1.
int brp_get_alloc_alg(const void* area);

// Allocation family. Guarded forms print their guard message on an
// uninitialised area and fail; the _1 forms do the work without the guard.
void* brp_malloc(void* area, uint64_t size);
void* brp_malloc_1(void* area, uint64_t size);
void* brp_calloc(void* area, int32_t count, int32_t elem_size);
void* brp_calloc_1(void* area, int32_t count, int32_t elem_size);
void* brp_realloc(void* area, void* old, uint64_t size);
void* brp_realloc_1(void* area, void* old, uint64_t size);
void* brp_realloc_null(void* area, void* old, uint64_t size);
void* brp_realloc_null_1(void* area, void* old, uint64_t size);
void brp_free(void* area, void* p);
void brp_free_1(void* area, void* p);
void brp_free_null(void* area, void* p);
void brp_free_null_1(void* area, void* p);

// Pointers table: numbered root pointers; number 0 is the root record.
int brp_make_pointers_table(void* area, uint64_t count);
int brp_make_pointers_table_1(void* area, uint64_t count);
void* brp_get_pointer_with_number(void* area, uint64_t number);
void* brp_get_pointer_with_number_1(void* area, uint64_t number);
int brp_set_pointer_to_number(void* area, uint64_t number, void* ptr);
int brp_set_pointer_to_number_1(void* area, uint64_t number, void* ptr);

// Queries.
uint64_t brp_get_region_size(const void* area);
uint64_t brp_get_region_size_1(const void* area);
// requested_total + 11 * request_count + 67: the room the same request
// sequence takes in a fresh area.
uint64_t brp_summary_allocation_size(const void* area);

// Ends the area at new_size bytes by shortening its last chunk, which must be
// free, reach the area's end and keep at least one byte. An area whose every
// request was served from its last chunk (a fresh area that never ran short)
// is then byte for byte the area the same requests build in a fresh area of
// new_size bytes. -1, and nothing changed, otherwise.
int brp_shrink_area_1(void* area, uint64_t new_size);
void* brp_get_next_elem(void* area);
void* brp_get_next_elem_1(void* area);
uint64_t brp_get_free(void* area);
uint64_t brp_get_free_1(void* area);
uint64_t brp_get_inuse(void* area);
uint64_t brp_get_inuse_1(void* area);

// Walking: with p null, the first chunk's data; otherwise the next chunk's
// data in ring order. The chunk header goes to *header (set to (void*)1 and
// null returned when there is no such chunk).
void* brp_get_next_region_info(void* area, void* p, void** header);
void* brp_get_next_region_info_1(void* area, void* p, void** header);

// Reporting.
void brp_return_allocation_picture(void* area, char* buf, std::size_t buf_size);
void brp_return_allocation_picture_1(void* area, char* buf, std::size_t buf_size);
void brp_return_allocation_stdout(void* area);
void brp_return_allocation_stdout_1(void* area);

// Copies into the area (guarded through brp_calloc).
char* brp_strdup(void* area, const char* s);
char* brp_strndup(void* area, const char* s, std::size_t max_len);
void* brp_dup(void* area, const void* p, std::size_t len);
