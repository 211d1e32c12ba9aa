// The rules whitelist source: the YAML form that rwldump prints, read back
// so that a whitelist can be written (mkwhitelist) and proposed (tune).
//
//   "/var/www/html/w/includes/AutoLoader.php":
//   - 23005
//   "/var/www/html/index.php": [24001, 24003]
//   "": [0]            # "" is the common list, which holds for every script
//
// A mapping from a script path to its list of rule ids (0: every rule),
// between optional "---" and "..." lines; comments anywhere. A list holds at
// most 255 ids (a version 4 record's count is one byte).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct whitelist_entry {
    std::string path;
    std::vector<uint32_t> ids;
    std::size_t line = 0;  // of the path in the source, from 1
};

// Most ids one list of a version 4 whitelist holds, and the longest path
// (its field holds the path and a zero byte, in a 16-bit size).
inline constexpr std::size_t WL_SOURCE_MAX_IDS = 255;
inline constexpr std::size_t WL_SOURCE_MAX_PATH = 65534;

// Reads a whitelist source; a source the writer cannot carry exactly ends
// the tool with "[0420] ..." (or "[0204] ..." for malformed YAML) and 255.
std::vector<whitelist_entry> read_whitelist_source(const char* path);

// The path as a YAML double-quoted scalar: quotes, backslashes and every
// byte below 0x20 or 0x7f escaped, so that no path can end its key.
std::string whitelist_source_key(const std::string& path);

// One entry in the source form: the key line, then one "- ID" line per id
// (or "[]" on the key line for no id).
void write_whitelist_entry(std::FILE* out, const whitelist_entry& e, const std::vector<std::string>& comments);
