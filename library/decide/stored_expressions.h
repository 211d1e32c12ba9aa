// The compiled regular expressions of an attached storage, prepared while
// the shared validator proves the storage's records sound.
//
// A storage holds PCRE compiled blocks that the runtime hands to pcre_exec in
// place. Before a storage is used every block the attach prepares is checked
// (it lies inside the area, PCRE recognises its header, and the size PCRE
// records fits the stored size) and made ready for this process with
// pcre_pattern_to_host_byte_order. That call stores the character-tables
// pointer even into a block that is already in host byte order, which in a
// mapped dump would turn every page holding an expression into a private
// copy in every worker: it is made only where it changes a byte.
//
// The walk is the validator's: a record that does not lie inside the area,
// or a list longer than the area could hold, makes the storage damaged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "area_bounds.h"
#include "global_data.h"
#include "map.h"
#include "rule_records.h"

enum class root_status {
    present,   // pointer 0 names a whole root record inside the area
    absent,    // pointer 0 is null, or there is no pointers table
    damaged,   // pointer 0 points where no root record fits
};

// Pointer number 0 of area as a root record; *root is null unless present.
root_status tavo_storage_root(void* area, global_data** root);

// Proves a rules storage sound with the shared validator (area_bounds.h) and
// prepares every expression a check runs, in the same pass. Null when the
// storage can be used, else the name of the first damaged object (blocks
// prepared before the damage stay prepared).
const char* tavo_prepare_storage(void* area, global_data* root);

// The same for a list of rules chained by next (a per-script storage).
const char* tavo_prepare_rule_list(void* area, rule* first);

// Walks the expressions of a prepared storage without converting them and
// builds the rule index of first_byte_index.h from them. False (and no
// index) when a record does not lie in the area.
bool tavo_index_storage_expressions(const area_span& area, global_data* root);

// Checks one compiled block and converts it in place where that changes a
// byte. False when PCRE does not recognise it as an 8-bit compiled pattern
// or the size it records exceeds compiled_size.
bool tavo_prepare_compiled_block(unsigned char* compiled, uint64_t compiled_size);

// The same checks on a block that may not be written (a pattern database's
// mapping is read-only): true when PCRE recognises it as an 8-bit compiled
// pattern in host byte order, the size it records lies within available
// bytes, its name table ends inside that size, and its character-tables
// pointer is null (PCRE's own tables), as a prepared block's is. Nothing
// else in the header is an address pcre_exec follows.
bool tavo_compiled_block_is_ready(const unsigned char* compiled, uint64_t available);
