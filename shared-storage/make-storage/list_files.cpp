#include "list_files.h"

#include "line_reader.h"

// Readers land piece by piece; until then the build keeps empty structures.
rce_pattern* read_file_from_storage(const char*, void*) { return nullptr; }
void read_file_from_map(const char*, brp_map*, void*) {}
void read_file_params_from_map(const char*, brp_map*, void*) {}
void read_rev_ordered_set_from_file(const char*, rev_ordered_set*, void*) {}
