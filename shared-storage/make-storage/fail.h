// The tool fails fast: a numbered message on its stream, then exit status 255.
// Each caller passes the whole message, number included, e.g.
//   fail("[0148] Fork error\n");
#pragma once

[[noreturn]] void fail(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The same on standard output (the child-status reports).
[[noreturn]] void fail_stdout(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
