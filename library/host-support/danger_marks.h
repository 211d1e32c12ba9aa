// The malware directory's entries, read once per request.
//
// A danger mark is an entry of the malware directory named by the hex
// SHA-256 of a path. Rather than asking the file system on every judged
// call, the request start reads the directory's names into a process-local
// table (no allocation: a fixed table, filled through getdents64) and the
// calls of that request look names up in it. The table is read again only
// when the directory changed (its identity or modification time), or when
// its modification time was too recent to tell a later change from it.
// Entries that are links are still checked on the file system (a mark is
// an entry whose target exists), and a directory with more entries than the
// table holds is checked on the file system as before.
#pragma once

namespace tavo {

// Reads the configured malware directory's names for the request starting
// now (or keeps the table when the directory has not changed).
void danger_marks_rinit();

// Forgets the table: the configured directory changes.
void forget_danger_marks();

// 1 when dirfd holds an entry (links followed) named by the hex SHA-256 of
// text, answered from the request's table when it was read from dirfd.
int has_mark_for(int dirfd, const char* text);

// This process just wrote the entry named by the hex SHA-256 of text into
// the directory the table was read from: the table of this request holds it
// too (or is given up when it is full).
void note_new_mark(int dirfd, const char* text);

}  // namespace tavo
