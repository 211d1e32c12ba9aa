// The compiled regular expressions of an attached storage, and the checks
// that let the attach follow a storage's records without trusting them.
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
// Every walk here is bounded by the area: a record that does not lie inside
// it, or a list longer than the area could hold, makes the storage damaged.
#pragma once

#include <cstddef>
#include <cstdint>

#include "global_data.h"
#include "map.h"
#include "rule_records.h"

// The bytes of one storage area.
struct storage_span {
    const unsigned char* begin;
    uint64_t size;

    // True when [p, p + len) lies inside the area.
    bool holds(const void* p, uint64_t len) const;
    // True when p starts a NUL-terminated text inside the area.
    bool holds_text(const void* p) const;
};

// The span of an initialised area (its recorded size), or {null, 0}.
storage_span storage_span_of(const void* area);

enum class root_status {
    present,   // pointer 0 names a whole root record inside the area
    absent,    // pointer 0 is null, or there is no pointers table
    damaged,   // pointer 0 points where no root record fits
};

// Pointer number 0 of area as a root record; *root is null unless present.
root_status tavo_storage_root(void* area, global_data** root);

// Checks and prepares every expression of a rules storage, in this order:
// the rce pattern list; for each rule in list order its detection expression,
// its expression parameter conditions and the chains of its own
// false-positive set; then the chains of the global false-positive set. A
// rule's script-ending expression is left alone. False when the storage is
// damaged (blocks checked before the damage may already be converted).
bool tavo_prepare_storage_expressions(const storage_span& area, global_data* root);

// The same for a list of rules chained by next (a per-script storage).
bool tavo_prepare_rule_list(const storage_span& area, rule* first);

// Walks the same expressions of a prepared storage without converting them
// and builds the rule index of first_byte_index.h from them. False (and no
// index) when a record does not lie in the area.
bool tavo_index_storage_expressions(const storage_span& area, global_data* root);

// Checks that a storage map's bucket array, nodes, keys and values lie inside
// the area and that its chains end, so lookups through it stay inside.
bool tavo_check_storage_map(const storage_span& area, const map* m);

// Checks one compiled block and converts it in place where that changes a
// byte. False when PCRE does not recognise it as an 8-bit compiled pattern
// or the size it records exceeds compiled_size.
bool tavo_prepare_compiled_block(unsigned char* compiled, uint64_t compiled_size);
