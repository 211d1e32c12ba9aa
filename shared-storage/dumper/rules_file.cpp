#include "rules_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "byte_io.h"
#include "region_allocator.h"

// A fuzzing build may skip the checksum so that the fuzzer reaches the
// relocation and area checks behind it; never a build anyone runs.
#if defined(TAVO_FUZZ_SKIP_CHECKSUM) && !defined(FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION)
#error "TAVO_FUZZ_SKIP_CHECKSUM is only for fuzzing builds"
#endif

namespace {

// Offsets of the fixed header fields.
constexpr std::size_t OFF_FORMAT = 0;
constexpr std::size_t OFF_SIZE = 1;
constexpr std::size_t OFF_CHECKSUM = 9;
constexpr std::size_t OFF_RELOC_COUNT = 13;
constexpr std::size_t RELOC_ENTRY_SIZE = 16;
static_assert(OFF_RELOC_COUNT + 8 == RULES_FILE_HEADER_SIZE);

// The checksum and the unscrambling index are 32-bit signed counts.
constexpr uint64_t MAX_AREA_SIZE = 0x7fffffffULL;
// An area holding at least one allocation: its header and one chunk header,
// plus one data byte.
constexpr uint64_t MIN_AREA_SIZE = BRP_OVERHEAD + 1;

// crc_tables[0] is the table of the polynomial; crc_tables[k][b] is the CRC
// of byte b followed by k zero bytes, so that eight bytes are folded in per
// step (the same CRC as the byte-at-a-time form).
constexpr std::array<std::array<uint32_t, 256>, 8> make_crc_tables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : (c << 1);
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr auto crc_tables = make_crc_tables();

uint32_t crc_step(uint32_t crc, const unsigned char* p, uint64_t n) {
    const auto& t = crc_tables;
    for (; n >= 8; p += 8, n -= 8) {
        crc ^= uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xff] ^ t[5][(crc >> 8) & 0xff] ^ t[4][crc & 0xff] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; ++p, --n) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
    return crc;
}

// Reads exactly n bytes at offset off; false on a short read or an error.
bool read_at(int fd, void* dst, uint64_t n, uint64_t off) {
    auto* p = static_cast<unsigned char*>(dst);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, static_cast<off_t>(off));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        off += static_cast<uint64_t>(got);
        n -= static_cast<uint64_t>(got);
    }
    return true;
}

// Calls fn(position, target) for each relocation entry in file order; false
// when the table cannot be read or fn refuses an entry.
template <typename Fn>
bool for_each_entry(int fd, uint64_t count, Fn fn) {
    unsigned char entries[RELOC_ENTRY_SIZE * 1024];
    uint64_t done = 0;
    while (done < count) {
        const uint64_t batch = std::min<uint64_t>(count - done, sizeof entries / RELOC_ENTRY_SIZE);
        if (!read_at(fd, entries, batch * RELOC_ENTRY_SIZE, RULES_FILE_HEADER_SIZE + done * RELOC_ENTRY_SIZE))
            return false;
        for (uint64_t k = 0; k < batch; ++k) {
            const unsigned char* e = entries + k * RELOC_ENTRY_SIZE;
            if (!fn(tavo::load<uint64_t>(e), tavo::load<uint64_t>(e + 8))) return false;
        }
        done += batch;
    }
    return true;
}

// The writer's walk lists words in ascending order, each starting at least
// 8 bytes after the last one, each ending before the area's last byte and
// pointing inside the area.
struct relocation_table_check {
    uint64_t size;
    uint64_t next_free = 0;  // lowest position the next entry may take

    bool accept(uint64_t position, uint64_t target) {
        if (position < next_free || position >= size || size - position <= 8 || target >= size) return false;
        next_free = position + 8;
        return true;
    }
};

struct fd_closer {
    int fd;
    ~fd_closer() {
        if (fd >= 0) close(fd);
    }
};

}  // namespace

uint32_t tavo_crc32(const void* data, int32_t len, uint32_t init) {
    if (len <= 0) return init;
    return crc_step(init, static_cast<const unsigned char*>(data), static_cast<uint64_t>(len));
}

