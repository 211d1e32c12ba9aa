#include "rules_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "byte_io.h"
#include "crc32.h"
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

uint32_t crc_step(uint32_t crc, const unsigned char* p, uint64_t n) { return tavo::crc32_update(crc, p, n); }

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

// A relocation table read into memory. Its bytes are not zeroed first: the
// read fills every one of them or the file is refused.
struct relocation_table {
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t size = 0;
};

// Calls fn(position, target) for each entry of the table, in file order;
// false when fn refuses an entry.
template <typename Fn>
bool for_each_entry(const relocation_table& table, Fn fn) {
    for (std::size_t off = 0; off < table.size; off += RELOC_ENTRY_SIZE)
        if (!fn(tavo::load<uint64_t>(&table.bytes[off]), tavo::load<uint64_t>(&table.bytes[off + 8]))) return false;
    return true;
}

// Reads the area in pieces that stay in the cache while each is unscrambled
// and added to the checksum: one pass over the bytes as they arrive. The
// stored bytes chain forwards too, when the two stored bytes before each
// piece are kept aside.
constexpr std::size_t RESTORE_PIECE = 256 * 1024;

struct unscramble_state {
    unsigned char key;
    uint64_t done = 0;          // bytes of the area already plain
    unsigned char stored1 = 0;  // stored byte at done - 1
    unsigned char stored2 = 0;  // stored byte at done - 2
};

// Turns the n stored bytes at p (area offset st.done) into plain bytes.
void unscramble_forward(unsigned char* p, std::size_t n, unscramble_state& st) {
    std::size_t i = 0;
    for (; i < n && st.done + i < 2; ++i) {
        const unsigned char stored = p[i];
        p[i] = stored ^ st.key;
        st.stored2 = st.stored1;
        st.stored1 = stored;
    }
#if defined(__SSE2__)
    // Sixteen at a time: the stored block shifted on by one and by two
    // bytes, the bytes before it coming from the previous stored block.
    if (i + 16 <= n) {
        const __m128i key16 = _mm_set1_epi8(static_cast<char>(st.key));
        __m128i before = _mm_set_epi8(static_cast<char>(st.stored1), static_cast<char>(st.stored2), 0, 0, 0, 0, 0,
                                      0, 0, 0, 0, 0, 0, 0, 0, 0);
        for (; i + 16 <= n; i += 16) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i s1 = _mm_or_si128(_mm_slli_si128(w, 1), _mm_srli_si128(before, 15));
            const __m128i s2 = _mm_or_si128(_mm_slli_si128(w, 2), _mm_srli_si128(before, 14));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i),
                             _mm_xor_si128(_mm_xor_si128(w, s1), _mm_xor_si128(s2, key16)));
            before = w;
        }
        st.stored1 = static_cast<unsigned char>(_mm_extract_epi16(before, 7) >> 8);
        st.stored2 = static_cast<unsigned char>(_mm_extract_epi16(before, 7) & 0xff);
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        // Eight at a time: the stored word shifted by one and two bytes, the
        // bytes before it coming from the previous stored word.
        const uint64_t key8 = 0x0101010101010101ULL * st.key;
        uint64_t before = uint64_t(st.stored1) << 56 | uint64_t(st.stored2) << 48;
        for (; i + 8 <= n; i += 8) {
            const auto w = tavo::load<uint64_t>(p + i);
            tavo::store<uint64_t>(p + i, w ^ (w << 8 | before >> 56) ^ (w << 16 | before >> 48) ^ key8);
            before = w;
        }
        st.stored1 = static_cast<unsigned char>(before >> 56);
        st.stored2 = static_cast<unsigned char>(before >> 48);
    }
    for (; i < n; ++i) {
        const unsigned char stored = p[i];
        p[i] = stored ^ st.stored1 ^ st.stored2 ^ st.key;
        st.stored2 = st.stored1;
        st.stored1 = stored;
    }
    st.done += n;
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

// The relocations in fixed blocks: the list grows without copying what it
// holds, so the writer never needs room for it twice.
class relocation_list {
public:
    static constexpr std::size_t block = 65536;
    void push_back(const relocation& r) {
        if (count_ % block == 0) {
            blocks_.emplace_back();
            blocks_.back().reserve(block);
        }
        blocks_.back().push_back(r);
        ++count_;
    }
    std::size_t size() const { return count_; }
    template <typename F>
    void each(F&& f) const {
        for (const auto& b : blocks_)
            for (const relocation& r : b) f(r);
    }

private:
    std::vector<std::vector<relocation>> blocks_;
    std::size_t count_ = 0;
};

