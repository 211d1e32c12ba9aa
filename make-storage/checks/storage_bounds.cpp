/*
 * Each check runs the matching library validator and hands its verdict to one helper, which ends
 * the process on damage.
 */
#include "storage_bounds.h"

#include "area_bounds.h"
#include "fail.h"
#include "messages.h"

namespace {

// Null means nothing was found; other text goes into the message.
void fail_on(const char* damage) {
    if (damage != nullptr) fail(MSG_STORAGE_BOUNDS_TEST_0230, damage);
}

}  // namespace

void check_storage_bounds(const void* storage, const global_data* root) {
    fail_on(brp_rules_storage_damage(storage, root));
}

void check_rule_list_bounds(const void* storage, const rule* head) { fail_on(brp_rule_list_damage(storage, head)); }

void check_script_list_bounds(const void* storage, const void* list) {
    fail_on(brp_script_list_damage(storage, list));
}