void brp_scramble(unsigned char* p, uint64_t size, unsigned char key) {
    for (uint64_t i = 0; i < size && i < 2; ++i) p[i] ^= key;
    for (uint64_t i = 2; i < size; ++i) p[i] ^= p[i - 1] ^ p[i - 2] ^ key;
}

void brp_unscramble(unsigned char* p, uint64_t size, unsigned char key) {
    // Each stored byte depends on the two stored bytes before it, so the pass
    // runs backwards: every step reads its predecessors before they are
    // turned to plain. Eight bytes at a time while three whole words fit.
    const uint64_t key8 = 0x0101010101010101ULL * key;
    uint64_t i = size;
    while (i >= 10) {
        i -= 8;
        const auto s0 = tavo::load<uint64_t>(p + i);
        const auto s1 = tavo::load<uint64_t>(p + i - 1);
        const auto s2 = tavo::load<uint64_t>(p + i - 2);
        tavo::store<uint64_t>(p + i, s0 ^ s1 ^ s2 ^ key8);
    }
    while (i-- > 2) p[i] ^= p[i - 1] ^ p[i - 2] ^ key;
    for (uint64_t k = 0; k < size && k < 2; ++k) p[k] ^= key;
}

int64_t get_offset(const void* p, const void* base, const void* end, int width) {
    if (width <= 0 || width > 8) return -1;
    auto pw = reinterpret_cast<uintptr_t>(p);
    auto b = reinterpret_cast<uintptr_t>(base);
    auto e = reinterpret_cast<uintptr_t>(end);
    if (pw < b || pw >= e || e - pw <= static_cast<uintptr_t>(width)) return -1;
    uint64_t v = 0;
    const auto* bytes = static_cast<const unsigned char*>(p);
    for (int k = width - 1; k >= 0; --k) v = (v << 8) | bytes[k];
    if (v < b || v >= e) return -1;
    return static_cast<int64_t>(v - b);
}

int is_little_endian() {
    const uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

namespace {

struct relocation {
    uint64_t position;
    uint64_t target;
};

// The relocation walk over the pair of builds: every word of A that holds an
// address inside A and where the builds differ, in ascending position.
std::vector<relocation> relocation_walk(const unsigned char* a, const unsigned char* b, uint64_t size) {
    std::vector<relocation> found;
    const unsigned char* end = a + size;
    uint64_t i = 0;
    while (i < size) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        bool hit = false;
        for (uint64_t j = 0; j <= 6 && j <= i; ++j) {
            int64_t target = get_offset(a + i - j, a, end, 8);
            if (target < 0) continue;
            found.push_back({i - j, static_cast<uint64_t>(target)});
            i = i - j + 8;
            hit = true;
            break;
        }
        if (!hit) ++i;
    }
    return found;
}

}  // namespace

int brp_dump_area(void* a, const void* b, const char* path, unsigned char key) {
    uint64_t size = brp_get_region_size(a);
    if (size == 0) return 0;
    FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    auto* pa = static_cast<unsigned char*>(a);
    const auto* pb = static_cast<const unsigned char*>(b);

    // The walk runs on A as built; only then is each pointer word replaced by
    // its target's offset. Every reader overwrites those words before use, so
    // what they hold is free, and offsets do not depend on where the build
    // ran: the same sources give the same file on every run and machine. The
    // checksum covers the bytes as stored.
    const std::vector<relocation> relocations = relocation_walk(pa, pb, size);
    for (const auto& r : relocations) tavo::store<uint64_t>(pa + r.position, r.target);

    unsigned char header[RULES_FILE_HEADER_SIZE];
    header[OFF_FORMAT] = RULES_FILE_FORMAT;
    tavo::store<uint64_t>(header + OFF_SIZE, size);
    tavo::store<uint32_t>(header + OFF_CHECKSUM, crc_step(0, pa, size));
    tavo::store<uint64_t>(header + OFF_RELOC_COUNT, relocations.size());
    // Write results are not checked: the read-back catches a damaged file.
    std::fwrite(header, 1, sizeof header, f);
    for (const auto& r : relocations) {
        unsigned char entry[RELOC_ENTRY_SIZE];
        tavo::store<uint64_t>(entry, r.position);
        tavo::store<uint64_t>(entry + 8, r.target);
        std::fwrite(entry, 1, sizeof entry, f);
    }

    brp_scramble(pa, size, key);
    std::fwrite(pa, 1, size, f);
    std::fclose(f);
    return 0;
}

