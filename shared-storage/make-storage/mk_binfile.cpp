#include "mk_binfile.h"

int mk_binfile() { return 0; }
