// The mapped dump file: writing from a rules file, loading at the recorded
// address, and refusing every dump that does not describe itself exactly.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "area_builds.h"
#include "byte_io.h"
#include "cli_support.h"
#include "map.h"
#include "mapped_dump.h"
#include "region_allocator.h"
#include "rules_file_decode.h"
#include "rev_ordered_set.h"
#include "rules_file.h"

namespace {

using bytes = std::vector<unsigned char>;

// A file that cannot be opened gives an empty vector instead of an error, so callers check the
// size before they index into the result.
bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const bytes& b) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Number of mappings of the file at path in this process, found by device and
// inode in /proc/self/maps (so a renamed or deleted file still counts).
int mappings_of(const std::string& path) {
    // A path that cannot be examined gives -1, not 0, so a test expecting 0 mappings also requires
    // the file to exist.
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return -1;
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        std::istringstream fields(line);
        std::string range, perms, offset, dev;
        unsigned long inode = 0;
        if (!(fields >> range >> perms >> offset >> dev >> inode)) continue;
        unsigned maj = 0, min = 0;
        // The device column is hexadecimal, so "fd:10" means major 253, minor 16. Reading it as
        // decimal would never match such a device.
        if (std::sscanf(dev.c_str(), "%x:%x", &maj, &min) != 2) continue;
        // Inode numbers are unique only within one file system, so the device has to match as
        // well. Each matching line counts, so a mapping split into parts with different
        // protections counts more than once.
        if (inode == st.st_ino && maj == major(st.st_dev) && min == minor(st.st_dev)) ++count;
    }
    return count;
}

// One build of a small storage: a pointers table, a root record pointing at
// two strings and at a second record that points back at the root.
constexpr std::size_t AREA_SIZE = 4096;
constexpr std::size_t ROOT_SIZE = 40;

// The assertions here end only this function, not the test that asked for the build. Callers must
// therefore check for failures afterwards.
void build_area(unsigned char* area) {
    ASSERT_EQ(brp_malloc_init2(area, AREA_SIZE), 0);
    ASSERT_EQ(brp_make_pointers_table(area, 4), 0);
    void* root = brp_calloc(area, 1, ROOT_SIZE);
    char* s1 = brp_strdup(area, "eval");
    char* s2 = brp_strdup(area, "include");
    void* rec = brp_calloc(area, 1, 24);
    ASSERT_TRUE(root && s1 && s2 && rec);
    tavo::set_ptr_field(root, 0, s1);
    tavo::set_ptr_field(root, 8, s2);
    tavo::set_ptr_field(root, 16, rec);
    // A plain number among the pointers. It must come through unchanged, which shows that only
    // listed words are relocated.
    tavo::set_field<uint64_t>(root, 24, 777);
    // Closes a cycle from root to record to root, so a loaded copy can be checked for leading back
    // to the very same address.
    tavo::set_ptr_field(rec, 0, root);
    ASSERT_EQ(brp_set_pointer_to_number(area, 0, root), 0);
}

// Both members are byte offsets from the start of the area: position is where an 8-byte pointer
// word lies, target is what it points at. A loaded word must equal the area's address plus target.
struct relocation {
    uint64_t position;
    uint64_t target;
};

// Makes a rules file from two builds; returns the first build's plain bytes
// and the relocation list as read from the file itself.
void make_rules_file(const std::string& path, bytes& first_build, std::vector<relocation>& relocs) {
    first_build = tavo_test::write_rules_file(path, AREA_SIZE, build_area, TAVO_RULES_FILE_KEY);
    // A fatal assertion inside the build callback returns only from that callback, so the failure
    // state is checked here before the file is read.
    ASSERT_FALSE(::testing::Test::HasFailure());

    bytes file = read_bytes(path);
    ASSERT_GE(file.size(), RULES_FILE_HEADER_SIZE);
    // The area size lies at byte 1 and the entry count at byte 13. Neither offset is a multiple of
    // eight, so the words are loaded from byte positions and not through a cast pointer.
    ASSERT_EQ(tavo::load<uint64_t>(&file[1]), AREA_SIZE);
    uint64_t n = tavo::load<uint64_t>(&file[13]);
    // The file is the header, n entries of 16 bytes, then the area. With 5 entries that is the
    // header plus 80 plus 4096 bytes. The exact match also keeps the loop below inside the buffer.
    ASSERT_EQ(file.size(), RULES_FILE_HEADER_SIZE + 16 * n + AREA_SIZE);
    relocs.clear();
    for (uint64_t i = 0; i < n; ++i) {
        const unsigned char* e = &file[RULES_FILE_HEADER_SIZE + 16 * i];
        relocs.push_back({tavo::load<uint64_t>(e), tavo::load<uint64_t>(e + 8)});
    }
}

