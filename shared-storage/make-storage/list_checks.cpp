/*
 * Checks with empty bodies: no argument is read, and check_param answers 0 for any input.
 */
#include "list_checks.h"

void check_file_rev_ordered_set(const char*, void*) {}
void check_file(const char*, void*) {}
void check_file_param(const char*, void*) {}
int check_param(const char*, std::size_t, void*) { return 0; }
void check_file_rce(const char*, rce_pattern*) {}
