// The false-positive node: one "fp_rule" entry of a rules source as the
// build reads it, in the process-wide list that the rules reader looks
// exception ids up in.
//
// fp_node (heap, 32 bytes, one per entry and per fill pass):
//   off  width  field      meaning
//   0    8      filename   copy of the "filename" value
//   8    4      fp_id      integer reading of the "fp_id" value
//   16   8      detection  copy of the "detection" value
//   24   8      next       next node, file order
#pragma once

#include <cstddef>
#include <cstdint>

struct fp_node {
    char* filename;
    int32_t fp_id;
    char* detection;
    fp_node* next;
};

inline constexpr std::size_t FP_NODE_SIZE = 32;
static_assert(sizeof(fp_node) == FP_NODE_SIZE);
static_assert(offsetof(fp_node, filename) == 0);
static_assert(offsetof(fp_node, fp_id) == 8);
static_assert(offsetof(fp_node, detection) == 16);
static_assert(offsetof(fp_node, next) == 24);
