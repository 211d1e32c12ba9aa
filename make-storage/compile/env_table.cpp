/*
 * Gives each built-in environment variable name the one slot that tavo_env_gencrc computes from
 * it, or checks a filled table by comparing the string in that slot with the name.
 */
#include "env_table.h"

#include <cstring>

#include "fail.h"
#include "global_data.h"
#include "messages.h"
#include "region_allocator.h"

void tavo_make_env_table(void* area, void* env_table, int checking) {
    auto* table = static_cast<unsigned char*>(env_table);

    if (checking != 0) {
        for (const char* name : env_table_names) {
            const char* stored = env_slot_get(table, tavo_env_gencrc(name));
            if (stored == nullptr) fail(MSG_ENV_TABLE_TEST_0120, name);
            if (std::strcmp(stored, name) != 0)
                fail(MSG_ENV_TABLE_TEST_0121, name, stored);
        }
        return;
    }

    // Clearing comes first because the loop below takes any non-null slot as occupied.
    for (std::size_t slot = 0; slot < ENV_TABLE_SLOTS; ++slot) env_slot_set(table, slot, nullptr);
    for (const char* name : env_table_names) {
        const uint8_t slot = tavo_env_gencrc(name);
        // No other slot is tried, so a name listed twice also fails here.
        const char* taken = env_slot_get(table, slot);
        if (taken != nullptr) fail(MSG_ENV_TABLE_GENERATION_0122, name, taken);
        char* copy = brp_strdup(area, name);
        if (copy == nullptr) fail(MSG_MEM_ALLOC_ENV_0123, name);
        env_slot_set(table, slot, copy);
    }
}
