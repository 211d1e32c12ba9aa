// The environment table of the storage root: 256 slots of 8 bytes, slot
// tavo_env_gencrc(name) holding the area's copy of each name of the built-in
// list of environment variable names (env_names.h), every other slot null.
#pragma once

#include <cstddef>
#include <cstdint>

#include "env_names.h"

// env_table is the 2048-byte table (any alignment). checking 0: clears the
// table and fills it with copies made in area ([0122] on a slot wanted twice,
// [0123] on a failed copy). checking 1: checks every name's slot against the
// name ([0120] empty slot, [0121] other string) and does not touch area.
// Every failure ends the process.
void tavo_make_env_table(void* area, void* env_table, int checking);
