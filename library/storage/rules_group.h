// The rules group record: one numbered group of detection rules that an
// application switches on or off, in the list that the root record's
// rules_groups field heads, and the member link that chains its rules.
//
// rules_group (40 bytes, zero-filled, in the storage area), little-endian, at
// any alignment:
//   off  width  field        meaning
//   0    4      group_id     signed; integer reading of "group_id"
//   4    4      -            zero
//   8    8      group_name   storage copy of "group_name", or null
//   16   4      app_name_id  unsigned; "app_name_id" (low 32 bits)
//   20   4      enabled      1 when "enabled" is exactly "yes", else 0
//   24   8      members      first member link of the group's rules, or null
//                            (filled by the build when it files the rules)
//   32   8      next         next group in file order, or null
//
// group_member_link (16 bytes), allocated zeroed in the area; a rules group's
// member list is a chain of them:
//   0  8  rule_record  address of a rule record
//   8  8  next         next link, or null
#pragma once

#include <cstddef>
#include <cstdint>

#include "rule_records.h"

inline constexpr std::size_t GROUP_MEMBER_LINK_SIZE = 16;

#pragma pack(push, 1)
struct group_member_link {
    rule* rule_record;
    group_member_link* next;
};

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

static_assert(alignof(group_member_link) == 1);
static_assert(sizeof(group_member_link) == GROUP_MEMBER_LINK_SIZE);
static_assert(offsetof(group_member_link, rule_record) == 0);
static_assert(offsetof(group_member_link, next) == 8);

inline constexpr std::size_t RULES_GROUP_SIZE = 40;
static_assert(alignof(rules_group) == 1);
static_assert(sizeof(rules_group) == RULES_GROUP_SIZE);
static_assert(offsetof(rules_group, group_id) == 0);
static_assert(offsetof(rules_group, reserved) == 4);
static_assert(offsetof(rules_group, group_name) == 8);
static_assert(offsetof(rules_group, app_name_id) == 16);
static_assert(offsetof(rules_group, enabled) == 20);
static_assert(offsetof(rules_group, members) == 24);
static_assert(offsetof(rules_group, next) == 32);
