// replay: drives the real runtime through its public operations, exactly as
// a host does, over the calls of a trace (replay_trace.h), and prints the
// verdict on each call.
//
//   make-storage replay [--root DIR] [--rules-file FILE] [--stats] [--explain] TRACE
//
// --root names the install root (the current directory by default); the
// runtime picks there the rules it would pick in a PHP worker. --rules-file
// attaches that rules file instead, as a host that names its own does.
// --stats turns the runtime's counters on and lists the rules that cost the
// most time; --explain lists, for each call, the rules tried and the test at
// which each one failed.
#pragma once

struct command_line;

// The line as the command table parsed it. 0 every expectation held; 1 one
// failed; 255 with a numbered message when the trace or the rules cannot be
// used.
int replay_trace_file(const command_line& line);
