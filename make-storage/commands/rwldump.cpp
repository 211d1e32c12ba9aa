#include "rwldump.h"

#include "map.h"
#include "rules_whitelist.h"

// rwldump: the whitelist is read as the runtime reads it, into a map of its
// own, and dumped unbuffered to descriptor 1 along the way. A missing file
// prints nothing.
int rules_whitelist_dumpfile(const char* path) {
    map whitelist{};
    tavo_read_whitelist_from_file2(&whitelist, path, 1);
    tavo_free_rules_whitelist(&whitelist);
    return 0;
}
