#include "dump_commands.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "mapped_dump.h"
#include "restore_verification.h"

// Longest dump path prefix kept when forming the temporary name.
static constexpr std::size_t DUMP_PATH_MAX = 4095;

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
        return 1;
    }
    if (std::rename(tmpfile.c_str(), dumpfile) != 0) {
        perror("rename(tmpfile, dumpfile)");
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
        return 1;
    }
    // Returns only when the storage matches the sources in the working
    // directory; a mismatch ends the process with its own message.
    if (!quick) test_restore_data(storage, nullptr);
    std::printf("success\n");
    release(storage);
    return 0;
}
