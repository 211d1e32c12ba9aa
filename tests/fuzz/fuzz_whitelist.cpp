// The rules whitelist reader (versions 3 and 4), with the YAML dump that
// rwldump writes.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "fuzz_support.h"
#include "map.h"
#include "rules_whitelist.h"

namespace {
int devnull = -1;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavo_fuzz::enter_scratch_dir();
    devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tavo_fuzz::write_input("input.wl", data, size);
    map m{};
    tavo_read_whitelist_from_file2(&m, "input.wl", devnull);
    tavo_free_rules_whitelist(&m);
    return 0;
}
