#include "build_sequence.h"

#include <cstring>

#include "env_table.h"
#include "fp_rules_reader.h"
#include "global_data.h"
#include "groups_reader.h"
#include "list_files.h"
#include "map.h"
#include "old_format.h"
#include "rev_ordered_set.h"
#include "rules_groups.h"
#include "rules_reader.h"
#include "sections_reader.h"

// The order is part of the storage layout: every pass of a build runs the
// same readers in the same order, so the passes issue identical allocation
// requests and their areas differ only in pointer words. The suspicious
// files list is read per rule by the rules reader, not here.
void fill_params_list_full(const char* rce_list, const char* /*susp_list*/, const char* black_urls_list,
                           const char* params_list, const char* rules_source, const char* exclude_list,
                           void* area, void* gd) {
    auto* g = static_cast<global_data*>(gd);

    // Function letters.
    std::memset(g->params, 0, sizeof g->params);
    make_transformators(rules_source, g->params, area, 0);

    std::memset(g->black_urls, 0, sizeof g->black_urls);
    std::memset(g->reserved, 0, sizeof g->reserved);

    // Plain list files.
    read_file_from_map(black_urls_list, reinterpret_cast<brp_map*>(g->black_urls), area);
    read_file_params_from_map(params_list, reinterpret_cast<brp_map*>(g->params), area);
    g->rce_patterns = read_file_from_storage(rce_list, area);

    // Sections of the rules source.
    make_danger(rules_source, g->params, area, 0);
    make_fp_list(rules_source, &g->fp_rules, area, 0);
    g->rules = make_detectors(rules_source, area, nullptr);
    g->rules_groups = make_groups_detectors(rules_source, area);
    make_groups(rules_source, g->groups, area, 0);

    std::memset(g->old_format, 0, sizeof g->old_format);
    std::memset(g->old_convert, 0, sizeof g->old_convert);
    make_old_format(g->old_format, g->old_convert, g->params, area);

    make_writeloggers(rules_source, g->writeloggers, area, 0);
    make_signs(rules_source, &g->signs, area, 0);

    tavo_make_env_table(area, g->env_table, 0);
    fill_rules_groups_list(g->rules, g->rules_groups, area);

    read_rev_ordered_set_from_file(exclude_list, reinterpret_cast<rev_ordered_set*>(g->exclude_files), area);
}
