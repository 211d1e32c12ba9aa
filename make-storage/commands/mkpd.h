// mkpd: compiles the rule sources of the current directory into the pattern
// database ".rules.v2", which the runtime judges calls with in place of the
// rules storage.
//
// The sources are read by the same build sequence as mkbin, into a storage
// area in this process, and verified as mkbin verifies its own; the storage
// is then described as a pattern database (pattern_db_description.h) and
// written.
#pragma once

// 0 after ".rules.v2" was written, attached by the runtime's reader and
// checked, then renamed into place; every failure ends the process with a
// numbered message and status 255, leaving nothing under the final name (an
// existing ".rules.v2" stays as it was).
int mk_pattern_db(bool partial);
