// Rules whitelist files: the reader, its process-wide read buffer and the
// YAML dump. The host-facing operations are declared in tavo_storage.h.
//
// All integers are little-endian and read at any alignment.
//
// File header, 4 bytes:
//   off  width  field
//   0    4      api_version   3 (fixed-size records) or 4 (variable-size)
//
// Version 3: the header, then n records of 4228 bytes back to back; the file
// is exactly 4 + 4228*n bytes. Record (wl_v3_record):
//   off   width  field
//   0     4      reserved      not read
//   4     4096   script_path   zero-terminated, zero-padded; "" = common list
//   4100  128    rule_ids      32 x uint32, unused slots 0
//
// Version 4: the header, then variable-size records up to the end of the
// file. Record:
//   off    width  field
//   0      2      path_size     L, uint16 (wl_v4_path_head)
//   2      L      script_path   zero-terminated within its L bytes; "" = common
//   2+L    1      rule_count    N, uint8 (wl_v4_list)
//   3+L    4*N    rule_ids      N x uint32
//
// A script path field that holds no zero byte is taken whole, as if a zero
// byte followed it; the reader never looks past the field.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_io.h"
#include "map.h"
#include "tavo_storage.h"

#pragma pack(push, 1)
struct wl_file_header {
    uint32_t api_version;
};

struct wl_v3_record {
    uint32_t reserved;
    char script_path[4096];
    unsigned char rule_ids[128];
};

struct wl_v4_path_head {
    uint16_t path_size;
    // script_path[path_size] follows
};

struct wl_v4_list {
    uint8_t rule_count;
    // rule_ids[rule_count] (uint32 each) follow
};
#pragma pack(pop)

static_assert(sizeof(wl_file_header) == 4);
static_assert(offsetof(wl_file_header, api_version) == 0);
static_assert(sizeof(wl_v3_record) == 4228);
static_assert(offsetof(wl_v3_record, reserved) == 0);
static_assert(offsetof(wl_v3_record, script_path) == 4);
static_assert(offsetof(wl_v3_record, rule_ids) == 4100);
static_assert(sizeof(wl_v4_path_head) == 2);
static_assert(offsetof(wl_v4_path_head, path_size) == 0);
static_assert(sizeof(wl_v4_list) == 1);
static_assert(offsetof(wl_v4_list, rule_count) == 0);

inline constexpr uint32_t WL_API_VERSION_3 = 3;
inline constexpr uint32_t WL_API_VERSION_4 = 4;
inline constexpr std::size_t WL_V3_IDS = 32;
// Capacity of the static read buffer; files this size or larger go to the heap.
inline constexpr std::size_t WL_STATIC_BUFFER_SIZE = 100000;
// The largest whitelist read: 64 MiB, some 15,000 version 3 scripts or
// hundreds of thousands of version 4 ones. A larger file is refused before
// anything is allocated, so a sparse or runaway file costs no memory.
inline constexpr std::size_t WL_MAX_FILE_SIZE = std::size_t{64} << 20;

// Parse a buffer holding a whole file of that version into m; with fd >= 0
// the records are also dumped as YAML to fd. Lists are sorted in place.
// True when the whole buffer was read; false for a version 3 file of the
// wrong size or a version 4 file cut at a record that does not fit (the
// records before it stay in the map).
bool tavo_parse_whitelist_data_ver3(unsigned char* buf, std::size_t size, map* m, int fd);
bool tavo_parse_whitelist_data_ver4(unsigned char* buf, std::size_t size, map* m, int fd);

// Reads the whitelist open at file (a regular file, read from offset 0, left
// open) into m, as tavo_read_whitelist_from_file2 does. Null when the whole
// file was read; else why it was refused or read only in part: not a regular
// file, larger than WL_MAX_FILE_SIZE (nothing is read), damaged.
const char* tavo_read_whitelist_from_fd(map* m, int file, int fd);

// Writes one YAML entry for a list of count ids at any alignment: the
// "[]" form when empty, else the name, a padding comment and the ids (zeros
// only when print_zeros). Nothing when fd < 0. The padding comment names the
// ids' offset in the file being parsed ("[at byte 14]"), so that a dump is
// the same from run to run; ids outside it are named by their address.
// The name is written as a double-quoted YAML scalar (quotes, backslashes
// and control bytes escaped), so that the dump is a whitelist source.
void tavo_dump_rules(int fd, int empty, const char* name, const void* ids, unsigned count,
                     int print_zeros);

// qsort/bsearch comparison of two uint32 ids at any alignment: 1 when a < b,
// -1 when a > b, 0 when equal (largest first).
int tavo_wl_item_comp(const void* a, const void* b);

// The host operations of tavo_storage.h on the library's own map record (a
// whitelist map inside the root record, the rwldump command, tests); the
// host's struct tavo_map forms act on the same bytes. A null map passed from
// C++ names its type: static_cast<map*>(nullptr).
void tavo_read_whitelist_from_file(map* m, const char* path);
void tavo_read_whitelist_from_file2(map* m, const char* path, int fd);
void tavo_free_rules_whitelist(map* m);

namespace tavo {

// Id i of a list that starts at ids (any alignment).
inline uint32_t wl_id_at(const void* ids, std::size_t i) {
    return load<uint32_t>(static_cast<const unsigned char*>(ids) + 4 * i);
}

// The read buffer as it stands: its address and capacity.
const unsigned char* wl_buffer_data();
std::size_t wl_buffer_capacity();
bool wl_buffer_on_heap();

// Test seam: the allocation used for a larger read buffer (malloc by default;
// null restores it).
using wl_buffer_alloc_fn = void* (*)(std::size_t);
void wl_set_buffer_allocator(wl_buffer_alloc_fn fn);

}  // namespace tavo
