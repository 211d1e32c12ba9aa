#include "test.h"

#include <cstdio>

#include "mapped_dump.h"
#include "messages.h"
#include "refused_file.h"
#include "restore_verification.h"
#include "source_validation.h"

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
        std::fprintf(stderr, MSG_CHECKSUM_TEST_0231, dumpfile);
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
