// Readers of the sections of the rules source that describe the hooked
// functions themselves: "preffix" (function letters), "danger" (danger
// marks), "writeloggers" (set of function names) and "signs" (the database
// signature number).
//
// Function info, the value of a params entry (key = function name): the text
// of the "preffix" key the function is listed under, then "s0", with its NUL.
// Keys are single letters, so the rest of the system reads three bytes:
//   0  the function's letter
//   1  's', or 'd' for a function named in "danger"
//   2  '0' plus the list mask (set later from the params list file)
//
// Every map argument is the address of a 32-byte typed map record; signs is
// the address of a little-endian signed 64-bit number at any alignment.
// checking 0 builds into storage; checking 1 only compares the source with
// the restored storage and returns 1 on the first mismatch. All return 0
// otherwise; failures end the process with a numbered message.
#pragma once

int make_transformators(const char* path, void* params, void* storage, int checking);
int make_danger(const char* path, void* params, void* storage, int checking);
int make_writeloggers(const char* path, void* writeloggers, void* storage, int checking);
int make_signs(const char* path, void* signs, void* storage, int checking);
