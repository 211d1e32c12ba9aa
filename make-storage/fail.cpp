/*
 * Ends the process with a formatted message, flushed before exit, or hands the failure to an
 * installed handler instead.
 */
#include "fail.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

void (*fail_note)() = nullptr;
fail_handler current_handler = nullptr;

void print_flushed(FILE* stream, const char* fmt, va_list ap) {
    // Formatting here consumes ap, so the print below relies on the handler not returning.
    if (current_handler != nullptr) {
        char message[1024];
        std::vsnprintf(message, sizeof message, fmt, ap);
        current_handler(255);
    }
    std::vfprintf(stream, fmt, ap);
    std::fflush(stream);
}

}  // namespace

void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    print_flushed(stderr, fmt, ap);
    va_end(ap);
    if (fail_note) {
        void (*note)() = fail_note;
        // Cleared before the call, so a note that itself fails cannot run again.
        fail_note = nullptr;
        note();
        std::fflush(stderr);
    }
    std::exit(255);
}

void set_fail_note(void (*note)()) { fail_note = note; }

void fail_stdout(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    print_flushed(stdout, fmt, ap);
    va_end(ap);
    std::exit(255);
}

void set_fail_handler(fail_handler handler) { current_handler = handler; }
