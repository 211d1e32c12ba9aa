// What the file system answered during the current request: the real paths
// the prechecks resolve (tavo_translate_to_real_path against the script's
// directory) and the danger marks of the paths the inclusion tests join, kept
// from the request start (tavo_check_chain_rinit) to the next one, so a
// request that names the same file on many calls asks once.
//
// Small fixed tables (no allocation): a path too long for a slot, or a slot
// taken by another path, is simply asked again. Nothing is kept before the
// first request start, so a host that never starts requests asks every time.
#pragma once

#include <cstddef>

namespace tavo {

// Forgets every answer: a new request starts.
void request_paths_rinit();

// Forgets every answer until the next request start (the malware directory
// changes).
void forget_request_paths();

// tavo_translate_to_real_path(path, base, out, out_size), answered from the
// request's table when the same path and base were resolved before.
int real_path_for_request(const char* path, const char* base, char* out, int out_size);

// The danger mark of the joined path in directory dirfd (the configured
// malware directory), when the request has it: 0 or 1, or -1 when it must
// be asked.
int request_mark(const char* joined, int dirfd);
// Keeps the answer for joined.
void keep_request_mark(const char* joined, int dirfd, int marked);

}  // namespace tavo
