// mkpd: compiles the rule sources of the current directory into the pattern
// database ".rules.v2", which the runtime judges calls with in place of the
// rules storage.
//
// The sources are read by the same build sequence as mkbin, into a storage
// area in this process; the storage's rules, groups and false-positive sets
// are then expressed as bit masks over Hyperscan and PCRE matches (the
// mapping is tabled in the README). A rule whose meaning the format cannot
// carry exactly is refused with its id and the reason; with a partial build
// asked for, it is left out and listed on standard error instead.
#pragma once

#include <optional>
#include <string>

#include "pattern_db_writer.h"

struct global_data;

// The byte every match of the PCRE expression, anchored at the text's
// start, begins with, or -1 when there is no one such byte (or the empty text
// may match): what the runtime's rule index reads from the same expression
// (expression_facts.h). mkpd splits the call-text databases by it.
int expression_first_byte(const std::string& expression);

// Why rule r (of the storage whose root is gd) cannot be carried exactly, or
// none when it can.
std::optional<std::string> pattern_db_refusal(const struct rule& r, const global_data& gd);

// The description of the pattern database that judges like the storage of gd
// (area: the storage area). Rules that cannot be carried end the process with
// their id and reason, unless partial is set: then each is listed on standard
// error and left out.
pd_description describe_pattern_database(void* area, const global_data& gd, bool partial);

// mkpd itself: 0 after ".rules.v2" was written, attached by the runtime's
// reader and checked, then renamed into place; every failure ends the process
// with a numbered message and status 255, leaving nothing under the final
// name (an existing ".rules.v2" stays as it was).
int mk_pattern_db(bool partial);
