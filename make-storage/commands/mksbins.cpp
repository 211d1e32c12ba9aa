// Per-script rule files: mksbins.
//
// The rules of a source that name a script are read in the parent into a
// heap map (script path -> heap rule list, last rule of the file first). A
// forked child then writes, through the isolated build, the script list
// "autorules.slist.raw" (pointer 0: a storage map from script path to base
// name) and one "<base name>.srule.raw" per script (pointer 0: that script's
// rules in file order). The parent reads each file back and renames it into
// place.
#include "mksbins.h"

#include <openssl/sha.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "area_bounds.h"
#include "byte_io.h"
#include "fail.h"
#include "fp_rules_reader.h"
#include "isolated_build.h"
#include "map.h"
#include "map_index.h"
#include "messages.h"
#include "region_allocator.h"
#include "rule_compile.h"
#include "rule_records.h"
#include "rules_reader.h"
#include "source_validation.h"
#include "source_warnings.h"
#include "tavo_storage.h"

namespace {

constexpr char SCRIPT_LIST_RAW[] = "autorules.slist.raw";
constexpr char SCRIPT_LIST[] = "autorules.slist";

// "autorules." followed by the 64 hexadecimal digits of a SHA-256 digest.
constexpr std::size_t BASE_NAME_LEN = 10 + 2 * SHA256_DIGEST_LENGTH;
static_assert(BASE_NAME_LEN == 74);

// The base name depends only on the path: the digest covers the path and its
// terminating zero byte.
void script_base_name(const char* path, char (&out)[BASE_NAME_LEN + 1]) {
    std::memcpy(out, "autorules.", 10);
    tavo_make_sha256_ex(path, std::strlen(path) + 1, out + 10);
    out[BASE_NAME_LEN] = '\0';
}

// Pointer 0 of a one-entry pointers table leads to the storage's root.
void set_root_pointer(void* area, void* root) {
    if (brp_make_pointers_table(area, 1) != 0 || brp_set_pointer_to_number(area, 0, root) != 0)
        fail(MSG_POINTERS_TABLE_CREATION_0207);
}

// Fills the script list: each script path maps to a copy of its base name
// inside the area (8-byte values, the copy's address).
void fill_script_list(void* area, map* autorules, const map* names) {
    map_iter it = map_iter_();
    while (const char* path = map_next_(&names->base, &it)) {
        char* copy = brp_strdup(area, static_cast<const char*>(map_value_(&it)));
        // The paths come from a map: each is new here.
        if (copy == nullptr || brp_map_insert_new<char*>(autorules, path, copy, area) != 0)
            fail(MSG_SCRIPT_LIST_CREATION_0206, path);
    }
    set_root_pointer(area, autorules);
}

// Copies one script's heap list (last rule of the file first) into the area;
// pushing each copy in front puts the copies in file order.
void fill_script_rules(void* area, const rule* heap_head) {
    rule* copied = nullptr;
    for (const rule* r = heap_head; r != nullptr; r = r->next) {
        rule* copy = copy_rule(area, r, 0);
        if (copy == nullptr) fail(MSG_COPY_RULES_LIST_0205);
        copy->next = copied;
        copied = copy;
    }
    set_root_pointer(area, copied);
}

const rule* script_rules(const map_iter& it) {
    return static_cast<const rule*>(tavo::load_ptr(map_value_(&it)));
}

void release_scripts(map* scripts, map* names) {
    map_iter it = map_iter_();
    while (map_next_(&scripts->base, &it) != nullptr) {
        rule* r = const_cast<rule*>(script_rules(it));
        while (r != nullptr) {
            rule* next = r->next;
            free_rule(r);
            r = next;
        }
    }
    map_deinit_(&scripts->base);
    map_deinit_(&names->base);
}

// The child: the script list first, then one storage per script.
void write_raw_files(map* scripts, const map* names) {
    map_index names_index;
    static const area_build_messages list_msgs = {
        .sizing_init_failed = MESSAGE_TEXT(MSG_INITIALIZATION_CALCULATE_SIZE_0162),
        .sizing_root_failed = MESSAGE_TEXT(MSG_LIST_ALLOCATION_CALCULATE_0163),
        .buffers_failed = MESSAGE_TEXT(MSG_GLOBAL_DATA_MEMORY_0164),
        .a_init_failed = MESSAGE_TEXT(MSG_INITIALIZATION_0165),
        .a_root_failed = MESSAGE_TEXT(MSG_LIST_ALLOCATION_CALCULATE_0166),
        .b_init_failed = MESSAGE_TEXT(MSG_COPY_INITIALIZATION_0167),
        .b_root_failed = MESSAGE_TEXT(MSG_LIST_ALLOCATION_CALCULATE_0168),
        .dump_failed = MESSAGE_TEXT(MSG_BIN_CREATION_0169),
    };
    // A script storage has no root allocation of its own: its root is the
    // first copied rule, so the root messages are never used.
    static const area_build_messages script_msgs = {
        .sizing_init_failed = MESSAGE_TEXT(MSG_INITIALIZATION_CALCULATE_SIZE_0170),
        .sizing_root_failed = nullptr,
        .buffers_failed = MESSAGE_TEXT(MSG_GLOBAL_DATA_MEMORY_0171),
        .a_init_failed = MESSAGE_TEXT(MSG_INITIALIZATION_0172),
        .a_root_failed = nullptr,
        .b_init_failed = MESSAGE_TEXT(MSG_COPY_INITIALIZATION_0173),
        .b_root_failed = nullptr,
        .dump_failed = MESSAGE_TEXT(MSG_BIN_CREATION_0174),
    };

    const area_build list = {SCRIPT_LIST_RAW, MAP_RECORD_SIZE, false, [names](void* area, void* root) {
                                 fill_script_list(area, static_cast<map*>(root), names);
                             }};
    build_area_file(list, list_msgs);

    map_iter it = map_iter_();
    while (const char* path = map_next_(&scripts->base, &it)) {
        const rule* head = script_rules(it);
        const std::string raw = std::string(static_cast<const char*>(names_index.get(&names->base, path))) + ".srule.raw";
        const area_build one = {raw.c_str(), 0, false,
                                [head](void* area, void*) { fill_script_rules(area, head); }};
        build_area_file(one, script_msgs);
    }
}

// A rule's "check_fp_list" names false-positive entries of the same source by
// id; the rules reader looks them up in the node list that the false-positive
// reader fills. Only the nodes are wanted here, so the set that reader also
// compiles goes into a scratch area that is dropped at once. An unreadable
// source is left to the rules reader, which reports it.
void read_fp_nodes(const char* rulesfile) {
    if (access(rulesfile, R_OK) != 0) return;
    // The scratch area holds what the build's sizing area would.
    const sizing_room scratch;
    if (scratch.data() == nullptr || brp_malloc_init_zeroed(scratch.data(), scratch.size()) != 0)
        fail(MSG_FALSE_POSITIVE_RULES_0210, rulesfile);
    fp_set unused{};
    make_fp_list(rulesfile, &unused, scratch.data(), 0);
}

}  // namespace

