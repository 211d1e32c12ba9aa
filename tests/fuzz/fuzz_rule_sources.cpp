// The rule-source readers, each over the same input as "rules.yaml": every
// section reader of the build into a fresh storage area, mksbins' reading of
// the rules that name a script, and, when the whole build succeeds, the
// verification of that storage against the same input.
#include <cstdint>
#include <cstring>
#include <vector>

#include "build_sequence.h"
#include "env_table.h"
#include "fp_rules_reader.h"
#include "fuzz_support.h"
#include "global_data.h"
#include "groups_reader.h"
#include "map.h"
#include "region_allocator.h"
#include "restore_verification.h"
#include "rule_compile.h"
#include "rule_records.h"
#include "rules_reader.h"
#include "sections_reader.h"

namespace {

constexpr std::size_t AREA_SIZE = 8 << 20;
std::vector<unsigned char> area_bytes(AREA_SIZE);
constexpr const char* SOURCE = "rules.yaml";

// A fresh area with a zeroed root record as pointer 0, as a build starts.
global_data* fresh_storage() {
    void* area = tavo_fuzz::fresh_area(area_bytes);
    auto* g = static_cast<global_data*>(brp_calloc(area, 1, static_cast<int32_t>(GLOBAL_DATA_SIZE)));
    brp_make_pointers_table(area, 1);
    brp_set_pointer_to_number(area, 0, g);
    return g;
}

void release_heap_rules(map* scripts) {
    map_iter it = map_iter_();
    while (map_next_(&scripts->base, &it) != nullptr) {
        rule* r = static_cast<rule*>(tavo::load_ptr(map_value_(&it)));
        while (r != nullptr) {
            rule* next = r->next;
            free_rule(r);
            r = next;
        }
    }
    map_deinit_(&scripts->base);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    tavo_fuzz::start_tool_harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tavo_fuzz::write_input(SOURCE, data, size);
    using tavo_fuzz::run_reader;
    void* area = area_bytes.data();

    // Each section reader on its own, so that one refusing the input does
    // not keep the others from reading it.
    global_data* g = fresh_storage();
    run_reader([&] { make_transformators(SOURCE, g->params, area, 0); });
    run_reader([&] { make_danger(SOURCE, g->params, area, 0); });
    run_reader([&] { make_fp_list(SOURCE, &g->fp_rules, area, 0); });
    run_reader([&] { g->rules = make_detectors(SOURCE, area, nullptr); });
    run_reader([&] { g->rules_groups = make_groups_detectors(SOURCE, area); });
    run_reader([&] { make_groups(SOURCE, g->groups, area, 0); });
    run_reader([&] { make_writeloggers(SOURCE, g->writeloggers, area, 0); });
    run_reader([&] { make_signs(SOURCE, &g->signs, area, 0); });
    free_fp_node_list();

    // mksbins: the rules that name a script, read onto the heap.
    map scripts{};
    run_reader([&] { make_detectors(SOURCE, nullptr, &scripts); });
    release_heap_rules(&scripts);

    // The whole build, then its verification.
    g = fresh_storage();
    const bool built = run_reader([&] {
        fill_params_list_full("rce_patterns_list", "suspicious_files_list", "black_urls_list", "params_pattern_list",
                              SOURCE, "exclude_files_list", area, g);
    });
    if (built) run_reader([&] { test_restore_data(area, area); });
    free_fp_node_list();
    return 0;
}
