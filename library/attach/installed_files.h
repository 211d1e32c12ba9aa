// Which files of the installation the runtime may load, and how it opens
// them.
//
// The runtime runs regular-expression bytecode straight from the rules files,
// dumps, script rules and the exclude pattern, and PCRE trusts that bytecode.
// A file of the installation is therefore used only when whoever could have
// written it, or could have put it at its path, is trusted: the trust rule.
//
// Trusted owners are root and, when the operator names one, the rules' owner
// (tavo_set_rules_owner; none by default). The workers' own user is never
// trusted unless it is the one named: code that runs as the workers (a web
// shell) must not be able to give them rules of its own.
//   - every directory from "/" down to the file is owned by a trusted owner
//     and writable by neither group nor others, unless it is sticky and
//     owned by root (as /tmp is: others may add entries there, but not
//     rename or remove another's);
//   - the file is a regular file owned by a trusted owner and writable by
//     neither group nor others.
// Anything else is treated as absent, with one notice naming the file and
// the reason (notices.h); a file that does not exist is absent without one.
//
// The path is walked from "/" one directory at a time with openat(...,
// O_NOFOLLOW | O_DIRECTORY), each directory checked on its open descriptor,
// and the file is opened relative to the last one (O_NOFOLLOW, O_NONBLOCK):
// nothing can be swapped between the check and the use, no symbolic link is
// followed anywhere on the path, and a FIFO or a device never makes a worker
// wait.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

// Whose files are trusted, as the trust rule judges them for one user.
struct tavo_trust_policy {
    uid_t workers_user;  // the user the rules are judged for (the workers')
    bool owner_named;    // an operator named a rules' owner
    uid_t rules_owner;   // that owner
};

// The policy of this process: its effective user, and the owner named by
// tavo_set_rules_owner.
tavo_trust_policy tavo_process_trust_policy();

// Opens path (absolute; a relative one is taken from the current directory)
// read-only under policy: the descriptor (close-on-exec), with *st its
// fstat, when the trust rule holds for the file and every directory above
// it; -1 otherwise, with *reason why ("not used: ...") or null when the
// file does not exist. With directory, path names a directory that must
// hold as the directories on the way do.
int tavo_open_trusted(const char* path, const tavo_trust_policy& policy, struct stat* st, const char** reason,
                      bool directory = false);

// Opens path read-only for the attach under this process's policy; the
// descriptor, with *st its fstat, when the file may be used; -1 otherwise
// (with a notice unless the file does not exist).
int tavo_open_installed_file(const char* path, struct stat* st);

// Whether path may be used (opened and checked as above, then closed); *st
// holds its status when true.
bool tavo_usable_installed_file(const char* path, struct stat* st);

// Reads up to size bytes of the open file from offset 0 into buf; the count
// read (short only at the end of the file or on an error).
std::size_t tavo_read_installed_file(int fd, unsigned char* buf, std::size_t size);
