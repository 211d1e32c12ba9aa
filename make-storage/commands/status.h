// status: what is installed under an install root and what a worker would
// attach from it, as YAML on standard output. The root is judged for the
// workers as install judges it (workers_view.h); the attach is the runtime's
// own, run in a child that becomes the workers.
#pragma once

#include "command_line.h"

// The command line as the command table took it: the options "--root DIR",
// "--user NAME", "--rules-owner NAME" and "--event-log FILE".
// status: 0 a worker would attach rules, every installed file passes the
// reader's checks and the event log can be written; 1 otherwise; 2 bad
// command line.
int status_command(const command_line& line);
