// install: putting the compiled files of the current directory into an
// install root.
//
// install holds the root's install lock (one install at a time per root),
// removes the temporary copies killed installs left, copies every compiled
// file (installed_set.h) that differs from its installed copy to a fresh
// temporary name in its final folder (exclusive, with a random part), writes
// it out (fsync), checks the copy with the reader of its kind, and only when
// every copy passed renames them into place in the set's order, then syncs
// the folders. A worker that attaches at any moment therefore maps a whole
// file, never one being written, and sees a consistent set; a set identical
// to the installed one changes nothing. Files are left mode 0644, owned by
// whoever runs the tool.
//
// install and status (status.h) judge the root for the workers
// (workers_view.h): every directory from "/" down and every file by the
// runtime's trust rule, for the user the workers run as and the rules owner
// they trust.
#pragma once

#include "command_line.h"

// The command line as the command table took it: the options "--root DIR",
// "--user NAME", "--rules-owner NAME" and "--event-log FILE".
// install: 0 installed; 2 bad command line; 255 failed (numbered message),
// with the installation as it was.
int install_command(const command_line& line);
