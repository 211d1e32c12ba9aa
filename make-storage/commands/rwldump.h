// rwldump: prints a rules whitelist file as YAML on descriptor 1.
#pragma once

int rules_whitelist_dumpfile(const char* path);
