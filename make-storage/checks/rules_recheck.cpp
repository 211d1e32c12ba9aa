#include "rules_recheck.h"

#include "yaml_tokens.h"

void test_detectors(const char* path, rule*, void*) {
    yaml_check_file(path, {"[0028] Failed to initialize parser!\n", "[0029] Failed to open file!\n"});
}

void test_groups_detectors(const char* path, rules_group*) {
    yaml_check_file(path, {"[0075] Failed to initialize parser!\n", "[0076] Failed to open file!\n"});
}
