// Readers of the two group sections of the rules source: "groups" (function
// group letters to readable names) and "rules_group" (numbered groups of
// detection rules that an application switches on or off).
//
// The rules group record is declared in rules_group.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rules_group.h"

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