// The relocation walk over the pair of builds: every word of A that holds an
// address inside A and where the builds differ, in ascending position. Runs
// of eight equal bytes are passed over at once, as eight single steps would.
relocation_list relocation_walk(const unsigned char* a, const unsigned char* b, uint64_t size) {
    relocation_list found;
    const unsigned char* end = a + size;
    uint64_t i = 0;
    while (i < size) {
        if (size - i >= 8 && std::memcmp(a + i, b + i, 8) == 0) {
            i += 8;
            continue;
        }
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
    const relocation_list relocations = relocation_walk(pa, pb, size);
    relocations.each([pa](const relocation& r) { tavo::store<uint64_t>(pa + r.position, r.target); });

    unsigned char header[RULES_FILE_HEADER_SIZE];
    header[OFF_FORMAT] = RULES_FILE_FORMAT;
    tavo::store<uint64_t>(header + OFF_SIZE, size);
    tavo::store<uint32_t>(header + OFF_CHECKSUM, crc_step(0, pa, size));
    tavo::store<uint64_t>(header + OFF_RELOC_COUNT, relocations.size());
    // Write results are not checked: the read-back catches a damaged file.
    std::fwrite(header, 1, sizeof header, f);
    relocations.each([f](const relocation& r) {
        unsigned char entry[RELOC_ENTRY_SIZE];
        tavo::store<uint64_t>(entry, r.position);
        tavo::store<uint64_t>(entry + 8, r.target);
        std::fwrite(entry, 1, sizeof entry, f);
    });

    brp_scramble(pa, size, key);
    std::fwrite(pa, 1, size, f);
    std::fclose(f);
    return 0;
}

void* brp_restore_dump_ex(const char* path, unsigned char key, brp_alloc_fn alloc, void* alloc_arg,
                          brp_release_fn release) {
    fd_closer file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return nullptr;
    return brp_restore_dump_fd_ex(file.fd, key, alloc, alloc_arg, release);
}

void* brp_restore_dump_fd_ex(int fd, unsigned char key, brp_alloc_fn alloc, void* alloc_arg, brp_release_fn release) {
    if (fd < 0) return nullptr;
    // Every length in the header is checked against the real length of the
    // file before anything is allocated or followed.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return nullptr;
    const auto file_len = static_cast<uint64_t>(st.st_size);

    unsigned char header[RULES_FILE_HEADER_SIZE];
    if (file_len < sizeof header || !read_at(fd, header, sizeof header, 0)) return nullptr;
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

    // The relocation table is read once, and is not covered by the
    // checksum: every entry must be one the writer could have made, or the
    // file is refused.
    relocation_table table;
    table.size = static_cast<std::size_t>(count * RELOC_ENTRY_SIZE);
    table.bytes.reset(new (std::nothrow) unsigned char[table.size > 0 ? table.size : 1]);
    if (!table.bytes) return nullptr;
    if (count > 0 && !read_at(fd, table.bytes.get(), table.size, RULES_FILE_HEADER_SIZE)) return nullptr;
    relocation_table_check table_check{size};
    if (!for_each_entry(table, [&](uint64_t position, uint64_t target) { return table_check.accept(position, target); }))
        return nullptr;

    auto* buf = static_cast<unsigned char*>(alloc(size, alloc_arg));
    if (!buf) return nullptr;
    auto refuse = [&]() -> void* {
        release(buf);
        return nullptr;
    };

    // Every listed word holds, before relocation, one base plus its target:
    // the first build's address or whatever base the writer stored, but the
    // same for the whole file. An entry whose position or target was damaged
    // names a word that does not fit that base. Since the entries ascend
    // without overlapping, relocating one never changes the word of a later
    // one.
    bool have_base = false;
    uint64_t base = 0;
    std::size_t next_entry = 0;
    auto relocate_before = [&](uint64_t end) {
        for (; next_entry < table.size; next_entry += RELOC_ENTRY_SIZE) {
            const auto position = tavo::load<uint64_t>(&table.bytes[next_entry]);
            if (position + 8 > end) return true;
            const auto target = tavo::load<uint64_t>(&table.bytes[next_entry + 8]);
            const uint64_t word_base = tavo::load<uint64_t>(buf + position) - target;
            if (have_base && word_base != base) return false;
            base = word_base;
            have_base = true;
            tavo::store_ptr(buf + position, buf + target);
        }
        return true;
    };

    // Every byte of the buffer is read from the file, so it need not be
    // zeroed first. Each piece is unscrambled, added to the checksum and has
    // its words relocated while it is in the cache; a file refused at the
    // end leaves nothing behind, so the order of the checks does not show.
    unscramble_state plain{key};
    uint32_t crc = 0;
    for (uint64_t off = 0; off < size;) {
        const auto n = static_cast<std::size_t>(std::min<uint64_t>(size - off, RESTORE_PIECE));
        if (!read_at(fd, buf + off, n, area_off + off)) return refuse();
        unscramble_forward(buf + off, n, plain);
        crc = crc_step(crc, buf + off, n);
        off += n;
        if (!relocate_before(off)) return refuse();
    }
#ifndef TAVO_FUZZ_SKIP_CHECKSUM
    if (crc != checksum) return refuse();
#else
    (void)checksum;
    (void)crc;
#endif
    // The area, as relocated, must describe itself as an initialised area of
    // exactly this size, or every allocator walk over it would run past the
    // buffer.
    if (brp_get_alloc_alg(buf) != 0 || tavo::field<uint64_t>(buf, offsetof(brp_storage, area_size)) != size)
        return refuse();
    return buf;
}

void* stateless_calloc(uint64_t size, void*) { return std::calloc(1, size); }

namespace {
void* heap_buffer(uint64_t size, void*) { return std::malloc(size); }
void release_heap(void* p) { std::free(p); }
}  // namespace

void* brp_restore_dump(const char* path, unsigned char key) {
    return brp_restore_dump_ex(path, key, heap_buffer, nullptr, release_heap);
}

void* brp_restore_dump_fd(int fd, unsigned char key) {
    return brp_restore_dump_fd_ex(fd, key, heap_buffer, nullptr, release_heap);
}