// Members are initialised in declaration order, so dir must stay first: both paths are made from
// it. SetUp writes only the rules file; dump is just a name until a test creates it.
class MappedDump : public ::testing::Test {
protected:
    tavo_test::TempDir dir;
    std::string rules = dir.file("area.rules");
    std::string dump = dir.file("area.rulesdump");
    bytes first_build;
    std::vector<relocation> relocs;

    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        // A fatal failure in the helper would otherwise only leave the helper, and the test body
        // would run with no usable rules file.
        ASSERT_NO_FATAL_FAILURE(make_rules_file(rules, first_build, relocs));
    }
};

// A marker for the release pointer. A refused load must leave it in place, and a successful one
// must replace it, so only its address matters.
void never_called(void*) {}

TEST_F(MappedDump, RoundTripPlacesEveryPointerAtTheMappedArea) {
    // A stale, longer file under the dump name must not leave anything behind.
    write_bytes(dump, bytes(3 * AREA_SIZE, 0xEE));
    ASSERT_EQ(brp_create_mmap_dump(rules.c_str(), dump.c_str()), 0);
    EXPECT_EQ(mappings_of(dump), 0) << "the writer keeps its mapping";

    brp_release_fn release = never_called;
    void* area = brp_restore_mmap_dump(dump.c_str(), &release);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(release, &mmapdumpfile_free);

    // Independent reading of the file.
    bytes file = read_bytes(dump);
    // The reads below use fixed offsets and rely on this size: format at 0, checksum at 4, mapping
    // address at 8, header size at 16, area size at 24, and the area from 32.
    ASSERT_EQ(file.size(), MMAP_DUMP_HEADER_SIZE + AREA_SIZE);
    EXPECT_EQ(tavo::load<int32_t>(&file[0]), 28);
    // The checksum word covers the area as written, pointer words included.
    EXPECT_EQ(tavo::load<uint32_t>(&file[4]), tavo_test::crc32_bitwise(&file[32], AREA_SIZE));
    EXPECT_NE(tavo::load<uint32_t>(&file[4]), 0u);
    EXPECT_EQ(brp_mmap_dump_checksum_ok(area), 1);
    const uint64_t mmap_ptr = tavo::load<uint64_t>(&file[8]);
    EXPECT_EQ(tavo::load<uint64_t>(&file[16]), 32u);
    EXPECT_EQ(tavo::load<uint64_t>(&file[24]), AREA_SIZE);
    // The recorded address is where the whole file is mapped, header included, so the area starts
    // 32 bytes later.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(area), mmap_ptr + 32);

    ASSERT_GE(relocs.size(), 4u);  // header words, table entry, root and record fields
    bytes expected = first_build;
    for (const relocation& r : relocs) {
        // Keeps the 8-byte store inside the copy: the last position allowed is 4088.
        ASSERT_LE(r.position + 8, AREA_SIZE);
        // With a recorded address of 0x10000000 and a target of 0x200, the word becomes
        // 0x10000220. Words not in the list keep the value of the first build.
        tavo::store<uint64_t>(&expected[r.position], mmap_ptr + 32 + r.target);
    }
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), file.begin() + 32));
    EXPECT_EQ(std::memcmp(area, expected.data(), AREA_SIZE), 0);

    // The loaded area is a live storage: its pointers lead into the mapping.
    void* root = brp_get_pointer_with_number(area, 0);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(static_cast<const char*>(tavo::ptr_field(root, 0)), "eval");
    EXPECT_STREQ(static_cast<const char*>(tavo::ptr_field(root, 8)), "include");
    EXPECT_EQ(tavo::field<uint64_t>(root, 24), 777u);
    EXPECT_EQ(tavo::ptr_field(tavo::ptr_field(root, 16), 0), root);

    // Private mapping: writes stay in this process.
    tavo::set_field<uint64_t>(root, 24, 1);
    EXPECT_EQ(read_bytes(dump), file);

    // After this call area and root point at unmapped memory and must not be read.
    release(area);
    EXPECT_EQ(mappings_of(dump), 0);
}

