// The mapped dump commands: mkdump, qtest, test.
#pragma once

// 0 on success, 1 on failure.
int mk_mmap_dumpfile(const char* binfile, const char* dumpfile);
int test_mmap_dumpfile(const char* dumpfile, int quick);
