// Verification of a storage read back from disk against the sources.
#pragma once

struct rule;
struct rules_group;

// storage: the restored storage under test; area: the storage the checking
// readers look their maps up in (null when checking a mapped dump). Ends the
// process with a numbered message on the first mismatch.
void test_restore_data(void* storage, void* area);

// Every rule of the list must carry a nonzero group id and be filed (by id)
// under the group of that id and under no other (member links without a
// rule are skipped). Ends the process with
// "[0127] ..." (group id 0), "[0128] ..." (filed under another group) or
// "[0129] ..." (filed under no group).
void check_rules_groups_list(rule* rules, rules_group* groups);
