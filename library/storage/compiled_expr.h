// A compiled regular expression as the storage records hold it: the PCRE
// block and its study block, each with its size, as one run of fields.
//
// compiled_expr (32 bytes), little-endian, packed, at any alignment:
//   off  width  field          meaning
//   0    8      compiled       compiled PCRE block, or null
//   8    8      compiled_size  unsigned; bytes of compiled
//   16   8      study          study block (PCRE's extra-data flags word
//                              first, the words after it zero), or null
//   24   8      study_size     unsigned; bytes of study (0: studying recorded nothing)
//
// Held by the rce pattern (at 8), the rule (detection at 32, script name
// condition at 288) and the parameter condition (at 24). On the heap (a rule
// being read) both blocks are malloc'd; in a storage area both lie in the
// area. The runtime converts the compiled block in place and matches with
// the study block as extra data.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)
struct compiled_expr {
    unsigned char* compiled;
    uint64_t compiled_size;
    unsigned char* study;
    uint64_t study_size;
};
#pragma pack(pop)

inline constexpr std::size_t COMPILED_EXPR_SIZE = 32;
static_assert(alignof(compiled_expr) == 1);
static_assert(sizeof(compiled_expr) == COMPILED_EXPR_SIZE);
static_assert(offsetof(compiled_expr, compiled) == 0);
static_assert(offsetof(compiled_expr, compiled_size) == 8);
static_assert(offsetof(compiled_expr, study) == 16);
static_assert(offsetof(compiled_expr, study_size) == 24);
