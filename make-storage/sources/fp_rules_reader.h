// Reader of the "fp_rules" section of a rules source: the global
// false-positive set of the storage root and the process-wide node list that
// the rules reader looks exception ids up in.
//
// The nodes are fp_node records (fp_node.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fp_node.h"

struct fp_set;

// The node list: appended in file order by every fill or check pass and
// never emptied during a build, so lookups by id find the first pass's node.
extern fp_node* fp_node_list_head;
extern fp_node* fp_node_list_tail;

// Number of "fp_rule" entries of path.
int make_fp_list_count(const char* path);

// Sizes fp_rules in storage (capacity = entry count; lists = that many zero
// addresses) and inserts every distinct "filename" value into its files.
void make_fp_list_prepare_keys(const char* path, fp_set* fp_rules, void* storage);

// checking 0: prepares fp_rules, then compiles every exception into storage
// and chains it under its file. checking 1: compares the section with an
// fp_rules restored from a rules file (storage is not written). Both append
// one node per entry to the node list. Returns 0; every failure or mismatch
// ends the process with a numbered message.
int make_fp_list(const char* path, fp_set* fp_rules, void* storage, int checking);

// First node with this fp_id, or null.
fp_node* find_fp_node(int32_t fp_id);

// Releases every node of the list and empties it.
void free_fp_node_list();
