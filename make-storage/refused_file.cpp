#include "refused_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// What the bare "fail" leaves out, on standard error: which file, and why,
// as far as the outside of the file tells. damaged says what a readable
// regular file that was refused may be.
void explain_refused_file(const char* path, const char* damaged) {
    struct stat st;
    if (stat(path, &st) != 0)
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
    else if (!S_ISREG(st.st_mode))
        std::fprintf(stderr, "%s: not a regular file\n", path);
    else if (access(path, R_OK) != 0)
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
    else
        std::fprintf(stderr, "%s: %s\n", path, damaged);
}

const char DAMAGED_RULES_FILE[] =
    "not a rules file of this tool, or damaged: its format, size, relocations or checksum are wrong";
const char REFUSED_DUMP[] = "not a dump of this tool for this machine, damaged, or its mapping address is taken";
