// Re-checks of the plain list files against a restored storage: every entry
// a list file holds must be in the storage object the build made from it.
//
//   check                        file                    storage object
//   check_file_rev_ordered_set   "exclude_files_list"    exclude_files (rev_ordered_set)
//   check_file                   "black_urls_list"       black_urls (map)
//   check_file_param             "params_pattern_list"   params (map of function infos)
//   check_file_rce               "rce_patterns_list"     rce_patterns (list head)
//
// A null path or an absent file passes. Each check returns only when the
// file passes; the first missing (or wrongly present) entry ends the process
// with its numbered message on standard error and status 255. Lines are read
// as the build reads them (line_reader.h).
#pragma once

#include <cstddef>

struct rce_pattern;

// set: the address of a 24-byte rev_ordered_set record. The file is read
// through the build's suspicious-list reader, so the process-wide susp list
// is emptied before and after.
void check_file_rev_ordered_set(const char* path, void* set);

// map: the address of a 32-byte typed map record.
void check_file(const char* path, void* map);

// map: the params map. Each line goes to check_param.
void check_file_param(const char* path, void* map);

// One params line of len bytes (not modified): 0 when it passes. A line
// whose lists the map does not hold for its function ends the process.
int check_param(const char* line, std::size_t len, void* map);

// list: the head of the restored rce pattern list.
void check_file_rce(const char* path, rce_pattern* list);
