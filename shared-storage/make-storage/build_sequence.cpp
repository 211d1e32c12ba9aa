#include "build_sequence.h"

// Placeholder until the readers land: the storage keeps an empty root record.
void fill_params_list_full(const char*, const char*, const char*, const char*, const char*, const char*,
                           void*, void*) {}
