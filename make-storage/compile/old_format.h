// The legacy function tables: old_format (function name -> legacy function
// id, from the built-in func_dict) and old_convert (function letter -> one
// function name carrying it, from the finished params map).
//
// func_dict row, 514 bytes:
//   off  width  field    meaning
//   0    1      present  1 for every row, 0 in the end row
//   1    1      id       unsigned legacy function id
//   2    512    name     NUL-padded function name
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct func_dict_row {
    uint8_t present;
    uint8_t id;
    char name[512];
};
#pragma pack(pop)

static_assert(sizeof(func_dict_row) == 514);
static_assert(offsetof(func_dict_row, present) == 0);
static_assert(offsetof(func_dict_row, id) == 1);
static_assert(offsetof(func_dict_row, name) == 2);

inline constexpr std::size_t FUNC_DICT_ROWS = 59;
// 59 rows and the end row.
extern const func_dict_row func_dict[FUNC_DICT_ROWS + 1];

// Fills the storage maps old_format and old_convert (32-byte typed map
// records the caller has zeroed) from func_dict and from params. A failed
// store ends the process.
void make_old_format(void* old_format, void* old_convert, void* params, void* storage);
