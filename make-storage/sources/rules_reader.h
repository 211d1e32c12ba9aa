// Reader of the "rules" section of a rules source: one rule record per
// entry, built on the heap, then deep-copied into the storage area.
#pragma once

struct rule;

// Reads the "rules" section of path.
//   storage: the area to copy the rules into, or null;
//   scripts: a heap typed map record (32 bytes) from script name to the
//            address of the first heap rule of that script (8-byte values),
//            or null.
// With a storage area, returns the first storage rule (file order) or null
// when there are none. Without one, releases the rules that stayed in the
// main list and returns null; rules moved into scripts belong to the caller.
// Requires the false-positive node list of make_fp_list when a rule names
// "check_fp_list". Every failure ends the process with a numbered message.
rule* make_detectors(const char* path, void* storage, void* scripts);

#include <cstdint>

// The integer reading of a value: its leading decimal number (leading white
// space and one sign allowed) as a 32-bit signed integer, 0 without leading
// digits. Out-of-range numbers wrap as a 32-bit conversion of the long.
int32_t rule_int_reading(const char* text);
