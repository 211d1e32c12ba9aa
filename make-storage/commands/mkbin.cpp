#include "mkbin.h"

#include "build_sequence.h"
#include "fail.h"
#include "global_data.h"
#include "isolated_build.h"
#include "restore_verification.h"
#include "source_validation.h"
#include "source_warnings.h"
#include "yaml_tokens.h"

int mk_binfile_with(const std::function<void(void* area, void* gd)>& fill,
                    const std::function<void(void* storage)>& verify) {
    static const area_build_messages build_msgs = {
        .sizing_init_failed = MESSAGE_TEXT("[0149] Something wrong on initialization calculate size state\n"),
        .sizing_root_failed = MESSAGE_TEXT("[0150] Something wrong on global data allocation calculate size state\n"),
        .buffers_failed = MESSAGE_TEXT("[0151] Something wrong on global data memory allocation\n"),
        .a_init_failed = MESSAGE_TEXT("[0152] Something wrong on initialization\n"),
        .a_root_failed = MESSAGE_TEXT("[0153] Something wrong on global data allocation\n"),
        .b_init_failed = MESSAGE_TEXT("[0154] Something wrong on copy initialization\n"),
        .b_root_failed = MESSAGE_TEXT("[0155] Something wrong on copy global data allocation\n"),
        .dump_failed = MESSAGE_TEXT("[0156] Something wrong on bin creation\n"),
    };
    static const build_child_messages child_msgs = {
        .fork_failed = MESSAGE_TEXT("[0148] Fork error\n"),
        .exit_code = MESSAGE_TEXT("[0157] Child exited with code %d\n", 0),
        .signal = MESSAGE_TEXT("[0158] Child terminated abnormally, signal %d\n", 0),
    };
    // The raw name is not shown.
    static const install_messages install_msgs = {
        .restore_failed = MESSAGE_TEXT("[0159] Something wrong on restore test\n"),
        .rename_failed = MESSAGE_TEXT("[0202] Can't rename %s to %s (Errno:%d, %s)\n", "", "", 0, ""),
    };

    const area_build build = {".rules.raw", GLOBAL_DATA_SIZE, true, fill};
    isolated_build_file(build, ".rules", build_msgs, child_msgs, verify, install_msgs);
    return 0;
}

void fill_from_sources(void* area, void* gd) {
    fill_params_list_full("rce_patterns_list", "suspicious_files_list", "black_urls_list", "params_pattern_list",
                          "rules.yaml", "exclude_files_list", area, gd);
}

int mk_binfile() {
    // Section names are checked here, once; the readers' own warnings come
    // from the child's first pass.
    // The build's first reader would stop the child with the same number.
    require_readable_rules_source("rules.yaml", "[0085] Failed to open file!\n");
    set_source_reporting({stderr, nullptr, true, false});
    require_well_formed_rules_source("rules.yaml");
    source_reporting_off();
    // One scan serves the build child (which inherits it) and the
    // verification after it.
    yaml_keep_file("rules.yaml");
    return mk_binfile_with(
        [](void* area, void* gd) {
            // Every pass reads the same sources; the sizing pass tells.
            static bool first_pass = true;
            if (first_pass) set_source_reporting({stderr, nullptr, true, false});
            fill_from_sources(area, gd);
            if (first_pass) source_reporting_off();
            first_pass = false;
        },
        // The restored storage is both the storage under test and the area
        // the checking readers look their maps up in.
        [](void* storage) { test_restore_data(storage, storage); });
}
