// The prepared buffer: texts the host hands over around a request, the
// request part fixed once per request and a dynamic part dropped after each
// use. The operations are those of section 7 of tavo_storage.h.
//
// prepared_buffer, one process-wide instance (tavo_prepared_buffer):
//   slots   100 texts of at most 4095 bytes, each followed by a NUL
//   in_use  number of slots in use, from slot 0 up; 0 at start
//   fixed   number of slots of the request part (in_use when last fixed);
//           0 at start
// The request part takes at most 80 slots; the dynamic part fills the rest.
#pragma once

#include <cstddef>

inline constexpr int PREPARED_SLOT_COUNT = 100;
inline constexpr int PREPARED_REQUEST_SLOTS = 80;
inline constexpr std::size_t PREPARED_SLOT_SIZE = 4096;

struct prepared_buffer {
    char slots[PREPARED_SLOT_COUNT][PREPARED_SLOT_SIZE];
    int in_use;
    int fixed;
};

extern prepared_buffer tavo_prepared_buffer;
