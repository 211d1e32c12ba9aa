#include "mkdump.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mapped_dump.h"
#include "restore_verification.h"
#include "rules_file.h"
#include "source_validation.h"

// Longest dump path prefix kept when forming the temporary name.
static constexpr std::size_t DUMP_PATH_MAX = 4095;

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

int test_mmap_dumpfile(const char* dumpfile, int quick) {
    std::printf("%s test mmap %s file... ", quick ? "quick" : "integrity", dumpfile);
    std::fflush(stdout);

    brp_release_fn release = nullptr;
    void* storage = brp_restore_mmap_dump(dumpfile, &release);
    if (storage == nullptr) {
        std::printf("fail\n");
        std::fflush(stdout);
        explain_refused_file(dumpfile, REFUSED_DUMP);
        return 1;
    }
    // A dump that records its checksum must still match it; damage found
    // here is reported before anything in the area is followed.
    if (!brp_mmap_dump_checksum_ok(storage)) {
        release(storage);
        std::printf("fail\n");
        std::fflush(stdout);
        std::fprintf(stderr, "[0231] Something wrong on checksum test of %s\n", dumpfile);
        return 1;
    }
    // Returns only when the storage matches the sources in the working
    // directory; a mismatch ends the process with its own message.
    if (!quick) {
        require_well_formed_rules_source("rules.yaml");
        test_restore_data(storage, nullptr);
    }
    std::printf("success\n");
    release(storage);
    return 0;
}
