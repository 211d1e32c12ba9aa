// test and qtest: load a mapped dump and check its checksum; test also
// verifies it against the sources in the current directory.
#pragma once

// quick: qtest (load and checksum only). 0 on success, 1 on failure; a
// mismatch with the sources ends the process with its own message.
int test_mmap_dumpfile(const char* dumpfile, int quick);
