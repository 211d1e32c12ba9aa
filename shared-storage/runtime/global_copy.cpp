/*
 * Defines the shared root pointer, null until other code sets it.
 */
#include "global_copy.h"

global_data* tavo_global_copy = nullptr;
