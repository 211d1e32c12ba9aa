/*
 * Formats, gates and counts the messages about a source, under one process-wide mode that stays
 * silent until a stream is set. The public variadic functions all pass through one gate, which
 * drops the message or counts it and then prints it. The other helpers keep no state: they suggest
 * a known name for a misspelt one, try an expression in PCRE and judge whether a text is entirely
 * a number.
 */
#include "source_warnings.h"

#include <pcre.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The stream and the counts are borrowed: nothing here closes or frees them, so they must outlive
// the mode that names them.
source_reporting_mode reporting;

void tell(const char* kind, const char* path, unsigned long line, unsigned long column, const char* fmt,
          va_list ap) {
    if (line == 0)
        std::fprintf(reporting.stream, "%s: %s: ", path, kind);
    else
        std::fprintf(reporting.stream, "%s:%lu:%lu: %s: ", path, line, column, kind);
    std::vfprintf(reporting.stream, fmt, ap);
    std::fputc('\n', reporting.stream);
    // Flushed per message, so what was told is already out if the process then ends without
    // flushing stdio.
    std::fflush(reporting.stream);
}

// Levenshtein distance, small words only.
std::size_t edit_distance(const char* a, const char* b) {
    const std::size_t n = std::strlen(a), m = std::strlen(b);
    // One row is enough: row[j] is the distance from the letters of a taken so far to the first j
    // letters of b. For "id" against "is" it goes 0 1 2, then 1 0 1, then 2 1 1, and the answer is
    // the last cell, 1.
    std::vector<std::size_t> row(m + 1);
    for (std::size_t j = 0; j <= m; ++j) row[j] = j;
    for (std::size_t i = 1; i <= n; ++i) {
        std::size_t diag = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= m; ++j) {
            // Keeps the previous row's value before it is overwritten; the next column needs it as
            // its diagonal.
            const std::size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diag = up;
        }
    }
    return row[m];
}

}  // namespace

void set_source_reporting(const source_reporting_mode& mode) { reporting = mode; }
bool source_warnings_on() { return reporting.stream != nullptr && reporting.warnings; }
bool source_sample_errors_on() { return reporting.stream != nullptr && reporting.sample_errors; }

namespace {

// One warning or error, counted, at a place given as line and column from 1.
void tell_counted(bool warning, const char* path, unsigned long line, unsigned long column, const char* fmt,
                  va_list ap) {
    // Errors ignore the warnings flag and need only a stream. The gate stands before the counting,
    // so a message that is not told is not counted either.
    if (warning ? !source_warnings_on() : reporting.stream == nullptr) return;
    if (reporting.counts) ++(warning ? reporting.counts->warnings : reporting.counts->errors);
    tell(warning ? "warning" : "error", path, line, column, fmt, ap);
}

unsigned long counted_from_1(std::size_t n) { return static_cast<unsigned long>(n + 1); }

}  // namespace

void source_warning(const char* path, unsigned long line, unsigned long column, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tell_counted(true, path, line, column, fmt, ap);
    va_end(ap);
}

void source_error(const char* path, unsigned long line, unsigned long column, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tell_counted(false, path, line, column, fmt, ap);
    va_end(ap);
}

void source_warning_at(const char* path, const yaml_mark_t& mark, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tell_counted(true, path, counted_from_1(mark.line), counted_from_1(mark.column), fmt, ap);
    va_end(ap);
}

void source_error_at(const char* path, const yaml_mark_t& mark, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    tell_counted(false, path, counted_from_1(mark.line), counted_from_1(mark.column), fmt, ap);
    va_end(ap);
}

std::string did_you_mean(const char* word, const char* const* known, std::size_t count) {
    // Near enough: at most two edits, and fewer edits than the word has
    // letters (so "x" is not taken for "id").
    const std::size_t len = std::strlen(word);
    const char* best = nullptr;
    // One more than the two edits allowed. The strict comparison below also makes the earlier name
    // win a tie. "dangr" is 1 edit from "danger" and is matched; "x" is 2 from "id", not fewer
    // than its 1 letter, and is not.
    std::size_t best_distance = 3;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t d = edit_distance(word, known[i]);
        if (d < best_distance && d < len) {
            best = known[i];
            best_distance = d;
        }
    }
    return best ? std::string(" (did you mean \"") + best + "\"?)" : std::string();
}

std::string pcre_refusal(const char* expression) {
    const char* error = nullptr;
    int offset = 0;
    // Compiled with no options and PCRE's built-in tables, only to see whether it is accepted; the
    // result is freed at once.
    pcre* re = pcre_compile(expression, 0, &error, &offset, nullptr);
    if (re != nullptr) {
        pcre_free(re);
        return {};
    }
    return std::string(error ? error : "refused") + " at offset " + std::to_string(offset);
}

bool is_whole_integer(const char* text) {
    char* end = nullptr;
    (void)std::strtol(text, &end, 10);
    // strtol skips leading blanks itself, so only trailing ones are left to skip below. "2x" stops
    // at the "x" and fails the last test. Only the form is judged, not the range.
    if (end == text) return false;  // no digits: read as 0
    while (*end != '\0' && std::isspace(static_cast<unsigned char>(*end))) ++end;
    return *end == '\0';
}
