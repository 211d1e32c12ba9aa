// The tool's command table and the parser it drives. One row per command
// says everything the command line knows about it: its name, the arguments
// it requires, the options it takes and its lines of the usage text. The
// parser, the usage text and the checks of the documentation (man page,
// completion, README) all read the same rows.
#pragma once

#include <string>
#include <vector>

// An option: "--partial" (a flag) or "--root DIR" (value names the value).
struct command_option {
    const char* name;
    const char* value;  // the value's placeholder in the usage text, or null for a flag
};

// A command line the table accepted: the command's required arguments in
// their order, and the options given with their values ("" for a flag).
struct command_line {
    int argc;
    char** argv;                                              // as main got them
    std::vector<const char*> operands;                        // the required arguments, in order
    std::vector<std::pair<const char*, const char*>> options; // (name, value) as given

    bool has(const char* option) const;
    // The value given with option (the last, when given twice), or null
    // when it was not given.
    const char* value(const char* option) const;
};

struct command {
    const char* name;
    std::vector<const char*> operands;  // placeholders of the required arguments, in order
    std::vector<command_option> options;
    const char* help;                   // the usage text under the command's line, its indent included
    int (*run)(const command_line& line);
    // What may follow the required arguments, as the usage text shows it:
    // one optional argument ("[source]"), any number of them ("events..."),
    // or nothing (null). They join operands.
    const char* more = nullptr;
};

// Exit statuses of the dispatch itself: the usage text asked for, and a
// command line the table does not accept (so that a misspelt command or
// option in a script is not taken for success).
inline constexpr int EXIT_USAGE_ASKED = 0;
inline constexpr int EXIT_USAGE_ERROR = 2;

// "mkpd [--partial]", "replay [--root DIR] ... trace": the command's line of
// the usage text, without the program name.
std::string command_synopsis(const command& c);

// The usage text for the program path (its last component is shown), one
// entry per row, without a final newline.
std::string usage_text(const std::vector<command>& table, const char* program_path);

// Runs the command that argv[1] names exactly, with its line checked first:
// options anywhere after the command, each known to it and with its value;
// exactly its required arguments. A line without its arguments prints the
// usage text; an unknown option, an option without its value ([0277]) or a
// stray argument ([0295]) prints one message on standard error. Those and an
// unknown command end with EXIT_USAGE_ERROR.
int run_command_line(const std::vector<command>& table, int argc, char** argv);
