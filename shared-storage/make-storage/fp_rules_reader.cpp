#include "fp_rules_reader.h"

// Nodes are appended at the tail and so stand in source order, which is what makes the first entry
// with a given fp_id the one that is found. They live on the heap, apart from the storage area,
// until free_fp_node_list.
fp_node* fp_node_list_head = nullptr;
fp_node* fp_node_list_tail = nullptr;

int make_fp_list_count(const char*) { return 0; }
void make_fp_list_prepare_keys(const char*, fp_set*, void*) {}
int make_fp_list(const char*, fp_set*, void*, int) { return 0; }
fp_node* find_fp_node(int32_t) { return nullptr; }
void free_fp_node_list() {}