TEST_F(MappedDump, WriterRefusesMissingAndForeignRulesFiles) {
    EXPECT_EQ(brp_create_mmap_dump(dir.file("missing.rules").c_str(), dump.c_str()), -1);
    EXPECT_FALSE(tavo_test::file_exists(dump)) << "no dump file before the buffer is asked for";

    // Another key fails the checksum after the mapping was made: the mapping
    // must be gone again.
    std::string foreign = dir.file("foreign.rules");
    // The writer is given no key, so a file made with a different one cannot pass its check.
    tavo_test::write_rules_file(foreign, AREA_SIZE, build_area, TAVO_RULES_FILE_KEY ^ 0x11);
    ASSERT_FALSE(HasFailure());
    EXPECT_EQ(brp_create_mmap_dump(foreign.c_str(), dump.c_str()), -1);
    // The writer may or may not leave a file behind. The count is taken only if there is one,
    // because a missing file would give -1.
    if (tavo_test::file_exists(dump)) {
        EXPECT_EQ(mappings_of(dump), 0);
    }
}

// One change to a good dump. apply edits a fresh copy in place, and loads tells whether the loader
// should still accept the result.
struct damage {
    const char* name;
    void (*apply)(bytes&);
    bool loads;
};

// Does no bounds check: b must already hold off plus the size of T. A copy cut to 32 bytes just
// fits an 8-byte value at 24.
template <typename T>
void put(bytes& b, std::size_t off, T v) {
    tavo::store<T>(&b[off], v);
}

// Some rows aim at one particular check. A 32-byte file with area size 0 has consistent sizes, so
// it must be refused for its empty area. A high byte turns format 28 into 16777244, which a
// comparison of the low byte alone would miss. The huge area size is 2^64 - 17; adding the 32-byte
// header wraps round to 15. Only the changed checksum word is expected to load.
const damage damages[] = {
    {"empty file", [](bytes& b) { b.clear(); }, false},
    {"short header", [](bytes& b) { b.resize(31); }, false},
    {"header only", [](bytes& b) { b.resize(32); }, false},
    {"header only, area_size 0", [](bytes& b) { b.resize(32); put<uint64_t>(b, 24, 0); }, false},
    {"format 29", [](bytes& b) { put<int32_t>(b, 0, 29); }, false},
    {"format with a high byte", [](bytes& b) { b[3] = 1; }, false},
    {"null mmap_ptr", [](bytes& b) { put<uint64_t>(b, 8, 0); }, false},
    {"unaligned mmap_ptr", [](bytes& b) { put<uint64_t>(b, 8, tavo::load<uint64_t>(&b[8]) + 8); }, false},
    {"header_size inflated", [](bytes& b) { put<uint64_t>(b, 16, 32 + 4096); }, false},
    {"header_size 0", [](bytes& b) { put<uint64_t>(b, 16, 0); }, false},
    {"area_size inflated", [](bytes& b) { put<uint64_t>(b, 24, tavo::load<uint64_t>(&b[24]) + 8192); }, false},
    {"area_size huge", [](bytes& b) { put<uint64_t>(b, 24, ~uint64_t{0} - 16); }, false},
    {"area cut short", [](bytes& b) { b.pop_back(); }, false},
    {"trailing byte", [](bytes& b) { b.push_back(0); }, false},
    {"reserved word set", [](bytes& b) { put<uint32_t>(b, 4, 0xFFFFFFFFu); }, true},
    {"area claims more than is mapped", [](bytes& b) { put<uint64_t>(b, 32 + 8, tavo::load<uint64_t>(&b[24]) + 1); }, false},
    {"area not initialised", [](bytes& b) { put<int32_t>(b, 32 + 4, 0); }, false},
};

