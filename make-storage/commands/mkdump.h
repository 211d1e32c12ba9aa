// mkdump: turns a rules file into a dump mapped at a fixed address, written
// to a temporary name and renamed into place.
#pragma once

// 0 on success, 1 on failure.
int mk_mmap_dumpfile(const char* binfile, const char* dumpfile);
