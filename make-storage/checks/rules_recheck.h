// The rule-section walks of the restore verification: two walks over the
// rules source, which read the whole file token by token (so the source the
// storage was built from still parses) and compare nothing.
#pragma once

struct rule;
struct rules_group;

// Reads path to its stream end. rules and area are the restored rules list
// and its area (the area is null for a mapped dump); neither is read.
// Ends the process with "[0028] ..." when the parser cannot be initialised,
// "[0029] ..." when the file does not open, "[0204] ..." on a syntax error.
void test_detectors(const char* path, rule* rules, void* area);

// The same walk for the rules groups: "[0075] ..." and "[0076] ...".
void test_groups_detectors(const char* path, rules_group* rules_groups);
