// Readers of the two group sections of the rules source: "groups" (function
// group letters to readable names) and "rules_group" (numbered groups of
// detection rules that an application switches on or off).
//
// Rules group record (rules_group), 40 bytes, zero-filled, in the storage
// area, little-endian, at any alignment:
//   off  width  field        meaning
//   0    4      group_id     signed; integer reading of "group_id"
//   4    4      -            zero
//   8    8      group_name   storage copy of "group_name", or null
//   16   4      app_name_id  unsigned; "app_name_id" (low 32 bits)
//   20   4      enabled      1 when "enabled" is exactly "yes", else 0
//   24   8      members      first member link of the group's rules, or null
//                            (filled by the build when it files the rules)
//   32   8      next         next group in file order, or null
#pragma once

#include <cstddef>
#include <cstdint>

#include "global_data.h"

#pragma pack(push, 1)
struct rules_group {
    int32_t group_id;
    uint32_t reserved;
    char* group_name;
    uint32_t app_name_id;
    int32_t enabled;
    group_member_link* members;
    rules_group* next;
};
#pragma pack(pop)

static_assert(sizeof(rules_group) == 40);
static_assert(offsetof(rules_group, group_id) == 0);
static_assert(offsetof(rules_group, reserved) == 4);
static_assert(offsetof(rules_group, group_name) == 8);
static_assert(offsetof(rules_group, app_name_id) == 16);
static_assert(offsetof(rules_group, enabled) == 20);
static_assert(offsetof(rules_group, members) == 24);
static_assert(offsetof(rules_group, next) == 32);

// Fills the storage map groups (a 32-byte typed map record: letter -> group
// name with its terminator) from the "groups" section of path. checking 0
// builds into storage; checking 1 only compares with the restored map and
// returns 1 on the first letter whose stored name starts differently.
// Returns 0 otherwise. Failures end the process.
int make_groups(const char* path, void* groups, void* storage, int checking);

// Builds the list of rules groups of the "rules_group" section of path in
// storage. Returns the first group in file order, or null. Failures end the
// process.
rules_group* make_groups_detectors(const char* path, void* storage);
