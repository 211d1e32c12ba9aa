#include "dump_commands.h"

// Placeholder until the mapped dump lands.
int mk_mmap_dumpfile(const char*, const char*) { return 1; }
int test_mmap_dumpfile(const char*, int) { return 1; }
