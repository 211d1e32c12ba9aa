// What a bare "fail" leaves out when a command refuses a file it was given
// (mkdump, qtest and test, show), on standard error: the file and why it was
// refused, as far as the outside of the file tells (missing, not a regular
// file, unreadable), else the damaged text: DAMAGED_RULES_FILE for a rules
// file, REFUSED_DUMP for a dump.
#pragma once

void explain_refused_file(const char* path, const char* damaged);
extern const char DAMAGED_RULES_FILE[];
extern const char REFUSED_DUMP[];
