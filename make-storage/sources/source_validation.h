// Well-formedness of a rules source, proved with libyaml's parser (its event
// interface) before the readers run. The readers see only tokens, and the
// scanner behind them accepts much that is not YAML (an unclosed quote that
// swallows the lines after it, a key where none may stand); libyaml's parser
// refuses it, with the line, the column and the problem. A well-formed source
// builds exactly as it would without this check.
//
// The same walk over the events tells, while warnings are on, about the
// top-level keys that name no section (the readers look their sections up by
// name and pass over any other key in silence).
#pragma once

#include <string>

// A syntax error: where libyaml found it and the whole [0204] message.
struct yaml_syntax_problem {
    unsigned long line = 0;    // from 1
    unsigned long column = 0;  // from 1
    std::string problem;       // libyaml's words, its context included
    std::string message;       // "[0204] Syntax error in ...\n"
};

// Parses path to its end. True when it is well-formed YAML, and also when it
// cannot be opened (the readers report that with their own messages); false
// with the problem filled otherwise.
bool rules_source_well_formed(const char* path, yaml_syntax_problem* problem);

// For mkbin, mksbins and test: ends the process with the [0204] message and
// status 255 when path is not well-formed.
void require_well_formed_rules_source(const char* path);

// For mkbin and mksbins, before anything is built: when path cannot be
// opened, ends the process with open_failed (the message of the command's
// first reader, e.g. "[0085] Failed to open file!\n"), followed by the file
// name and the system's reason, and status 255.
void require_readable_rules_source(const char* path, const char* open_failed);

// The sections of a rules source, as the readers name them.
inline constexpr const char* rules_source_sections[] = {
    "preffix", "danger", "groups", "writeloggers", "signs", "fp_rules", "rules_group", "rules",
};
