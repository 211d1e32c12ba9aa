/*
 * One shared token walk serves both entry points; only the pair of messages handed to it differs.
 */
#include "rules_recheck.h"

#include "messages.h"
#include "yaml_tokens.h"

void test_detectors(const char* path, rule*, void*) {
    yaml_check_file(path, {MSG_FAILED_INITIALIZE_PARSER_0028, MSG_FAILED_OPEN_FILE_0029});
}

void test_groups_detectors(const char* path, rules_group*) {
    yaml_check_file(path, {MSG_FAILED_INITIALIZE_PARSER_0075, MSG_FAILED_OPEN_FILE_0076});
}
