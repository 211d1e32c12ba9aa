// Filing of the rules under their rules groups.
#pragma once

struct rule;
struct rules_group;

// For every rule of the list, in order, appends a 16-byte member link (made
// in area) to every group of the group list whose id equals the rule's
// group_id, so each group keeps the order of the rules list. A rule with
// group id 0 ([0124]) or whose id names no group ([0126]), or a failed link
// allocation ([0125]), ends the process.
void fill_rules_groups_list(rule* rules, rules_group* groups, void* area);
