// The environment table of the storage root: 256 slots of 8 bytes, slot
// tavo_env_gencrc(name) holding the area's copy of each name of the built-in
// list of environment variable names, every other slot null.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t ENV_TABLE_NAME_COUNT = 21;

// The built-in names, in table order.
extern const char* const env_table_names[ENV_TABLE_NAME_COUNT];

// CRC-8 of a NUL-terminated name: polynomial 0x31, initial value 0xFF, most
// significant bit first, no reflection, no final XOR ("123456789" -> 0xF7).
uint8_t tavo_env_gencrc(const char* name);

// env_table is the 2048-byte table (any alignment). checking 0: clears the
// table and fills it with copies made in area ([0122] on a slot wanted twice,
// [0123] on a failed copy). checking 1: checks every name's slot against the
// name ([0120] empty slot, [0121] other string) and does not touch area.
// Every failure ends the process.
void tavo_make_env_table(void* area, void* env_table, int checking);
