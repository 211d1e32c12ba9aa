// Which files of the installation the runtime may load.
//
// The runtime runs regular-expression bytecode straight from the rules files,
// dumps, script rules and the exclude pattern, and PCRE trusts that bytecode.
// A file that another user can write (mode bit o+w), or that is not a
// regular file, is therefore treated as absent.
#pragma once

#include <sys/stat.h>

// True when path names a regular file that no other user can write; *st then
// holds its status (following symbolic links). False, with *st undefined,
// otherwise.
bool tavo_usable_installed_file(const char* path, struct stat* st);
