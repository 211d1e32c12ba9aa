// What the pattern database says, made from a built rules storage: the
// storage's rules, groups and false-positive sets expressed as bit masks over
// Hyperscan and PCRE matches (the mapping is tabled in the README). A rule
// whose meaning the format cannot carry exactly is refused with its id and the
// reason; with a partial build asked for, it is left out and listed on
// standard error instead. mkpd writes the description (pattern_db_writer.h).
#pragma once

#include <optional>
#include <string>

#include "pattern_db_writer.h"

struct global_data;

// The byte every match of the PCRE expression, anchored at the text's
// start, begins with, or -1 when there is no one such byte (or the empty text
// may match): what the runtime's rule index reads from the same expression
// (expression_facts.h). The call-text databases are split by it.
int expression_first_byte(const std::string& expression);

// Why rule r (of the storage whose root is gd) cannot be carried exactly, or
// none when it can.
std::optional<std::string> pattern_db_refusal(const struct rule& r, const global_data& gd);

// The description of the pattern database that judges like the storage of gd
// (area: the storage area). Rules that cannot be carried end the process with
// their id and reason, unless partial is set: then each is listed on standard
// error and left out.
pd_description describe_pattern_database(void* area, const global_data& gd, bool partial);
