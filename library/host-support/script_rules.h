// Script rules: rules that apply to one script only (or, under the key "*",
// to every script), one small storage per script, indexed by the autorules
// map of the script list. They are loaded lazily, on the first check in a
// script, and cached for the life of the process. The host-facing operations
// are declared in tavo_storage.h.
//
// Files, under "phptavorin.compiled.rules/" of the install root:
//   "autorules.slistdump" / "autorules.slist"   the script list (dump, else rules file);
//                                               pointer 0: map script -> base name text
//   <base name> ".sruledump" / ".srule"         one script's rules (dump, else rules file);
//                                               pointer 0: first rule, chained by next
#pragma once

#include <cstdint>

#include "map.h"
#include "tavo_storage.h"

inline constexpr const char* TAVO_SCRIPT_RULES_DIR = "phptavorin.compiled.rules/";
inline constexpr const char* TAVO_SCRIPT_LIST_NAME = "autorules";
inline constexpr const char* TAVO_SCRIPT_LIST_DUMP_EXT = ".slistdump";
inline constexpr const char* TAVO_SCRIPT_LIST_FILE_EXT = ".slist";
inline constexpr const char* TAVO_SCRIPT_RULES_DUMP_EXT = ".sruledump";
inline constexpr const char* TAVO_SCRIPT_RULES_FILE_EXT = ".srule";

// Cache value of a key known to have no rules.
inline constexpr uintptr_t TAVO_NO_SCRIPT_RULES = UINTPTR_MAX;

// The script list in use.
struct tavo_script_list {
    const map* autorules;             // the autorules map inside storage, or null
    void* storage;                    // the storage holding it, or null
    tavo_storage_release_fn release;  // releases storage
};
extern tavo_script_list tavo_script_list_state;

// The last answer for one kind of key, by the host's pointer.
struct tavo_script_rules_memo {
    const char* host_name;  // host pointer of the last lookup, or null
    uintptr_t result;       // entry address, TAVO_NO_SCRIPT_RULES, or 0 (none yet)
};

// Loaded script rules.
struct tavo_script_rules_cache {
    map loaded;                      // heap map: key -> 8-byte entry address or TAVO_NO_SCRIPT_RULES
    tavo_script_rules_memo script;   // memo for script-name keys
    tavo_script_rules_memo any;      // memo for the key "*"
};
extern tavo_script_rules_cache tavo_script_rules_state;
