#include "mkdump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mapped_dump.h"
#include "refused_file.h"
#include "rules_file.h"

// Longest dump path prefix kept when forming the temporary name.
static constexpr std::size_t DUMP_PATH_MAX = 4095;

namespace {

// mkdump failed: either the rules file is refused, or the dump could not be
// made (the system's reason is printed above by the step that failed).
void explain_mkdump_failure(const char* binfile, const char* tmpfile) {
    void* probe = brp_restore_dump(binfile, TAVO_RULES_FILE_KEY);
    if (probe == nullptr) {
        explain_refused_file(binfile, DAMAGED_RULES_FILE);
        return;
    }
    std::free(probe);
    std::fprintf(stderr, "%s: the dump could not be written\n", tmpfile);
}

}  // namespace

int mk_mmap_dumpfile(const char* binfile, const char* dumpfile) {
    // Loaders may be using the current dump: write a temporary file and
    // rename it into place, so no one ever maps a half-written dump.
    std::string tmpfile(dumpfile, strnlen(dumpfile, DUMP_PATH_MAX));
    tmpfile += ".tmp";

    std::printf("Create %s [%s] file... ", dumpfile, tmpfile.c_str());
    std::fflush(stdout);

    if (brp_create_mmap_dump(binfile, tmpfile.c_str()) < 0) {
        // A restore that failed after the file was created leaves a partial
        // temporary behind.
        unlink(tmpfile.c_str());
        std::printf("fail\n");
        std::fflush(stdout);
        explain_mkdump_failure(binfile, tmpfile.c_str());
        return 1;
    }
    if (std::rename(tmpfile.c_str(), dumpfile) != 0) {
        std::fprintf(stderr, "%s: cannot be renamed to %s (%s)\n", tmpfile.c_str(), dumpfile, std::strerror(errno));
        unlink(tmpfile.c_str());
        std::printf("fail\n");
        return 1;
    }
    std::printf("done\n");
    return 0;
}