TEST_F(MappedDump, LoaderRefusesDamagedDumpsLeavingNothingMapped) {
    ASSERT_EQ(brp_create_mmap_dump(rules.c_str(), dump.c_str()), 0);
    const bytes good = read_bytes(dump);
    ASSERT_EQ(good.size(), 32 + AREA_SIZE);

    brp_release_fn release = never_called;
    EXPECT_EQ(brp_restore_mmap_dump(dir.file("missing.rulesdump").c_str(), &release), nullptr);
    EXPECT_EQ(release, &never_called);

    for (const damage& d : damages) {
        SCOPED_TRACE(d.name);
        bytes b = good;
        d.apply(b);
        // The row's index makes the file name, so each damaged copy is a separate file and its
        // mappings are counted apart from the others.
        std::string path = dir.file(std::string("damaged-") + std::to_string(&d - damages));
        write_bytes(path, b);
        // Reset for each row, since a row that loads has replaced the marker.
        release = never_called;
        void* area = brp_restore_mmap_dump(path.c_str(), &release);
        if (d.loads) {
            ASSERT_NE(area, nullptr);
            EXPECT_EQ(release, &mmapdumpfile_free);
            release(area);
        } else {
            EXPECT_EQ(area, nullptr);
            EXPECT_EQ(release, &never_called);
        }
        // Checked on both paths: after a refusal nothing may stay mapped, and after a load the
        // release must have removed the mapping.
        EXPECT_EQ(mappings_of(path), 0);
    }
}

