// The plain list-file readers of the build, each on the same input, into a
// fresh storage area, and then the verification's re-check of that list
// against what was stored.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_support.h"
#include "list_checks.h"
#include "list_files.h"
#include "map.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"

namespace {

constexpr std::size_t AREA_SIZE = 1 << 20;
// Every reader below gets this same buffer, so what one stored must not be used after the next
// fresh_area call.
std::vector<unsigned char> area_bytes(AREA_SIZE);
void* fresh_area() { return tavo_fuzz::fresh_area(area_bytes); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavo_fuzz::start_tool_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const char* path = "input_list";
    // Readers and checks take the path, not the bytes, so this file has to stay unchanged until
    // the last check.
    tavo_fuzz::write_input(path, data, size);
    using tavo_fuzz::run_reader;

    run_reader([&] {
        void* area = fresh_area();
        rce_pattern* head = read_file_from_storage(path, area);
        check_file_rce(path, head);
    });
    run_reader([&] {
        void* area = fresh_area();
        brp_map m{};
        read_file_from_map(path, &m, area);
        check_file(path, &m);
    });
    run_reader([&] {
        void* area = fresh_area();
        brp_map params{};
        // Four names are in the map before the file is read; each value packs three characters
        // from the low byte up, 0x307361.
        for (const char* name : {"system", "include", "fopen", "eval"})
            brp_map_set(&params, name, uint32_t{'a' | 's' << 8 | '0' << 16}, area);
        read_file_params_from_map(path, &params, area);
        check_file_param(path, &params);
    });
    run_reader([&] {
        void* area = fresh_area();
        rev_ordered_set set{};
        read_rev_ordered_set_from_file(path, &set, area);
        check_file_rev_ordered_set(path, &set);
    });
    // Outside the run_reader calls, so a reader that refuses the input does not skip it and no
    // list carries over to the next input.
    free_susp_list();
    return 0;
}
