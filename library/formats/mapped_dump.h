// The mapped dump file: a storage area pre-placed for one fixed address, so
// that loading it is a single mmap with no unscrambling or relocation.
//
// File layout, little-endian:
//   off  width      field        meaning
//   0    4          format       signed, 28
//   4    4          checksum     CRC-32 of the area as written (after relocation),
//                                or 0 in dumps made before dumps carried one;
//                                the loader does not read it, the runtime's
//                                attach and the dump tests verify it
//   8    8          mmap_ptr     address the writer mapped the file at; the
//                                file is only usable when mapped there
//   16   8          header_size  unsigned, 32
//   24   8          area_size    unsigned, area bytes that follow
//   32   area_size  data         the storage area; every pointer word holds
//                                mmap_ptr + 32 + its target offset
//
// The file is exactly 32 + area_size bytes long; the loader refuses any other
// length, any header_size but 32, and any placement but mmap_ptr.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules_file.h"

#pragma pack(push, 1)
struct brp_mmap_dump_header {
    int32_t format;
    uint32_t checksum;
    uint64_t mmap_ptr;
    uint64_t header_size;
    uint64_t area_size;
};
#pragma pack(pop)

static_assert(sizeof(brp_mmap_dump_header) == 32);
static_assert(offsetof(brp_mmap_dump_header, format) == 0);
static_assert(offsetof(brp_mmap_dump_header, checksum) == 4);
static_assert(offsetof(brp_mmap_dump_header, mmap_ptr) == 8);
static_assert(offsetof(brp_mmap_dump_header, header_size) == 16);
static_assert(offsetof(brp_mmap_dump_header, area_size) == 24);

inline constexpr int32_t MMAP_DUMP_FORMAT = 28;
inline constexpr std::size_t MMAP_DUMP_HEADER_SIZE = sizeof(brp_mmap_dump_header);  // 32

// Writes dumpfile from the rules file binfile by restoring it straight into a
// shared mapping of dumpfile, then records the area's checksum. 0 when the dump was written, -1 otherwise (a
// failure after the mapping was made leaves dumpfile on disk, incomplete).
int brp_create_mmap_dump(const char* binfile, const char* dumpfile);

// Maps dumpfile privately (copy-on-write) at its recorded address. Returns the
// area (mmap_ptr + 32) and sets *release to mmapdumpfile_free, or returns null
// with nothing mapped and *release untouched.
void* brp_restore_mmap_dump(const char* dumpfile, brp_release_fn* release);
// The same, mapping an open descriptor (left open; the mapping outlives it).
void* brp_restore_mmap_dump_fd(int fd, brp_release_fn* release);

// Buffer callback for brp_restore_dump_ex: creates or resizes the file named
// by path (a const char*) to size + 32 bytes, maps it shared, writes the
// header and returns the zeroed area after it, or null.
void* mmapdumpfile_calloc(uint64_t size, void* path);

// CRC-32 of a mapped area's bytes (area_size from the header before it).
uint32_t brp_mmap_dump_area_crc(const void* area);
// 1 when the header's checksum is 0 (not recorded) or matches the area.
int brp_mmap_dump_checksum_ok(const void* area);

// Unmaps a dump mapping given its area address (sizes taken from the header
// 32 bytes before it). A null area is ignored.
void mmapdumpfile_free(void* area);
