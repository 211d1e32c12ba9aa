// The server variables: the fixed set of environment names that matter to a
// request (host, script, request and document-root variables, their DEVU_
// forms set by the web server integration, a few test headers), its
// exact-match filter, and the global server list filled from the process
// environment or "/proc/self/environ". The operations are those of section 7
// of tavo_storage.h.
//
// The names are those of env_names.h, which the build also files into the
// environment table of the storage root.
//
// global server list, one process-wide tavo_param_list (tavo_global_server):
//   every node's value is a whole environment entry (name, '=', value) of a
//   name in the set, with its length (capped at 1024 by the list); nodes have
//   no name; the order is the environment's. Empty until
//   tavo_init_global_server, emptied by tavo_clean_global_server.
#pragma once

#include <cstddef>

#include "tavo_storage.h"

// Names of the set (env_names.h) are 9 to 20 bytes long; no other length is
// ever in it.
inline constexpr std::size_t ENV_NAME_MIN_LENGTH = 9;
inline constexpr std::size_t ENV_NAME_MAX_LENGTH = 20;

// The file iter_proc_self_environ reads when the process has no environ.
inline constexpr const char* PROC_SELF_ENVIRON = "/proc/self/environ";

extern tavo_param_list tavo_global_server;
