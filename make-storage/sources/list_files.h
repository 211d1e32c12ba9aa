// Readers of the plain list files of the rule sources, and the small text
// helpers the YAML readers and the re-checks share.
//
//   file                                reader                          result
//   "rce_patterns_list"                 read_file_from_storage          list of rce_pattern records
//   "black_urls_list"                   read_file_from_map              brp_map: line -> int32 1
//   "params_pattern_list"               read_file_params_from_map       list masks in the params map
//   "exclude_files_list"                read_rev_ordered_set_from_file  rev_ordered_set of endings
//   "suspicious_files_list.<group>"     add_susp_file_to_list           the process-wide susp list
//
// A missing or unreadable list file is not an error: the reader returns and
// leaves its structure as the caller initialised it. Lines are read with
// read_list_lines (line_reader.h): a line longer than 4095 bytes arrives in
// pieces, each treated as a line.
//
// Each accepted line of "rce_patterns_list" becomes an rce_pattern record
// (rce_pattern.h) in the storage area.
//
// The study block is compile_pcre's copy of the first study_size bytes of
// PCRE's extra-data record (its flags word first). Only the flags word is kept;
// the words after it, which hold a build-time heap address and bytes PCRE leaves
// unset, are stored as zero, so a stored block never refers outside its area
// and pcre_exec simply sees no study data behind it.
//
// List mask: byte 2 of a function's function info in the params map holds
// '0' + mask, with the LIST_MASK_* bits of function_info.h.
//
// susp_list node (24 bytes, heap): name (heap string), next, prev. One list
// exists per process, reached through susp_list_head / susp_list_tail; every
// user empties it with free_susp_list before and after use. No name of a
// well-formed list is an ending of another of its names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "function_info.h"
#include "map.h"
#include "rce_pattern.h"
#include "rev_ordered_set.h"
#include "text_copies.h"

// The mask bit of a list name (exact, case-sensitive), or 0 for any other
// token. The params reader and its re-check share it.
unsigned list_mask_bit(const char* token);

// ---- "rce_patterns_list" -------------------------------------------------

// Splits an rce line "id|action|expression": returns how many of the first
// two bars were found (0, 1 or 2). With 2 it cuts the text at both bars and
// points *action and *expression at the second and third fields (the
// expression may hold further bars); otherwise text is left as it was.
// Shared with the re-check.
int split_rce_line(char* text, char** action, char** expression);

// 1 when an rce line's action field makes its pattern a logging one.
int rce_action_is_log(const char* action);

// Reads the pattern list into area. Returns its head, or null when the file
// is absent, holds no pattern, or an allocation failed (the root then holds
// no list and the restore verification reports the missing patterns).
rce_pattern* read_file_from_storage(const char* path, void* area);

// One line: the new record linked after prev; prev itself for a blank line;
// null on an allocation failure. A pattern that does not compile is stored
// with status -1.
rce_pattern* add_file_value_item_storage(rce_pattern* prev, char* line, std::size_t len, void* area);

// ---- "black_urls_list" ---------------------------------------------------

// Stores every non-blank trimmed line of path as a key of map with the
// 4-byte value 1. Failures end the process ([0001], [0002]).
void read_file_from_map(const char* path, brp_map* map, void* area);

// One line: 0, or -1 when the key copy fails. A failed store in the map ends
// the process with [0001].
int add_file_value_item_map(char* line, std::size_t len, brp_map* map, void* area);

// ---- "params_pattern_list" -----------------------------------------------

// Sets the list masks of the functions that params already holds.
void read_file_params_from_map(const char* path, brp_map* params, void* area);

// Parses a params line in place: leading spaces, the function name up to the
// first ':' or space (cut there), then list names separated by runs of ',',
// space, LF or CR, each after optional spaces and ':'. False when the line
// has no separator; otherwise *name points at the name and *mask holds the
// bits of the known list names (0 when none). Shared with the re-check.
// unknown_list, when given, sees each token that names no list.
bool parse_params_line(char* line, std::size_t len, const char** name, unsigned* mask,
                       void (*unknown_list)(const char* token, void* ctx) = nullptr, void* ctx = nullptr);

// One line; always 0.
int add_params_value_item_map(char* line, std::size_t len, brp_map* params, void* area);

// ---- suspicious-file lists and the exclude set ---------------------------

struct susp_list {
    char* name;
    susp_list* next;
    susp_list* prev;
};
static_assert(sizeof(susp_list) == 24);

extern susp_list* susp_list_head;
extern susp_list* susp_list_tail;

// Empties the list into set (area, or the heap when area is null), in the
// order of the list: free_susp_list, add_susp_file_to_list(path),
// read_rev_ordered_set_from_list, free_susp_list.
void read_rev_ordered_set_from_file(const char* path, rev_ordered_set* set, void* area);

// Appends the names of path to the list, keeping only the shortest endings.
// Out of memory ends the process ([0003], [0004]).
void add_susp_file_to_list(const char* path);

// The names a list keeps of names (prepared, in file order): each name that
// no other one ends, once, in the order of its last occurrence; names without
// a dot are dropped. The same as appending them one by one with the ending
// test, in O(n log n).
std::vector<std::string> shortest_endings(const std::vector<std::string>& names);

// The prepared non-empty lines of path (none when it cannot be read).
std::vector<std::string> read_file_names(const char* path);

// 1 when tail is a non-empty ending of text (equal texts included), else 0.
int strstr_rev(const char* text, const char* tail);

// Initialises set with exactly the list's node count (area, or the heap when
// area is null) and inserts every name; an empty list leaves set untouched.
void read_rev_ordered_set_from_list(rev_ordered_set* set, void* area);
// The same from names kept by shortest_endings.
void read_rev_ordered_set_from_names(const std::vector<std::string>& names, rev_ordered_set* set, void* area);

// Releases every node of the list and leaves it empty.
void free_susp_list();

// Writes each name of the list on its own line to standard output.
void print_susp_list();

// The older exclude reader (no ending test): one slot per raw line, every
// prepared non-empty line inserted.
void read_rev_ordered_set_from_file_old(const char* path, rev_ordered_set* set, void* area);

// ---- text helpers --------------------------------------------------------

// Base-0 conversions (decimal, 0x hexadecimal, leading 0 octal) of the whole
// text. 0 on success; a nonzero code otherwise, *out untouched, errno as the
// conversion left it (callers print it).
int parse_long(const char* text, int64_t* out);
int parse_ulong(const char* text, uint64_t* out);

// Cuts s at its first '#'.
void remove_comment(char* s);
// Comment cut, then trailing and leading blanks (space, tab, LF, CR)
// removed, in place.
void prepare_file_name(char* s);
