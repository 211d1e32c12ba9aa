// Bounds of a restored or mapped storage area, for every reader that follows
// the addresses stored in it, and the one validator that proves a storage's
// records sound before the tool or the runtime follows them.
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

struct global_data;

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

// The bounds an initialised area gives itself (its header's area_size);
// empty for a null area or one that is not an initialised area.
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

// The validator. Each walks everything a reader of that kind of storage
// follows and proves that every address lies inside the area with room for
// what is read there, that every chain ends (cut at what the area can hold),
// that every stored count and size fits the bytes that hold it (a map holds
// exactly its node count), and that every compiled expression is PCRE's with
// its code inside its stated size. Each returns null when the storage is
// sound, else a short name of the first damaged object. Reads nothing outside
// the area and writes nothing; the cost is one pass over the records.
//
// prepare, when given, is called on every compiled expression that a check
// runs (its status above 0) as soon as the walk has proved it, so that the
// attach validates and prepares in one pass; false from it refuses the
// storage (expressions prepared before stay prepared).
using brp_expression_hook = bool (*)(unsigned char* compiled, uint64_t compiled_size);
//
// A rules storage: root is pointer 0, already checked to hold a root record.
// Every field of every rule of the rules list and of every group member.
const char* brp_rules_storage_damage(const void* area, const global_data* root,
                                     brp_expression_hook prepare = nullptr);
// A list of rules chained by next (a per-script storage), every field.
const char* brp_rule_list_damage(const void* area, const rule* head, brp_expression_hook prepare = nullptr);
// A script list: its map, and the base-name texts its values address.
const char* brp_script_list_damage(const void* area, const void* list);
