// The attached storage as the runtime units see it.
//
// One place holds the root record of the attached rules storage; every unit
// that reads the rules (function info, black URLs, rules, groups, the
// false-positive set) reads it from here. The attach sets it and clears it on
// release; tests set it to a storage they built.
#pragma once

#include "global_data.h"

// Root record of the attached storage, or null while detached.
extern global_data* tavo_global_copy;
