#include "whitelist_command.h"

// Placeholder until the whitelist reader lands.
int rules_whitelist_dumpfile(const char*) { return 0; }
