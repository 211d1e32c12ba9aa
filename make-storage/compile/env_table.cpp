#include "env_table.h"

#include <cstring>

#include "fail.h"
#include "global_data.h"
#include "region_allocator.h"

void tavo_make_env_table(void* area, void* env_table, int checking) {
    auto* table = static_cast<unsigned char*>(env_table);

    if (checking != 0) {
        for (const char* name : env_table_names) {
            const char* stored = env_slot_get(table, tavo_env_gencrc(name));
            if (stored == nullptr) fail("[0120] Something wrong on env table test can't find %s\n", name);
            if (std::strcmp(stored, name) != 0)
                fail("[0121] Something wrong on env table test wrong value %s=>%s\n", name, stored);
        }
        return;
    }

    for (std::size_t slot = 0; slot < ENV_TABLE_SLOTS; ++slot) env_slot_set(table, slot, nullptr);
    for (const char* name : env_table_names) {
        const uint8_t slot = tavo_env_gencrc(name);
        const char* taken = env_slot_get(table, slot);
        if (taken != nullptr) fail("[0122] Something wrong on env table generation %s with %s\n", name, taken);
        char* copy = brp_strdup(area, name);
        if (copy == nullptr) fail("[0123] Something wrong with mem alloc for env table for string %s\n", name);
        env_slot_set(table, slot, copy);
    }
}
