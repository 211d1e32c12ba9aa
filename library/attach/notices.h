// Notices: the library's one channel for what a host should log about the
// files it was given. The library prints nothing; each notice is one line,
// "<path>: <reason>", handed to the host's hook (tavo_set_notice_hook) as it
// happens and kept, for the host to log after an attach, in the notices of
// the last attach (tavo_attach_notices). The host operations are declared in
// tavo_storage.h.
#pragma once

#include <cstddef>

// The capacity of the last attach's notices; later lines are cut.
inline constexpr std::size_t TAVO_NOTICES_SIZE = 4096;

// Reports that the file at path is not used, and why.
void tavo_notice(const char* path, const char* reason);

// The same, for files loaded again and again (per-script files): a line
// already reported by this process is not reported again.
void tavo_notice_once(const char* path, const char* reason);

// Empties the notices of the last attach: called as an attach starts.
void tavo_begin_attach_notices();
