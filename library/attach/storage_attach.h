// Attaching a rules storage: the choice between the installation's rules
// files and dumps, the shared lock while a rules file is read, the global
// copy and its views, the whitelist, the preparation of the stored
// expressions, and the release of all of it. The host-facing operations are
// declared in tavo_storage.h; the state they set is in global_copy.h.
//
// Installation paths, relative to the install root:
//   "sigs/PA_RULES_VERSION/.rules"       rules file of the signature set (candidate A)
//   "sigs/PA_RULES_VERSION/.rulesdump"   its mapped dump
//   ".rules"                             rules file of the installation (candidate B)
//   ".rulesdump"                         its mapped dump
//   ".tavo-lock"                         shared-locked while a rules file is read
//   ".tavo-install-lock"                 held (flock) by make-storage install from its
//                                        first copy to its last rename
//   "rules_whitelist"                    whitelist when no application is named
//   "applications/<id>_rules_whitelist"  whitelist of application <id>
#pragma once

#include <cstddef>

#include "tavo_storage.h"

inline constexpr const char* TAVO_SIGS_RULES_PATH = "sigs/PA_RULES_VERSION/.rules";
inline constexpr const char* TAVO_SIGS_DUMP_PATH = "sigs/PA_RULES_VERSION/.rulesdump";
inline constexpr const char* TAVO_RULES_PATH = ".rules";
inline constexpr const char* TAVO_DUMP_PATH = ".rulesdump";
inline constexpr const char* TAVO_LOCK_PATH = ".tavo-lock";
inline constexpr const char* TAVO_INSTALL_LOCK_PATH = ".tavo-install-lock";
// The names install gives its copies until they are renamed into place:
// this prefix, a random part, '-', then the final name.
inline constexpr const char* TAVO_INSTALL_TEMP_PREFIX = ".tmp-";
inline constexpr const char* TAVO_WHITELIST_PATH = "rules_whitelist";
inline constexpr const char* TAVO_APPLICATIONS_DIR = "applications/";

// Forms the whitelist path for an application id (null, or one starting with
// "-1", names none) into out. False when the id could name a file outside
// "applications/" (it holds "/" or "..") or the path does not fit.
bool tavo_whitelist_path(char* out, std::size_t out_size, const char* app_id);


// Makes area, loaded and checked by the caller, the attached storage with
// release as its release function: the root record, the views, the
// whitelist and the script list, as tavo_make_global_copy does after its
// load (the same results, 2 for a null area, 3 without a root record). The
// caller has released the previous attach, or taken it out of the globals.
int tavo_adopt_storage(void* area, tavo_storage_release_fn release, const tavo_storage_options* options);
// The same for a pattern database that tavo_pd_database_init has mapped.
void tavo_adopt_pattern_database(const tavo_storage_options* options);
// A rules file the host names, read under the shared lock and checked as
// the attach checks it: the storage (released by tavo_release_heap_storage)
// or null. The attached state is left alone.
void* tavo_load_named_rules_file(const char* path);
void tavo_release_heap_storage(void* area);
