// The rules file: a storage area made loadable at any address.
//
// File layout, little-endian:
//   off        width   field
//   0          1       format            28
//   1          8       size              area bytes, > 0
//   9          4       checksum          CRC-32 of the plain area bytes as stored, != 0
//   13         8       relocation count  N
//   21         16 * N  relocations       {position, target} offsets inside the area; positions
//                                        ascend, each at least 8 after the last, position + 8 < size
//   21 + 16N   size    area              scrambled under the rules-file key
//
// Every word the relocation table lists is stored holding its target offset
// (an address relative to base 0), so a file does not depend on where the
// build ran; the reader overwrites those words with addresses in its buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// The one-byte key every writer and reader of rules files uses.
inline constexpr unsigned char TAVO_RULES_FILE_KEY = 0x5A;
inline constexpr unsigned char RULES_FILE_FORMAT = 28;
inline constexpr std::size_t RULES_FILE_HEADER_SIZE = 21;

// CRC-32, polynomial 0x04C11DB7, MSB first, no reflection, no final xor.
uint32_t tavo_crc32(const void* data, int32_t len, uint32_t init);

// Scrambling: chained xor under key (in place). Unscrambling runs backwards.
void brp_scramble(unsigned char* p, uint64_t size, unsigned char key);
void brp_unscramble(unsigned char* p, uint64_t size, unsigned char key);

// Offset from base of the width-byte word at p when it holds an address in
// [base, end), else -1.
int64_t get_offset(const void* p, const void* base, const void* end, int width);
int is_little_endian();

// Writes the rules file from two builds A and B of the same request sequence.
// A is consumed (its pointer words turned into offsets, then scrambled). 0 on success (also when A is not an area),
// -1 when the file cannot be created.
int brp_dump_area(void* a, const void* b, const char* path, unsigned char key);

typedef void* (*brp_alloc_fn)(uint64_t size, void* arg);
typedef void (*brp_release_fn)(void* buf);

// Reads a rules file into a buffer from alloc, unscrambles, checks, relocates.
// Returns the live area or null (the buffer is released on every failure).
// Besides the checksum, the relocation table must be one the writer could
// have made: ascending, non-overlapping words inside the area, and every
// listed word holding, before relocation, the same base plus its target
// (any base, one for the whole file).
void* brp_restore_dump_ex(const char* path, unsigned char key, brp_alloc_fn alloc, void* alloc_arg,
                          brp_release_fn release);
// brp_restore_dump_ex with a heap buffer (every byte of it is read from the
// file, so it is not zeroed first); free the result with free().
void* brp_restore_dump(const char* path, unsigned char key);
// The same two, reading an open descriptor from offset 0 (left open).
void* brp_restore_dump_fd_ex(int fd, unsigned char key, brp_alloc_fn alloc, void* alloc_arg, brp_release_fn release);
void* brp_restore_dump_fd(int fd, unsigned char key);
void* stateless_calloc(uint64_t size, void* arg);