void* brp_restore_dump_ex(const char* path, unsigned char key, brp_alloc_fn alloc, void* alloc_arg,
                          brp_release_fn release) {
    fd_closer file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return nullptr;
    // Every length in the header is checked against the real length of the
    // file before anything is allocated or followed.
    struct stat st;
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return nullptr;
    const auto file_len = static_cast<uint64_t>(st.st_size);

    unsigned char header[RULES_FILE_HEADER_SIZE];
    if (file_len < sizeof header || !read_at(file.fd, header, sizeof header, 0)) return nullptr;
    if (header[OFF_FORMAT] != RULES_FILE_FORMAT) return nullptr;
    const auto size = tavo::load<uint64_t>(header + OFF_SIZE);
    const auto checksum = tavo::load<uint32_t>(header + OFF_CHECKSUM);
    const auto count = tavo::load<uint64_t>(header + OFF_RELOC_COUNT);
    if (size == 0 || checksum == 0) return nullptr;
    if (size < MIN_AREA_SIZE || size > MAX_AREA_SIZE) return nullptr;
    const uint64_t after_header = file_len - sizeof header;
    if (count > after_header / RELOC_ENTRY_SIZE) return nullptr;
    const uint64_t area_off = sizeof header + count * RELOC_ENTRY_SIZE;
    if (size > file_len - area_off) return nullptr;

    // The relocation table is not covered by the checksum: every entry must
    // be one the writer could have made, or the file is refused.
    relocation_table_check table_check{size};
    if (!for_each_entry(file.fd, count, [&](uint64_t position, uint64_t target) {
            return table_check.accept(position, target);
        }))
        return nullptr;

    auto* buf = static_cast<unsigned char*>(alloc(size, alloc_arg));
    if (!buf) return nullptr;
    auto refuse = [&]() -> void* {
        release(buf);
        return nullptr;
    };

    if (!read_at(file.fd, buf, size, area_off)) return refuse();
    brp_unscramble(buf, size, key);
#ifndef TAVO_FUZZ_SKIP_CHECKSUM
    if (crc_step(0, buf, size) != checksum) return refuse();
#else
    (void)checksum;
#endif

    // Every listed word holds, before relocation, one base plus its target:
    // the first build's address or whatever base the writer stored, but the
    // same for the whole file. An entry whose position or target was damaged
    // names a word that does not fit that base. The entries are checked again
    // (the file may have changed since the first look); since they ascend
    // without overlapping, relocating one never changes the word of a later
    // one.
    relocation_table_check again{size};
    bool have_base = false;
    uint64_t base = 0;
    if (!for_each_entry(file.fd, count, [&](uint64_t position, uint64_t target) {
            if (!again.accept(position, target)) return false;
            const uint64_t word_base = tavo::load<uint64_t>(buf + position) - target;
            if (have_base && word_base != base) return false;
            base = word_base;
            have_base = true;
            tavo::store_ptr(buf + position, buf + target);
            return true;
        }))
        return refuse();
    // The area, as relocated, must describe itself as an initialised area of
    // exactly this size, or every allocator walk over it would run past the
    // buffer.
    if (brp_get_alloc_alg(buf) != 0 || tavo::field<uint64_t>(buf, offsetof(brp_storage, area_size)) != size)
        return refuse();
    return buf;
}

void* stateless_calloc(uint64_t size, void*) { return std::calloc(1, size); }

namespace {
void release_heap(void* p) { std::free(p); }
}  // namespace

void* brp_restore_dump(const char* path, unsigned char key) {
    return brp_restore_dump_ex(path, key, stateless_calloc, nullptr, release_heap);
}
