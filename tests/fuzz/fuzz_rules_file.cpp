// The rules-file reader, as mkbin's read-back, mkdump and the runtime use it,
// then the checks every reader of a restored storage runs first: the root
// record of each file kind, and the verification's bounds pass. Built with
// the checksum skipped, so that the fuzzer reaches the relocation and area
// checks behind it.
#include <cstdint>
#include <cstdlib>

#include "area_bounds.h"
#include "fuzz_support.h"
#include "global_data.h"
#include "rules_file.h"
#include "storage_bounds.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavo_fuzz::start_tool_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tavo_fuzz::write_input("input.rules", data, size);
    void* storage = brp_restore_dump("input.rules", TAVO_RULES_FILE_KEY);
    if (storage == nullptr) return 0;
    brp_checked_root(storage, ROOT_OF_SCRIPT_LIST);
    brp_checked_root(storage, ROOT_OF_SCRIPT_RULES);
    if (auto* root = static_cast<global_data*>(brp_checked_root(storage, ROOT_OF_RULES_STORAGE)))
        tavo_fuzz::run_reader([&] { check_storage_bounds(storage, root); });
    std::free(storage);
    return 0;
}
