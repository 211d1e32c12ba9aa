// The rce pattern record: one accepted line of "rce_patterns_list", the list
// that the root record's rce_patterns field heads.
//
// rce_pattern (56 bytes, allocated zeroed in the storage area). Little-endian,
// packed, unaligned:
//   off  width  field    meaning
//   0    8      pattern  regular-expression text (storage copy, NUL-terminated)
//   8    32     expr     compiled_expr: storage copies of the compiled block
//                        and of the study block, or null / 0 when the
//                        expression did not compile
//   40   4      status   signed; 1 compiled and copied, -1 failed
//   44   4      log      1 when the line's action field is "log", else 0
//   48   8      next     next record in file order, or null
// The runtime skips records whose status is not positive.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiled_expr.h"

#pragma pack(push, 1)
struct rce_pattern {
    char* pattern;
    compiled_expr expr;
    int32_t status;
    int32_t log;
    rce_pattern* next;
};
#pragma pack(pop)

inline constexpr std::size_t RCE_PATTERN_SIZE = 56;
static_assert(alignof(rce_pattern) == 1);
static_assert(sizeof(rce_pattern) == RCE_PATTERN_SIZE);
static_assert(offsetof(rce_pattern, pattern) == 0);
static_assert(offsetof(rce_pattern, expr) == 8);
static_assert(offsetof(rce_pattern, status) == 40);
static_assert(offsetof(rce_pattern, log) == 44);
static_assert(offsetof(rce_pattern, next) == 48);
