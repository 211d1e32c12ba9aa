// What the rule-source readers accept but is most likely a mistake: an
// unknown key, a value read as 0, an expression that does not compile, a
// list file that cannot be read. Telling it never changes what is built or
// the exit status. The form is the one compilers use:
//
//   rules.yaml:12:7: warning: unknown rule key "detecton" (did you mean "detection"?): its value is ignored
//   rce_patterns_list:2:9: warning: expression "(x" does not compile: missing ) at offset 2: ...
//   black_urls_list: warning: cannot be read (Is a directory): it is taken as empty
//
// Reporting is off unless a command turns it on: a build runs its readers
// several times (three build passes, then the verification), and only the
// pass that turns reporting on speaks, so each warning is told once.
#pragma once

#include <yaml.h>

#include <cstddef>
#include <cstdio>
#include <string>

// What was told while reporting was on. check keeps it in memory shared with
// the child that runs the readers, so that the counts survive a child that
// a reader's failure ends.
struct source_report {
    unsigned warnings = 0;
    unsigned errors = 0;
};

// What reporting tells, and where.
struct source_reporting_mode {
    FILE* stream = nullptr;           // null: nothing is told
    source_report* counts = nullptr;  // may be null
    bool warnings = false;            // tell the readers' warnings
    // check only: a false-positive sample that fails its verification is an
    // error told here, and the verification goes on instead of stopping.
    bool sample_errors = false;
};

// Sets the mode; the default (and source_reporting_off) tells nothing.
void set_source_reporting(const source_reporting_mode& mode);
inline void source_reporting_off() { set_source_reporting({}); }
bool source_warnings_on();
bool source_sample_errors_on();

// line and column count from 1; line 0 names the whole file (column unused).
void source_warning(const char* path, unsigned long line, unsigned long column, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
void source_error(const char* path, unsigned long line, unsigned long column, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// At a libyaml mark (which counts from 0).
void source_warning_at(const char* path, const yaml_mark_t& mark, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));
void source_error_at(const char* path, const yaml_mark_t& mark, const char* fmt, ...)
    __attribute__((format(printf, 3, 4)));

// " (did you mean "x"?)" for the known name nearest to word, or "" when none
// is near enough to be a likely misspelling.
std::string did_you_mean(const char* word, const char* const* known, std::size_t count);
template <std::size_t N>
std::string did_you_mean(const char* word, const char* const (&known)[N]) {
    return did_you_mean(word, known, N);
}

// Why PCRE refuses an expression, e.g. "missing ) at offset 3"; "" when it
// compiles.
std::string pcre_refusal(const char* expression);

// Whether the integer reading of text (its leading decimal number) takes the
// whole text, surrounding blanks aside: "12" and " -3 " do, "high", "2x" and
// "" do not.
bool is_whole_integer(const char* text);
