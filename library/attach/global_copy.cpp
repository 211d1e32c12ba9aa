/*
 * Defines the process-wide attach state, which starts detached: null pointers, zeroed records.
 */
#include "global_copy.h"

global_data* tavo_global_copy = nullptr;
tavo_attached_storage tavo_global_storage = {nullptr, nullptr};
tavo_root_views tavo_views = {};
tavo_database_info tavo_database = {};
