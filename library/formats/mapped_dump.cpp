#include "mapped_dump.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_io.h"
#include "region_allocator.h"

namespace {

// Reads up to len bytes at offset 0; returns the count read (short only at
// end of file or on error).
std::size_t read_prefix(int fd, void* buf, std::size_t len) {
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = pread(fd, static_cast<unsigned char*>(buf) + got, len - got,
                          static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    return got;
}

// Largest area we accept: the mapped length must fit in off_t.
constexpr uint64_t MAX_AREA_SIZE = static_cast<uint64_t>(INT64_MAX) - MMAP_DUMP_HEADER_SIZE;

}  // namespace

void* mmapdumpfile_calloc(uint64_t size, void* path) {
    const char* dumpfile = static_cast<const char*>(path);
    if (dumpfile == nullptr || size > MAX_AREA_SIZE) return nullptr;
    const uint64_t total = size + MMAP_DUMP_HEADER_SIZE;

    int fd = open(dumpfile, O_CREAT | O_RDWR | O_CLOEXEC, 0644);
    if (fd < 0) {
        perror("open(dumpfile, O_CREAT | O_RDWR, 0644)");
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(total)) != 0) {
        perror("ftruncate()");
        close(fd);
        return nullptr;
    }
    // ftruncate leaves a sparse file: without reserved blocks a full disk
    // would kill the writer with SIGBUS on its first store into the mapping.
    int rc = posix_fallocate(fd, 0, static_cast<off_t>(total));
    if (rc != 0) {
        errno = rc;
        perror("posix_fallocate()");
        close(fd);
        return nullptr;
    }
    void* map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) {
        perror("mmap()");
        close(fd);
        return nullptr;
    }
    close(fd);

    brp_mmap_dump_header h{};
    h.format = MMAP_DUMP_FORMAT;
    h.checksum = 0;  // recorded once the area is complete
    h.mmap_ptr = reinterpret_cast<uintptr_t>(map);
    h.header_size = MMAP_DUMP_HEADER_SIZE;
    h.area_size = size;
    std::memcpy(map, &h, sizeof h);
    unsigned char* area = static_cast<unsigned char*>(map) + MMAP_DUMP_HEADER_SIZE;
    std::memset(area, 0, size);
    return area;
}

void mmapdumpfile_free(void* area) {
    if (area == nullptr) return;
    unsigned char* base = static_cast<unsigned char*>(area) - MMAP_DUMP_HEADER_SIZE;
    const uint64_t header_size = tavo::field<uint64_t>(base, offsetof(brp_mmap_dump_header, header_size));
    const uint64_t area_size = tavo::field<uint64_t>(base, offsetof(brp_mmap_dump_header, area_size));
    if (munmap(base, header_size + area_size) != 0) perror("munmap()");
}

uint32_t brp_mmap_dump_area_crc(const void* area) {
    const auto* base = static_cast<const unsigned char*>(area) - MMAP_DUMP_HEADER_SIZE;
    uint64_t left = tavo::field<uint64_t>(base, offsetof(brp_mmap_dump_header, area_size));
    // The CRC takes 32-bit signed counts: fold larger areas in pieces.
    const auto* p = static_cast<const unsigned char*>(area);
    uint32_t crc = 0;
    while (left > 0) {
        const auto n = static_cast<int32_t>(left < 0x40000000u ? left : 0x40000000u);
        crc = tavo_crc32(p, n, crc);
        p += n;
        left -= static_cast<uint64_t>(n);
    }
    return crc;
}

int brp_mmap_dump_checksum_ok(const void* area) {
    const auto* base = static_cast<const unsigned char*>(area) - MMAP_DUMP_HEADER_SIZE;
    const auto stored = tavo::field<uint32_t>(base, offsetof(brp_mmap_dump_header, checksum));
    return stored == 0 || stored == brp_mmap_dump_area_crc(area);
}

int brp_create_mmap_dump(const char* binfile, const char* dumpfile) {
    void* area = brp_restore_dump_ex(binfile, TAVO_RULES_FILE_KEY, mmapdumpfile_calloc,
                                     const_cast<char*>(dumpfile), mmapdumpfile_free);
    if (area == nullptr) return -1;
    tavo::set_field<uint32_t>(static_cast<unsigned char*>(area) - MMAP_DUMP_HEADER_SIZE,
                              offsetof(brp_mmap_dump_header, checksum), brp_mmap_dump_area_crc(area));
    // The mapping is shared with the file: unmapping leaves every byte in it.
    mmapdumpfile_free(area);
    return 0;
}

void* brp_restore_mmap_dump(const char* dumpfile, brp_release_fn* release) {
    if (dumpfile == nullptr) return nullptr;
    int fd = open(dumpfile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    void* area = brp_restore_mmap_dump_fd(fd, release);
    close(fd);
    return area;
}

void* brp_restore_mmap_dump_fd(int fd, brp_release_fn* release) {
    if (fd < 0) return nullptr;
    brp_mmap_dump_header h;
    if (read_prefix(fd, &h, sizeof h) < sizeof h || h.mmap_ptr == 0 || h.format != MMAP_DUMP_FORMAT) return nullptr;
    // The header's sizes decide how much gets mapped: they must describe this
    // very file, or the caller could touch pages beyond its end (SIGBUS) or
    // take a shorter file for a whole area. The area must at least hold the
    // storage header that every user reads first.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || h.header_size != MMAP_DUMP_HEADER_SIZE ||
        h.area_size < BRP_HEADER_SIZE || h.area_size > MAX_AREA_SIZE ||
        static_cast<uint64_t>(st.st_size) != MMAP_DUMP_HEADER_SIZE + h.area_size)
        return nullptr;
    const uint64_t total = MMAP_DUMP_HEADER_SIZE + h.area_size;
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(h.mmap_ptr));
    // A hint only: forcing the address would silently replace whatever this
    // process already has mapped there.
    void* map = mmap(want, total, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        perror("mmap()");
        return nullptr;
    }
    if (map != want) {
        munmap(map, total);
        return nullptr;
    }
    // The area must describe itself as an initialised area of the mapped
    // size, or every allocator walk over it would run past the mapping.
    unsigned char* area = static_cast<unsigned char*>(map) + MMAP_DUMP_HEADER_SIZE;
    if (brp_get_alloc_alg(area) != 0 || tavo::field<uint64_t>(area, offsetof(brp_storage, area_size)) != h.area_size) {
        munmap(map, total);
        return nullptr;
    }
    if (release != nullptr) *release = mmapdumpfile_free;
    return area;
}
