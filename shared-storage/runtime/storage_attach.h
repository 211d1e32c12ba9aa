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
//   "rules_whitelist"                    whitelist when no application is named
//   "applications/<id>_rules_whitelist"  whitelist of application <id>
#pragma once

#include <cstddef>

inline constexpr const char* TAVO_SIGS_RULES_PATH = "sigs/PA_RULES_VERSION/.rules";
inline constexpr const char* TAVO_SIGS_DUMP_PATH = "sigs/PA_RULES_VERSION/.rulesdump";
inline constexpr const char* TAVO_RULES_PATH = ".rules";
inline constexpr const char* TAVO_DUMP_PATH = ".rulesdump";
inline constexpr const char* TAVO_LOCK_PATH = ".tavo-lock";
inline constexpr const char* TAVO_WHITELIST_PATH = "rules_whitelist";
inline constexpr const char* TAVO_APPLICATIONS_DIR = "applications/";

// Forms the whitelist path for an application id (null, or one starting with
// "-1", names none) into out. False when the id could name a file outside
// "applications/" (it holds "/" or "..") or the path does not fit.
bool tavo_whitelist_path(char* out, std::size_t out_size, const char* app_id);
