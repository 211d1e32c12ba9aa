#include "mkbin.h"

#include "build_sequence.h"
#include "fail.h"
#include "global_data.h"
#include "isolated_build.h"
#include "messages.h"
#include "restore_verification.h"
#include "source_validation.h"
#include "source_warnings.h"
#include "yaml_tokens.h"

int mk_binfile_with(const std::function<void(void* area, void* gd)>& fill,
                    const std::function<void(void* storage)>& verify) {
    static const area_build_messages build_msgs = {
        .sizing_init_failed = MESSAGE_TEXT(MSG_INITIALIZATION_CALCULATE_SIZE_0149),
        .sizing_root_failed = MESSAGE_TEXT(MSG_GLOBAL_DATA_ALLOCATION_0150),
        .buffers_failed = MESSAGE_TEXT(MSG_GLOBAL_DATA_MEMORY_0151),
        .a_init_failed = MESSAGE_TEXT(MSG_INITIALIZATION_0152),
        .a_root_failed = MESSAGE_TEXT(MSG_GLOBAL_DATA_ALLOCATION_0153),
        .b_init_failed = MESSAGE_TEXT(MSG_COPY_INITIALIZATION_0154),
        .b_root_failed = MESSAGE_TEXT(MSG_COPY_GLOBAL_DATA_0155),
        .dump_failed = MESSAGE_TEXT(MSG_BIN_CREATION_0156),
    };
    static const build_child_messages child_msgs = {
        .fork_failed = MESSAGE_TEXT(MSG_FORK_ERROR_0148),
        .exit_code = MESSAGE_TEXT(MSG_CHILD_EXITED_CODE_0157, 0),
        .signal = MESSAGE_TEXT(MSG_CHILD_TERMINATED_ABNORMALLY_0158, 0),
    };
    // The raw name is not shown.
    static const install_messages install_msgs = {
        .restore_failed = MESSAGE_TEXT(MSG_RESTORE_TEST_0159),
        .rename_failed = MESSAGE_TEXT(MSG_CANT_RENAME_0202, "", "", 0, ""),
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
    require_readable_rules_source("rules.yaml", MSG_FAILED_OPEN_FILE_0085);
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
