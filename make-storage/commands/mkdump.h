// The mapped dump commands: mkdump, qtest, test.
#pragma once

// 0 on success, 1 on failure.
int mk_mmap_dumpfile(const char* binfile, const char* dumpfile);
int test_mmap_dumpfile(const char* dumpfile, int quick);

// What a bare "fail" leaves out, on standard error: the file and why it was
// refused, as far as the outside of the file tells (missing, not a regular
// file, unreadable), else the damaged text: DAMAGED_RULES_FILE for a rules
// file, REFUSED_DUMP for a dump.
void explain_refused_file(const char* path, const char* damaged);
extern const char DAMAGED_RULES_FILE[];
extern const char REFUSED_DUMP[];
