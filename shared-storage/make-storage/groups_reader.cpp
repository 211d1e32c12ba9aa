#include "groups_reader.h"

int make_groups(const char*, void*, void*, int) { return 0; }
rules_group* make_groups_detectors(const char*, void*) { return nullptr; }
