// The attached storage as the runtime units see it.
//
// One place holds the root record of the attached rules storage; every unit
// that reads the rules (function info, black URLs, rules, groups, the
// false-positive set) reads it from here. The attach sets it and clears it on
// release; tests set it to a storage they built.
//
// The rest of the process-wide attach state lives beside it, one record per
// concern: the storage that holds the root record, the views into the root
// record, and the description of the rules in use.
#pragma once

#include <cstdint>

#include "global_data.h"
#include "install_paths.h"
#include "map.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "tavo_storage.h"

// Root record of the attached storage, or null while detached. In
// pattern-database mode it is the built-in empty root record.
extern global_data* tavo_global_copy;

// The storage the root record lives in.
struct tavo_attached_storage {
    void* area;                        // the attached storage area, or null
    tavo_storage_release_fn release;   // releases area: free() for a rules file
                                       // restored to the heap, mmapdumpfile_free
                                       // for a mapped dump
};
extern tavo_attached_storage tavo_global_storage;

// Views: each the address of one field of tavo_global_copy, set by a
// successful attach and valid only until the next release (they are not
// cleared). In pattern-database mode every view but black_urls and fp_rules
// is null.
struct tavo_root_views {
    map* params;                     // function name -> 3-byte function info
    map* black_urls;                 // black URL names
    map* old_format;                 // legacy function table: name -> int32
    map* old_convert;                // legacy hook prefix -> function name
    map* writeloggers;               // function name -> int32
    fp_set* fp_rules;                // global false-positive set
    rev_ordered_set* exclude_files;  // exclude list names
};
extern tavo_root_views tavo_views;

// Database version of the rules in use.
inline constexpr int32_t TAVO_DB_VERSION_STORAGE = 0;   // a rules storage
inline constexpr int32_t TAVO_DB_VERSION_PATTERN = 1;   // a pattern database

// What the rules in use are and where they came from.
struct tavo_database_info {
    int32_t version;                       // TAVO_DB_VERSION_*, 0 at start
    char current_path[TAVO_PATH_BUFFER];   // path of the rules in use, "" before any choice
};
extern tavo_database_info tavo_database;