int mk_host_binfiles(const char* rulesfile) {
    map scripts{};
    map names{};
    // The source is read once here: this reading tells its warnings.
    // The rules reader would stop with the same number.
    require_readable_rules_source(rulesfile, MSG_FAILED_OPEN_FILE_0010);
    set_source_reporting({stderr, nullptr, true, false});
    require_well_formed_rules_source(rulesfile);
    read_fp_nodes(rulesfile);
    make_detectors(rulesfile, nullptr, &scripts);
    source_reporting_off();
    free_fp_node_list();
    if (scripts.base.node_count == 0) {
        map_deinit_(&scripts.base);
        std::fputs(MSG_NO_HOST_SCRIPTS_0160, stderr);
        return 0;
    }

    map_iter it = map_iter_();
    while (const char* path = map_next_(&scripts.base, &it)) {
        char base[BASE_NAME_LEN + 1];
        script_base_name(path, base);
        if (map_insert_new_(&names.base, path, base, sizeof base) != 0)
            fail(MSG_SCRIPT_LIST_CREATION_0206, path);
    }

    static const build_child_messages child_msgs = {
        .fork_failed = MESSAGE_TEXT(MSG_FORK_ERROR_0161),
        .exit_code = MESSAGE_TEXT(MSG_CHILD_EXITED_CODE_0175, 0),
        .signal = MESSAGE_TEXT(MSG_CHILD_TERMINATED_ABNORMALLY_0176, 0),
    };
    run_build_child(
        [&] {
            write_raw_files(&scripts, &names);
            release_scripts(&scripts, &names);
        },
        child_msgs);

    // The read-back proves the format and the checksum; the storages are
    // not compared with the source.
    static const install_messages list_install = {
        .restore_failed = MESSAGE_TEXT(MSG_RESTORE_TEST_0177, ""),
        .rename_failed = MESSAGE_TEXT(MSG_CANT_RENAME_0203, "", "", 0, ""),
    };
    static const install_messages script_install = {
        .restore_failed = MESSAGE_TEXT(MSG_RESTORE_TEST_0178, ""),
        .rename_failed = MESSAGE_TEXT(MSG_CANT_RENAME_0203, "", "", 0, ""),
    };
    // The read-back does prove that pointer 0 is a whole root of the
    // file's kind: a map record for the list, a rule record for a script.
    install_area_file(
        SCRIPT_LIST_RAW, SCRIPT_LIST,
        [](void* storage) {
            if (brp_checked_root(storage, ROOT_OF_SCRIPT_LIST) == nullptr)
                fail(list_install.restore_failed, SCRIPT_LIST_RAW);
        },
        true, list_install);
    it = map_iter_();
    while (map_next_(&names.base, &it) != nullptr) {
        const std::string final_name = std::string(static_cast<const char*>(map_value_(&it))) + ".srule";
        const std::string raw = final_name + ".raw";
        install_area_file(
            raw.c_str(), final_name.c_str(),
            [&raw](void* storage) {
                if (brp_checked_root(storage, ROOT_OF_SCRIPT_RULES) == nullptr)
                    fail(script_install.restore_failed, raw.c_str());
            },
            true, script_install);
    }

    release_scripts(&scripts, &names);
    return 0;
}
