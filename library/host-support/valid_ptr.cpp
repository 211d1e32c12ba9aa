// Whether an address lies in a mapped page, for a host that must not follow
// a pointer into unmapped memory.
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "tavo_storage.h"

namespace {

// Pages found mapped, in a small direct-mapped table keyed by page number;
// 0 marks an empty slot (page 0 is never valid). A page that is not in the
// table is asked of the kernel, so only pages seen mapped ever read as valid.
struct mapped_page_cache {
    std::uintptr_t page_size;  // from sysconf, taken on first use; 0 before
    std::uintptr_t pages[64];  // page addresses found mapped
};

mapped_page_cache page_cache;

constexpr int EAGAIN_RETRIES = 64;

}  // namespace

extern "C" TAVO_API int tavo_is_valid_ptr(const void* addr) {
    if (page_cache.page_size == 0) {
        const long size = sysconf(_SC_PAGESIZE);
        page_cache.page_size = size > 0 ? static_cast<std::uintptr_t>(size) : 4096;
    }
    const std::uintptr_t page = reinterpret_cast<std::uintptr_t>(addr) & ~(page_cache.page_size - 1);
    if (page == 0) return 0;
    constexpr std::size_t slots = sizeof page_cache.pages / sizeof page_cache.pages[0];
    std::uintptr_t& slot = page_cache.pages[(page / page_cache.page_size) % slots];
    if (slot == page) return 1;
    unsigned char residency;
    for (int tries = 0; tries < EAGAIN_RETRIES; ++tries) {
        if (mincore(reinterpret_cast<void*>(page), page_cache.page_size, &residency) == 0) {
            slot = page;
            return 1;
        }
        if (errno != EAGAIN) return 0;
    }
    return 0;
}
