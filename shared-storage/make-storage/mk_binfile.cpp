/*
 * Produces the .rules file by way of .rules.raw. One function fills a new storage area and its
 * root record, another checks the storage restored from the result, and isolated_build_file runs
 * both with the numbered message for each way of failing. mk_binfile supplies the pair that works
 * from the rule sources.
 */
#include "mk_binfile.h"

#include "build_sequence.h"
#include "isolated_build.h"
#include "restore_verification.h"

namespace {

// The root record of a rules storage, pointer number 0.
constexpr std::size_t GLOBAL_DATA_SIZE = 2392;

}  // namespace

// Reached by both processes after a success, the return gives 0 in parent and child alike, so
// whatever a caller does next happens twice.
int mk_binfile_with(const std::function<void(void* area, void* gd)>& fill,
                    const std::function<void(void* storage)>& verify) {
    // Filled by position: the texts must stay in the order of the struct's fields, or a failure
    // prints another step's number.
    static const area_build_messages build_msgs = {
        "[0149] Something wrong on initialization calculate size state\n",
        "[0150] Something wrong on global data allocation calculate size state\n",
        "[0151] Something wrong on global data memory allocation\n",
        "[0152] Something wrong on initialization\n",
        "[0153] Something wrong on global data allocation\n",
        "[0154] Something wrong on copy initialization\n",
        "[0155] Something wrong on copy global data allocation\n",
        "[0156] Something wrong on bin creation\n",
    };
    static const build_child_messages child_msgs = {
        "[0148] Fork error\n",
        "[0157] Child exited with code %d\n",
        "[0158] Child terminated abnormally, signal %d\n",
    };
    static const install_messages install_msgs = {
        "[0159] Something wrong on restore test\n",
        "[0202] Can't rename %s to %s (Errno:%d, %s)\n",
    };

    const area_build build = {".rules.raw", GLOBAL_DATA_SIZE, true, fill};
    isolated_build_file(build, ".rules", build_msgs, child_msgs, verify, install_msgs);
    return 0;
}

int mk_binfile() {
    return mk_binfile_with(
        [](void* area, void* gd) {
            // These names are relative, so the sources are looked up in the process's current
            // directory.
            fill_params_list_full("rce_patterns_list", "suspicious_files_list", "black_urls_list",
                                  "params_pattern_list", "rules.yaml", "exclude_files_list", area, gd);
        },
        // The restored storage is both the storage under test and the area
        // the checking readers look their maps up in.
        [](void* storage) { test_restore_data(storage, storage); });
}
