// Which files of the installation the runtime may load, and how it opens
// them.
//
// The runtime runs regular-expression bytecode straight from the rules files,
// dumps, script rules and the exclude pattern, and PCRE trusts that bytecode.
// A file of the installation is therefore used only when it is a regular
// file owned by root or by the worker's (effective) user and writable by
// neither group nor others, in a directory that the same holds for (as sshd's
// StrictModes asks of a home directory). Anything else is treated as absent,
// with one notice naming the file and the reason (notices.h); a file that
// does not exist is absent without a notice.
//
// Files are opened with O_NONBLOCK and O_NOFOLLOW, and checked with fstat on
// the open descriptor, so that a FIFO, a device or a symbolic link in the
// installation never makes a worker wait, and what was checked is what gets
// read.
#pragma once

#include <sys/stat.h>

#include <cstddef>

// Opens path read-only for the attach; the descriptor (close-on-exec), with
// *st its fstat, when the file may be used; -1 otherwise (with a notice
// unless the file does not exist).
int tavo_open_installed_file(const char* path, struct stat* st);

// Whether path may be used (opened and checked as above, then closed); *st
// holds its status when true.
bool tavo_usable_installed_file(const char* path, struct stat* st);

// Reads up to size bytes of the open file from offset 0 into buf; the count
// read (short only at the end of the file or on an error).
std::size_t tavo_read_installed_file(int fd, unsigned char* buf, std::size_t size);

// Why st (a file) or dir_st (its directory) may not be used, or null.
const char* tavo_untrusted_reason(const struct stat& st, const struct stat& dir_st);
