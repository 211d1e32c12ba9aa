// The environment variable names that matter to the runtime: the built-in
// list that the build files into the root record's environment table (slot
// tavo_env_gencrc(name) of 256) and that the runtime's environment filter
// admits.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t ENV_TABLE_NAME_COUNT = 21;

// The built-in names, in table order.
extern const char* const env_table_names[ENV_TABLE_NAME_COUNT];

// CRC-8 of a NUL-terminated name: polynomial 0x31, initial value 0xFF, most
// significant bit first, no reflection, no final XOR ("123456789" -> 0xF7).
uint8_t tavo_env_gencrc(const char* name);
