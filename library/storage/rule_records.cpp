#include "rule_records.h"

#include <cstring>

const char* const tavo_action_names[RULE_ACTION_COUNT] = {"log", "block", "kill", "disabled", "no_action"};

const char* rule_action_name(int32_t action) {
    if (action < 0 || action >= RULE_ACTION_COUNT) return nullptr;
    return tavo_action_names[action];
}

const char* const rule_target_names[RULE_TARGET_COUNT] = {
    "fpa_notblock_postitive_script_negative",
    "fpa_negative",
    "fpa_negative_only",
    "before_execution_negative",
};

int32_t rule_target_bit(const char* name) {
    if (name == nullptr) return 0;
    for (int32_t i = 0; i < RULE_TARGET_COUNT; ++i)
        if (std::strcmp(name, rule_target_names[i]) == 0) return int32_t{1} << i;
    return 0;
}

const char* rule_target_name(int32_t bit) {
    for (int32_t i = 0; i < RULE_TARGET_COUNT; ++i)
        if (bit == (int32_t{1} << i)) return rule_target_names[i];
    return nullptr;
}
