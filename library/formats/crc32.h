// The checksum of rules files and dumps: CRC-32 with polynomial 0x04C11DB7,
// most significant bit first, no reflection, no final xor; the initial value
// continues a running checksum (0 to start).
//
// Two forms give the same value: carry-less multiplication folding where the
// CPU has it (x86-64 with PCLMULQDQ and SSSE3), chosen once at run time, and
// the table form (slicing by 8) everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavo {

// The checksum of n bytes at p, by the fastest form this CPU has.
uint32_t crc32_update(uint32_t crc, const unsigned char* p, std::size_t n);

// The table form alone.
uint32_t crc32_update_table(uint32_t crc, const unsigned char* p, std::size_t n);

// True when crc32_update folds with carry-less multiplication.
bool crc32_folds();

}  // namespace tavo
