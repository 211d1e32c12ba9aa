// The mapped-dump loader, then what qtest and test do before the sources are
// compared: the recorded checksum, the root record and the bounds pass.
#include <cstdint>

#include "area_bounds.h"
#include "fuzz_support.h"
#include "global_data.h"
#include "mapped_dump.h"
#include "storage_bounds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavo_fuzz::start_tool_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tavo_fuzz::write_input("input.rulesdump", data, size);
    brp_release_fn release = nullptr;
    void* storage = brp_restore_mmap_dump("input.rulesdump", &release);
    if (storage == nullptr) return 0;
    brp_mmap_dump_checksum_ok(storage);
    brp_checked_root(storage, ROOT_OF_SCRIPT_LIST);
    if (auto* root = static_cast<global_data*>(brp_checked_root(storage, ROOT_OF_RULES_STORAGE)))
        tavo_fuzz::run_reader([&] { check_storage_bounds(storage, root); });
    release(storage);
    return 0;
}
