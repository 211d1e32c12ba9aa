#include "host_binfiles.h"

// Placeholder until the per-script build lands.
int mk_host_binfiles(const char*) { return 0; }
