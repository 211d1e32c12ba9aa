#include "restore_verification.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include "area_bounds.h"
#include "byte_io.h"
#include "env_table.h"
#include "fail.h"
#include "fp_rules_reader.h"
#include "global_data.h"
#include "groups_reader.h"
#include "list_checks.h"
#include "map.h"
#include "messages.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "rules_recheck.h"
#include "sections_reader.h"
#include "storage_bounds.h"

namespace {

constexpr const char* RULES_SOURCE = "rules.yaml";

const map_base* base_of(const unsigned char* typed_map) { return &reinterpret_cast<const map*>(typed_map)->base; }

// After a failed comparison: what the map holds, in its iteration order, so
// the mismatch can be read off the output. Then the process ends.
[[noreturn]] void fail_with_string_map(const char* message, const unsigned char* typed_map) {
    std::fputs(message, stderr);
    const map_base* m = base_of(typed_map);
    map_iter it = map_iter_();
    while (const char* key = map_next_(m, &it)) {
        const auto* value = static_cast<const char*>(map_get_(m, key));
        std::fprintf(stderr, "Array --%s-- --> --%s--\n", key, value != nullptr ? value : "");
    }
    fail("%s", "");
}

[[noreturn]] void fail_with_int_map(const char* message, const unsigned char* typed_map) {
    std::fputs(message, stderr);
    const map_base* m = base_of(typed_map);
    map_iter it = map_iter_();
    while (const char* key = map_next_(m, &it)) {
        const void* value = map_get_(m, key);
        std::fprintf(stderr, "Array --%s-- --> --%d--\n", key, value != nullptr ? tavo::load<int32_t>(value) : 0);
    }
    fail("%s", "");
}

}  // namespace

void check_rules_groups_list(rule* rules, rules_group* groups) {
    // Rules are matched by id, not by record: every link of every group is
    // filed once under the id of its rule, in the order the groups and their
    // member lists give, so each rule sees its groups as a full search would.
    std::unordered_map<uint64_t, std::vector<uint32_t>> filed_under_of;
    for (const rules_group* g = groups; g != nullptr; g = g->next)
        for (const group_member_link* link = g->members; link != nullptr; link = link->next)
            if (link->rule_record != nullptr)
                filed_under_of[static_cast<uint64_t>(link->rule_record->id)].push_back(
                    static_cast<uint32_t>(g->group_id));

    for (const rule* r = rules; r != nullptr; r = r->next) {
        const auto id = static_cast<unsigned long>(r->id);
        const auto group_id = static_cast<uint32_t>(r->group_id);
        if (group_id == 0) fail(MSG_RULE_ID_GROUP_0127, id);
        const auto filed = filed_under_of.find(static_cast<uint64_t>(r->id));
        if (filed == filed_under_of.end())
            fail(MSG_RULE_ID_GROUP_0129, id, group_id);
        for (uint32_t filed_under : filed->second)
            if (filed_under != group_id)
                fail(MSG_RULE_ID_GROUP_0128, id,
                     group_id, filed_under);
    }
}

void test_restore_data(void* storage, void* area) {
    // Pointer 0 must be a whole root record: a storage of another kind (a
    // script list, a per-script file) has a smaller one.
    auto* g = static_cast<global_data*>(brp_checked_root(storage, ROOT_OF_RULES_STORAGE));
    if (g == nullptr) fail(MSG_RESTORE_POINTER_TEST_0140);
    // Every address the checks below follow is proved first.
    check_storage_bounds(storage, g);

    // The plain list files.
    check_file_rev_ordered_set("exclude_files_list", g->exclude_files);
    check_file("black_urls_list", g->black_urls);
    check_file_param("params_pattern_list", g->params);
    check_file_rce("rce_patterns_list", g->rce_patterns);

    // The sections of the rules source, read again by their own readers in
    // checking mode. They look maps up in an area, which a mapped dump does
    // not give.
    if (area != nullptr) {
        if (make_transformators(RULES_SOURCE, g->params, area, 1) != 0)
            fail_with_string_map(MSG_STRING_PREPARE_0141, g->params);
        if (make_groups(RULES_SOURCE, g->groups, area, 1) != 0)
            fail_with_string_map(MSG_STRING_PREPARE_0142, g->groups);
        if (make_danger(RULES_SOURCE, g->params, area, 1) != 0)
            fail_with_string_map(MSG_STRING_DANGER_PREPARE_0143, g->params);
        if (make_writeloggers(RULES_SOURCE, g->writeloggers, area, 1) != 0)
            fail_with_int_map(MSG_WRITELOGGERS_PREPARE_0144, g->writeloggers);
        if (make_signs(RULES_SOURCE, &g->signs, area, 1) != 0) fail(MSG_SIGNS_0190);
        // Ends the process itself on a mismatch.
        make_fp_list(RULES_SOURCE, &g->fp_rules, area, 1);
    }

    // The runtime cannot work without these three hooked.
    const map_base* params = base_of(g->params);
    if (map_get_(params, "system") == nullptr)
        fail_with_string_map(MSG_STRING_PREPARE_EXEC_0145, g->params);
    if (map_get_(params, "include") == nullptr)
        fail_with_string_map(MSG_STRING_PREPARE_URL_0146, g->params);
    if (map_get_(params, "fopen") == nullptr)
        fail_with_string_map(MSG_STRING_PREPARE_FILE_0147, g->params);

    test_detectors(RULES_SOURCE, g->rules, area);
    test_groups_detectors(RULES_SOURCE, g->rules_groups);

    // Checking mode does not use the area, so this runs on a mapped dump too.
    tavo_make_env_table(area, g->env_table, 1);

    check_rules_groups_list(g->rules, g->rules_groups);
}
