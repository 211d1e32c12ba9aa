// The per-process debug log and the dumps of a call's parameters into it.
// The operations are declared in tavo_storage.h (section 12).
//
// Each message opens the file named by the host's prefix, ".", and the
// process id, appends one formatted text and closes it again, so worker
// processes never share a file and nothing stays open between messages.
// The prefix often names a shared directory, so the file is opened without
// following a symbolic link, created private (0600), and written only when
// it is a regular file of the process's user.
#pragma once

#include <cstddef>

namespace tavo {

// A message is formatted into this many bytes and cut to fit.
inline constexpr std::size_t DEBUG_LOG_TEXT_SIZE = 16000;

// Opens the log file at path for one append, or returns -1 when it cannot
// be opened or is not a regular file owned by the process's user.
int open_debug_log(const char* path);

}  // namespace tavo
