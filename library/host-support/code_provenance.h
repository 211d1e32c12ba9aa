// The folder of written-code marks and the trust rule a mark must meet.
//
// Marks of code PHP wrote live in a folder of their own, by default
// "written-code/" of the install root: owned by root (or the named rules
// owner), mode 1733. Every user may add an entry and reach one by its name,
// nobody but its owner may list it, and the sticky bit keeps a mark from
// being removed or replaced by anyone but its owner (or root). Because any
// local user may add entries, a mark counts only when it is a regular file,
// not a link, with one name, owned by root or by the owner of the file it
// marks: a user cannot mark another user's files (and so have them blocked).
// The folder cannot be listed, so a lookup is one fstatat; the names found
// absent are kept across requests while the folder stays unchanged.
// The operator's malware directory is read for written-code marks as well
// (older set-ups keep both kinds there), under the same rule.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

// The folder of written-code marks in the install root, when no other is named.
inline constexpr const char* TAVO_WRITTEN_CODE_DIR = "written-code";

namespace tavo {

// The reason a mark (its lstat-like status st) does not count for a marked
// file owned by file_owner, or null when it counts.
const char* mark_refusal(const struct stat& st, uid_t file_owner);

// The reason a folder (its status st, opened without following a link) is
// no folder of written-code marks for a trusted owner check, or null.
const char* marks_folder_refusal(const struct stat& st);

// A request starts: the names found absent from the folder of written-code
// marks are kept when it has not changed (and not within the last second),
// else forgotten.
void written_code_rinit();

}  // namespace tavo
