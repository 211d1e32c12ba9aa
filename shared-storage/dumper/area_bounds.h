// Bounds of a restored or mapped storage area, for every reader that follows
// the addresses stored in it.
//
// A rules file's checksum proves only that the bytes are the writer's, and a
// mapped dump may carry no checksum at all: before a reader follows a stored
// address it checks that the address lies inside the area with room for what
// it reads there. The loaders have already checked the area header (magic,
// area_size equal to the bytes read or mapped), so area_size is the bound.
#pragma once

#include <cstddef>
#include <cstdint>

#include "global_data.h"
#include "map.h"
#include "rule_records.h"

struct area_span {
    const unsigned char* begin = nullptr;
    const unsigned char* end = nullptr;

    // n bytes at p lie inside the area (p itself not null).
    bool holds(const void* p, uint64_t n) const {
        const auto a = reinterpret_cast<uintptr_t>(p);
        const auto b = reinterpret_cast<uintptr_t>(begin);
        const auto e = reinterpret_cast<uintptr_t>(end);
        return p != nullptr && a >= b && a <= e && n <= e - a;
    }
    // An array of count elements of elem_size bytes at p lies inside the area.
    bool holds_array(const void* p, uint64_t count, uint64_t elem_size) const {
        if (count == 0) return true;
        if (elem_size != 0 && count > static_cast<uint64_t>(end - begin) / elem_size) return false;
        return holds(p, count * elem_size);
    }
    // A NUL-terminated string starts at p and ends inside the area.
    bool holds_string(const void* p) const;
    // Upper bound on the length of any chain of records of record_size bytes
    // inside the area: a longer walk has looped.
    uint64_t max_chain(uint64_t record_size) const {
        return static_cast<uint64_t>(end - begin) / (record_size != 0 ? record_size : 1) + 1;
    }
};

// The bounds an initialised area gives itself (its header's area_size).
area_span area_span_of(const void* area);

// Sizes the root record (pointer number 0) must have for each kind of file.
inline constexpr uint64_t ROOT_OF_RULES_STORAGE = GLOBAL_DATA_SIZE;  // .rules, .rulesdump
inline constexpr uint64_t ROOT_OF_SCRIPT_RULES = RULE_SIZE;          // .srule, .sruledump
inline constexpr uint64_t ROOT_OF_SCRIPT_LIST = MAP_RECORD_SIZE;     // autorules.slist, .slistdump

// Pointer number 0 of an initialised area when it is the data of a used
// chunk that lies inside the area and holds at least record_size bytes;
// null otherwise (no pointers table, a damaged table, or a file of another
// kind). Reads nothing outside the area and writes nothing.
void* brp_checked_root(void* area, uint64_t record_size);
