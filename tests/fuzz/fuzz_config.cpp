// The runtime's configuration file reader ("key = value" lines) and lookups
// of the keys it may hold.
#include <cstdint>

#include "fuzz_support.h"
#include "tavo_storage.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavo_fuzz::enter_scratch_dir();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tavo_fuzz::write_input("input.conf", data, size);
    tavo_read_internal_config("input.conf");
    for (const char* key : {"", "key", "exclude", "log", "a b", "="}) tavo_get_config_key(key);
    tavo_free_internal_config();
    return 0;
}
