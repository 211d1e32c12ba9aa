// The tool fails fast: a numbered message on its stream, then exit status 255.
// Each caller passes the whole message, number included, from the catalogue
// (messages.h), e.g.
//   fail(MSG_FORK_ERROR_0148);
#pragma once

[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same on standard output (the child-status reports).
[[noreturn]] void fail_stdout(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A message text kept in a record slot (the isolated build's messages) is
// printed where the compiler cannot see it. MESSAGE_TEXT(text, samples...)
// is the text itself; its unevaluated call hands the text, with sample
// arguments of the types the slot is printed with, to a format-checked
// declaration, so the compiler checks the conversions where the text is
// written.
int message_format_check(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
#define MESSAGE_TEXT(text, ...) \
    (sizeof(message_format_check(text __VA_OPT__(, ) __VA_ARGS__)) != 0 ? (text) : (text))

// A word that fail adds on standard error after the message, while set: for
// a cause that the place which fails cannot see (the sizing pass running
// out of room shows as a reader's allocation failure). Null to clear.
void set_fail_note(void (*note)());

// The fuzz harnesses run the tool's readers in one long process: with a
// handler set, a failure formats its message (so every argument is still
// read) and calls the handler with the exit status instead of printing and
// ending the process. The handler must not return (it throws). No command
// of the tool sets one.
using fail_handler = void (*)(int status);
void set_fail_handler(fail_handler handler);
