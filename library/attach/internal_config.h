// The internal configuration file and the filtered environment lookup.
//
// The configuration is one process-wide heap map from key to value text,
// filled from a file of "key = value" lines whose keys belong to the host.
// The host-facing operations are declared in tavo_storage.h.
#pragma once

#include <cstddef>

#include "map.h"

// Size of the line buffer: a longer line is read in pieces, each piece taken
// as a line.
inline constexpr std::size_t TAVO_CONFIG_LINE_BUFFER = 30000;

// The configuration map (all zero while empty).
extern map tavo_internal_config;