TEST_F(MappedDump, LoaderRefusesAnAddressAlreadyInUse) {
    ASSERT_EQ(brp_create_mmap_dump(rules.c_str(), dump.c_str()), 0);
    const bytes file = read_bytes(dump);
    void* want = reinterpret_cast<void*>(tavo::load<uint64_t>(&file[8]));

    // One page is enough to collide, because the dump's own mapping would begin at this same
    // address.
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // This flag makes the call fail if the range is occupied, where plain MAP_FIXED would silently
    // replace what is there. A kernel that does not know the flag may pick another address, so the
    // result is compared with the wanted one.
    void* taken = mmap(want, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(taken, want) << "the recorded address is already in use by this test process";
    // A pattern that makes a replaced page visible: file contents or fresh zero bytes would not be
    // 0xAB throughout.
    std::memset(taken, 0xAB, page);

    brp_release_fn release = never_called;
    EXPECT_EQ(brp_restore_mmap_dump(dump.c_str(), &release), nullptr);
    EXPECT_EQ(release, &never_called);
    EXPECT_EQ(mappings_of(dump), 0);
    const unsigned char* p = static_cast<const unsigned char*>(taken);
    EXPECT_TRUE(std::all_of(p, p + page, [](unsigned char c) { return c == 0xAB; }))
        << "the existing mapping was replaced";

    // Once the address is free again the same file loads.
    ASSERT_EQ(munmap(taken, page), 0);
    void* area = brp_restore_mmap_dump(dump.c_str(), &release);
    ASSERT_NE(area, nullptr);
    release(area);
}

// A storage map and a reverse-ordered set travel through both file formats:
// their lookups and the map's iteration work on the restored heap copy and on
// the mapped dump, with values inside each area. On the dump they run with the
// mapping made read-only, so a lookup that wrote to the storage would fault.
constexpr int STORAGE_KEYS = 60;

std::string map_key(int i) { return "fn" + std::to_string(i); }
// No key is the ending of another: "lib/f11.php" does not end in "lib/f1.php". A longer path can
// therefore match only one of them.
std::string set_key(int i) { return "lib/f" + std::to_string(i) + ".php"; }

// The table's slot 0 holds the map and slot 1 the set, and expect_lookups reads them by those
// numbers. The area is 12288 bytes, and the test must pass the same size when it writes the rules
// file.
void build_lookup_area(unsigned char* area) {
    ASSERT_EQ(brp_malloc_init2(area, 3 * AREA_SIZE), 0);
    ASSERT_EQ(brp_make_pointers_table(area, 2), 0);
    auto* m = static_cast<brp_map*>(brp_calloc(area, 1, MAP_RECORD_SIZE));
    auto* set = static_cast<rev_ordered_set*>(brp_calloc(area, 1, sizeof(rev_ordered_set)));
    ASSERT_TRUE(m && set);
    // Each value is derived from its key's number, so "fn7" holds 1007 and a lookup that lands on
    // the wrong entry shows up.
    for (int i = 0; i < STORAGE_KEYS; ++i) ASSERT_EQ(brp_map_set<int32_t>(m, map_key(i).c_str(), 1000 + i, area), 0);
    tavo_initialize_rev_ordered_set(set, STORAGE_KEYS, area);
    for (int i = 0; i < STORAGE_KEYS; ++i) {
        const std::string k = set_key(i);
        ASSERT_GE(tavo_rev_ordered_set_insert(set, k.data(), static_cast<uint32_t>(k.size())), 0);
    }
    ASSERT_EQ(brp_set_pointer_to_number(area, 0, m), 0);
    ASSERT_EQ(brp_set_pointer_to_number(area, 1, set), 0);
}

void expect_lookups(void* area, uint64_t size) {
    const auto* m = static_cast<const brp_map*>(brp_get_pointer_with_number(area, 0));
    const auto* set = static_cast<const rev_ordered_set*>(brp_get_pointer_with_number(area, 1));
    ASSERT_TRUE(m && set);
    auto* lo = static_cast<unsigned char*>(area);
    for (int i = 0; i < STORAGE_KEYS; ++i) {
        SCOPED_TRACE(i);
        auto* v = static_cast<unsigned char*>(map_get_(&m->base, map_key(i).c_str()));
        ASSERT_NE(v, nullptr);
        // The value must lie wholly inside the area given. A pointer still leading into the
        // build's buffer could hold the right number and would pass the next check alone.
        EXPECT_TRUE(v >= lo && v + 4 <= lo + size);
        EXPECT_EQ(tavo::load<int32_t>(v), 1000 + i);
        const std::string k = set_key(i), path = "/var/www/" + k;
        const int32_t slot = tavo_rev_ordered_find(set, k.data(), static_cast<uint32_t>(k.size()));
        EXPECT_GE(slot, 0);
        // For "/var/www/lib/f7.php" the partial search must give the slot of "lib/f7.php", while
        // the exact search on the next line must find nothing.
        EXPECT_EQ(tavo_rev_ordered_find_partial(set, path.data(), static_cast<uint32_t>(path.size())), slot);
        EXPECT_EQ(tavo_rev_ordered_find(set, path.data(), static_cast<uint32_t>(path.size())), -1);
    }
    // "fn60" is the first key past those stored, so it resembles the real ones but must be
    // missing.
    EXPECT_EQ(map_get_(&m->base, map_key(STORAGE_KEYS).c_str()), nullptr);
    EXPECT_EQ(map_get_(&m->base, "eval"), nullptr);

    int visited = 0;
    map_iter it = map_iter_();
    while (const char* k = map_next_(&m->base, &it)) {
        ++visited;
        // Looks up each key the iteration yields and compares addresses, not contents, so both
        // ways must reach the same stored value.
        EXPECT_EQ(map_value_(&it), map_get_(&m->base, k)) << k;
    }
    EXPECT_EQ(visited, STORAGE_KEYS);
}

TEST(MappedDumpLookups, MapAndSetAreReadInPlaceAfterRulesFileAndDump) {
    tavo_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    const uint64_t size = 3 * AREA_SIZE;
    std::string rules = dir.file("map.rules"), dump = dir.file("map.rulesdump");
    tavo_test::write_rules_file(rules, size, build_lookup_area, TAVO_RULES_FILE_KEY);
    ASSERT_FALSE(HasFailure());

    void* restored = brp_restore_dump(rules.c_str(), TAVO_RULES_FILE_KEY);
    ASSERT_NE(restored, nullptr);
    expect_lookups(restored, size);
    // This copy is on the heap and belongs to the caller, unlike the mapped dump, which goes back
    // through its release function.
    std::free(restored);

    ASSERT_EQ(brp_create_mmap_dump(rules.c_str(), dump.c_str()), 0);
    brp_release_fn release = nullptr;
    void* mapped = brp_restore_mmap_dump(dump.c_str(), &release);
    ASSERT_NE(mapped, nullptr);
    // mprotect needs a page-aligned start. The area lies 32 bytes into the mapping, so the pointer
    // is moved back to the header.
    unsigned char* mapping = static_cast<unsigned char*>(mapped) - MMAP_DUMP_HEADER_SIZE;
    ASSERT_EQ(mprotect(mapping, MMAP_DUMP_HEADER_SIZE + size, PROT_READ), 0);
    expect_lookups(mapped, size);
    release(mapped);
    EXPECT_EQ(mappings_of(dump), 0);
}

// There is nothing to compare: the test passes if the call returns without a crash.
TEST(MappedDumpRelease, NullAreaIsIgnored) {
    mmapdumpfile_free(nullptr);
}

}  // namespace
