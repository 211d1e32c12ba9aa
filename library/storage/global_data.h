// The root record of a rules storage, reached through pointer number 0 of
// the area.
//
// global_data (2392 bytes), allocated zeroed as the first allocation of the
// area, so it lies at area + 67. Little-endian, unaligned, packed.
//   off   width  field            contents
//   0     8      rce_patterns     head of the rce pattern list
//   8     32     params           typed storage map: function name -> 3-char function info
//   40    32     black_urls       typed storage map of the black URL names
//   72    24     reserved         always zero
//   96    8      rules            head of the rules list (rule records)
//   104   8      rules_groups     head of the rules-group list
//   112   32     groups           typed storage map: group letter -> group name
//   144   32     rules_whitelist  typed heap map, filled only at attach; zero in storage
//   176   32     old_format       typed storage map: function name -> int32
//   208   32     old_convert      typed storage map: hook prefix -> function name
//   240   32     writeloggers     typed storage map: function name -> int32
//   272   40     fp_rules         global false-positive set (fp_set)
//   312   2048   env_table        256 slots of 8 bytes: address of a name in the area, or null
//   2360  8      signs            signed 64-bit value of the signs section
//   2368  24     exclude_files    rev_ordered_set of the exclude list names
//
// Embedded typed maps (32 bytes) and sets (24 bytes) are kept as byte fields;
// cast their address to the map or set type. env_table slots lie unaligned:
// use env_slot_get / env_slot_set. The lists it heads hold rce_pattern
// (rce_pattern.h), rule (rule_records.h) and rules_group (rules_group.h)
// records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_io.h"
#include "rce_pattern.h"
#include "rule_records.h"
#include "rules_group.h"

inline constexpr std::size_t GLOBAL_DATA_SIZE = 2392;
inline constexpr std::size_t ENV_TABLE_SLOTS = 256;

#pragma pack(push, 1)

struct global_data {
    rce_pattern* rce_patterns;
    unsigned char params[TYPED_MAP_BYTES];
    unsigned char black_urls[TYPED_MAP_BYTES];
    unsigned char reserved[24];
    rule* rules;
    rules_group* rules_groups;
    unsigned char groups[TYPED_MAP_BYTES];
    unsigned char rules_whitelist[TYPED_MAP_BYTES];
    unsigned char old_format[TYPED_MAP_BYTES];
    unsigned char old_convert[TYPED_MAP_BYTES];
    unsigned char writeloggers[TYPED_MAP_BYTES];
    fp_set fp_rules;
    unsigned char env_table[ENV_TABLE_SLOTS * 8];
    int64_t signs;
    unsigned char exclude_files[REV_ORDERED_SET_BYTES];
};

#pragma pack(pop)

static_assert(alignof(global_data) == 1);
static_assert(sizeof(global_data) == GLOBAL_DATA_SIZE);
static_assert(offsetof(global_data, rce_patterns) == 0);
static_assert(offsetof(global_data, params) == 8);
static_assert(offsetof(global_data, black_urls) == 40);
static_assert(offsetof(global_data, reserved) == 72);
static_assert(offsetof(global_data, rules) == 96);
static_assert(offsetof(global_data, rules_groups) == 104);
static_assert(offsetof(global_data, groups) == 112);
static_assert(offsetof(global_data, rules_whitelist) == 144);
static_assert(offsetof(global_data, old_format) == 176);
static_assert(offsetof(global_data, old_convert) == 208);
static_assert(offsetof(global_data, writeloggers) == 240);
static_assert(offsetof(global_data, fp_rules) == 272);
static_assert(offsetof(global_data, env_table) == 312);
static_assert(offsetof(global_data, signs) == 2360);
static_assert(offsetof(global_data, exclude_files) == 2368);

// Environment table slots (each the address of a NUL-terminated name, or null).
inline char* env_slot_get(const unsigned char* table, std::size_t slot) {
    return static_cast<char*>(tavo::load_ptr(table + slot * 8));
}
inline void env_slot_set(unsigned char* table, std::size_t slot, const char* name) {
    tavo::store_ptr(table + slot * 8, name);
}
