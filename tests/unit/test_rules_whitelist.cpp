// The rules whitelist reader: both file versions, their YAML dump, the map
// and common entry they fill, the process-wide read buffer, and damaged files.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "map.h"
#include "rules_whitelist.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::TempDir;

using whitelist_test::u16le;
using whitelist_test::u32le;
using whitelist_test::v3_file;
using whitelist_test::v3_record;
using whitelist_test::v4_file;
using whitelist_test::v4_record;

// How the dump names a list the reader read: by its offset in the file.
std::string dumped_at(const void* p) {
    // The stored lists point into the read buffer itself, so the distance from its start is the
    // offset in the file. This holds only until the next read, so the expected text has to be
    // built while the list is still current.
    return "at byte " + std::to_string(static_cast<const unsigned char*>(p) - tavo::wl_buffer_data());
}

// The read buffer, the common entry and the version belong to the process, not to the map. The
// fixture therefore has to reset more than its own members between tests.
class WhitelistTest : public ::testing::Test {
protected:
    // The map goes first, because its lists point into the buffer that is freed next. Clearing the
    // allocator last keeps a test's replacement from staying in force for the tests that follow.
    void TearDown() override {
        tavo_free_rules_whitelist(&wl_);
        tavo_free_wl_buffer();
        tavo::wl_set_buffer_allocator(nullptr);
    }

    // The running number gives each call a file of its own, so an earlier path keeps its contents
    // when a test loads several files.
    std::string put(const std::string& contents) {
        std::string path = dir_.file("wl" + std::to_string(files_++));
        tavo_test::write_file(path, contents);
        return path;
    }

    // Reads path into the map; returns what the dump wrote.
    std::string read(const std::string& path) {
        std::string out = dir_.file("dump");
        // O_TRUNC empties the dump of the previous call, so the result holds the output of this
        // read alone.
        int fd = open(out.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        tavo_read_whitelist_from_file2(&wl_, path.c_str(), fd);
        close(fd);
        return tavo_test::read_file(out);
    }

    std::string load(const std::string& contents) { return read(put(contents)); }

    // The id list stored under path, or null.
    const unsigned char* entry(const std::string& path) {
        // The map value is a stored pointer into the read buffer. The list it leads to must be
        // examined before another file is loaded.
        void* v = map_get_(&wl_.base, path.c_str());
        return v ? static_cast<const unsigned char*>(tavo::load_ptr(v)) : nullptr;
    }

    // A version 3 list has a fixed number of ids and no count, so unused places show up as zeros.
    static std::vector<uint32_t> v3_ids(const unsigned char* list) {
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < WL_V3_IDS; ++i) ids.push_back(tavo::wl_id_at(list, i));
        return ids;
    }

    // A version 4 list starts with a count byte and the ids follow directly at whatever offset
    // that gives, so they are read through wl_id_at and not as an array of integers.
    static std::vector<uint32_t> v4_ids(const unsigned char* list) {
        std::vector<uint32_t> ids;
        for (size_t i = 0; i < list[0]; ++i) ids.push_back(tavo::wl_id_at(list + 1, i));
        return ids;
    }

    // Fills up with zeros to the fixed length of a version 3 list, so a test only has to name the
    // ids that matter.
    static std::vector<uint32_t> padded(std::vector<uint32_t> ids) {
        ids.resize(WL_V3_IDS, 0);
        return ids;
    }

    // The common entry is kept outside the map and is not counted here.
    uint32_t entries() const { return wl_.base.node_count; }

    TempDir dir_;
    map wl_{};
    int files_ = 0;
};

// ---- version 3 ----

TEST_F(WhitelistTest, V3OneScriptIsDumpedInFileOrderAndStoredSorted) {
    std::string out = load(v3_file({v3_record("/var/www/index.php", {5, 7})}));
    const unsigned char* list = entry("/var/www/index.php");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(out, "---\n# API_VER: 3\n\"/var/www/index.php\":\n# rules padding ok [" +
                       dumped_at(list) + "]\n- 5\n- 7\n...\n");
    // The dump shows 5 before 7 and the list holds 7 before 5: the ids are written out as they
    // stand in the file and then sorted in place, largest first.
    EXPECT_EQ(v3_ids(list), padded({7, 5}));
    EXPECT_EQ(tavo_whitelist_api_version(), 3u);
    EXPECT_EQ(tavo_common_whitelist_entry(), nullptr);
    EXPECT_EQ(entries(), 1u);
}

// The records must fill the file exactly. One byte too many voids the whole file, including the
// two complete records in front of it.
TEST_F(WhitelistTest, V3OfWrongSizeYieldsNothing) {
    std::string f = v3_file({v3_record("/a.php", {1}), v3_record("/b.php", {2})}) + 'x';
    EXPECT_EQ(load(f), "---\n# API_VER: 3\n...\n");
    EXPECT_EQ(entries(), 0u);
}

TEST_F(WhitelistTest, V3AllZeroIdsAreAnEmptyEntryThatIsStillStored) {
    std::string out = load(v3_file({v3_record("/all.php", {})}));
    EXPECT_EQ(out, "---\n# API_VER: 3\n\"/all.php\": []\n...\n");
    ASSERT_NE(entry("/all.php"), nullptr);
    EXPECT_EQ(v3_ids(entry("/all.php")), padded({}));
}

// Sorting largest first gathers the zeros at the end: 5, 0, 9 becomes 9, 5, 0 and so on. A reader
// of the list can then stop at the first zero.
TEST_F(WhitelistTest, V3ZerosAreNotDumpedAndSortLast) {
    std::string out = load(v3_file({v3_record("/s.php", {5, 0, 9})}));
    const unsigned char* list = entry("/s.php");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(out, "---\n# API_VER: 3\n\"/s.php\":\n# rules padding ok [" + dumped_at(list) +
                       "]\n- 5\n- 9\n...\n");
    EXPECT_EQ(v3_ids(list), padded({9, 5}));
}

// Taken as signed numbers, 0xffffffff would be -1 and would sort behind 1 and 2.
TEST_F(WhitelistTest, V3SortIsUnsignedLargestFirst) {
    load(v3_file({v3_record("/u.php", {1, 0x80000000u, 0xffffffffu, 2})}));
    EXPECT_EQ(v3_ids(entry("/u.php")), padded({0xffffffffu, 0x80000000u, 2, 1}));
}

// A record with an empty path applies to no single script. The first one with a nonzero id becomes
// the common entry, here {3, 8}, and the later {4, 6} goes into the map under the empty path.
TEST_F(WhitelistTest, V3FirstNonzeroCommonRecordIsTheCommonEntry) {
    load(v3_file({v3_record("", {}), v3_record("", {3, 8}), v3_record("", {4, 6}),
                  v3_record("/x.php", {1})}));
    const unsigned char* common = tavo_common_whitelist_entry();
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(v3_ids(common), padded({8, 3}));
    // The all-zero one went into the map under "", and the second nonzero one
    // replaced it there.
    ASSERT_NE(entry(""), nullptr);
    EXPECT_EQ(v3_ids(entry("")), padded({6, 4}));
    EXPECT_EQ(entries(), 2u);
}

// The path fills its 4096-byte field completely, so no zero byte ends it. The reader has to stop
// at the field's width, or the ids would become part of the name.
TEST_F(WhitelistTest, V3PathFieldWithoutZeroByteIsTheWholeField) {
    std::string path(4096, 'p');
    std::string out = load(v3_file({v3_record(path, {11})}));
    const unsigned char* list = entry(path);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(v3_ids(list), padded({11}));
    EXPECT_EQ(out, "---\n# API_VER: 3\n\"" + path + "\":\n# rules padding ok [" + dumped_at(list) +
                       "]\n- 11\n...\n");
}

TEST_F(WhitelistTest, LastRecordForAPathWins) {
    load(v3_file({v3_record("/d.php", {1}), v3_record("/d.php", {2})}));
    EXPECT_EQ(v3_ids(entry("/d.php")), padded({2}));
    EXPECT_EQ(entries(), 1u);
}

// ---- version 4 ----

TEST_F(WhitelistTest, V4RecordsAtAnyAlignment) {
    // The first list starts at offset 4 + 2 + 7 = 13 (count byte), its ids at
    // 14; the last record's ids start at 68.
    std::string out = load(v4_file({v4_record("/a.php", {3, 0, 12}), v4_record("/bb.php", {0, 0}),
                                     v4_record("/n.php", {}), v4_record("/zzzz.php", {1})}));
    const unsigned char* a = entry("/a.php");
    const unsigned char* b = entry("/bb.php");
    const unsigned char* z = entry("/zzzz.php");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(z, nullptr);
    ASSERT_NE(entry("/n.php"), nullptr);
    // The stored pointer is that of the count byte, one before the ids. This is why the dump
    // offsets below use a + 1.
    EXPECT_EQ(a, tavo::wl_buffer_data() + 13);  // the count byte
    // The note depends on whether the ids start at a multiple of 4. Those of the first two records
    // start at 14 and 37, which do not, and the last ones at 68, which does. Zeros are dumped
    // here, unlike in version 3, because the count says how many ids there are.
    EXPECT_EQ(out, "---\n# API_VER: 4\n"
                   "\"/a.php\":\n# rules bad padding warning [" + dumped_at(a + 1) + "]\n"
                   "- 3\n- 0\n- 12\n"
                   "\"/bb.php\":\n# rules bad padding warning [" + dumped_at(b + 1) + "]\n"
                   "- 0\n- 0\n"
                   "\"/n.php\": []\n"
                   "\"/zzzz.php\":\n# rules padding ok [" + dumped_at(z + 1) + "]\n- 1\n"
                   "...\n");
    EXPECT_EQ(v4_ids(a), (std::vector<uint32_t>{12, 3, 0}));
    EXPECT_EQ(v4_ids(b), (std::vector<uint32_t>{0, 0}));
    EXPECT_EQ(v4_ids(entry("/n.php")), std::vector<uint32_t>{});
    EXPECT_EQ(tavo_whitelist_api_version(), 4u);
}

// An empty list is kept in the middle of a file, as /n.php shows above, but not when its count
// byte is the last byte of the file.
TEST_F(WhitelistTest, V4LastRecordWithNoIdsAtEndOfFileIsDropped) {
    load(v4_file({v4_record("/a.php", {1}), v4_record("/last.php", {})}));
    EXPECT_NE(entry("/a.php"), nullptr);
    EXPECT_EQ(entry("/last.php"), nullptr);
}

// The end check must let through a record whose last id ends on the last byte of the file.
TEST_F(WhitelistTest, V4LastRecordEndingExactlyAtEndOfFileIsEntered) {
    load(v4_file({v4_record("/a.php", {}), v4_record("/last.php", {2, 4})}));
    EXPECT_NE(entry("/a.php"), nullptr);
    ASSERT_NE(entry("/last.php"), nullptr);
    EXPECT_EQ(v4_ids(entry("/last.php")), (std::vector<uint32_t>{4, 2}));
}

// A single id of 0 does not qualify, so {2, 9} becomes the common entry although it comes second.
// The {5} after it ends up in the map under the empty path.
TEST_F(WhitelistTest, V4CommonEntryIsTheListWithItsCountByte) {
    load(v4_file({v4_record("", {0}), v4_record("", {2, 9}), v4_record("", {5}),
                  v4_record("/x.php", {1})}));
    const unsigned char* common = tavo_common_whitelist_entry();
    ASSERT_NE(common, nullptr);
    EXPECT_EQ(v4_ids(common), (std::vector<uint32_t>{9, 2}));
    ASSERT_NE(entry(""), nullptr);
    EXPECT_EQ(v4_ids(entry("")), std::vector<uint32_t>{5});
}

TEST_F(WhitelistTest, V4PathFieldWithoutZeroByteIsTheWholeField) {
    // L = 3 bytes "abc", no terminator; then an ordinary record.
    std::string f = v4_file({u16le(3) + "abc" + char(1) + u32le(6), v4_record("/b.php", {7})});
    std::string out = load(f);
    ASSERT_NE(entry("abc"), nullptr);
    EXPECT_EQ(v4_ids(entry("abc")), std::vector<uint32_t>{6});
    EXPECT_NE(entry("/b.php"), nullptr);
    EXPECT_NE(out.find("\"abc\":\n"), std::string::npos);
}

TEST_F(WhitelistTest, V4EmptyPathFieldIsTheEmptyPath) {
    load(v4_file({u16le(0) + char(1) + u32le(6), v4_record("/b.php", {7})}));
    ASSERT_NE(tavo_common_whitelist_entry(), nullptr);
    EXPECT_EQ(v4_ids(tavo_common_whitelist_entry()), std::vector<uint32_t>{6});
    EXPECT_NE(entry("/b.php"), nullptr);
}

// ---- damaged files ----

// A well-formed v4 record, then a second one cut short. With a big prefix the
// file lands in a heap buffer of exactly its size, where any read past the
// end is caught by the address sanitizer.
TEST_F(WhitelistTest, V4TruncatedRecordsKeepWhatCameBefore) {
    const std::string full = v4_record("/cut.php", {1, 2, 3});  // 2 + 9 + 1 + 12 = 24
    // Each keep value cuts the 24 bytes at another field: the size ends at 2, the path at 11, the
    // count at 12, and the three ids fill the rest.
    struct Case {
        size_t keep;
        const char* what;
    } cases[] = {
        {1, "half of the path size"},
        {2, "path size only"},
        {6, "inside the path"},
        {11, "path without count"},
        {12, "count without ids"},
        {17, "inside the ids"},
        {23, "last id one byte short"},
    };
    for (bool big : {false, true}) {
        std::vector<std::string> prefix;
        // A path size has 16 bits, so one path cannot be longer than 65535 bytes. Two records of
        // 60000 together pass the 100000 bytes of the static buffer and force the file onto the
        // heap.
        if (big)
            for (char c : {'x', 'y'}) prefix.push_back(v4_record(std::string(60000, c), {9}));
        prefix.push_back(v4_record("/ok.php", {5}));
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (big ? " (heap buffer)" : ""));
            std::vector<std::string> recs = prefix;
            recs.push_back(full.substr(0, c.keep));
            load(v4_file(recs));
            EXPECT_EQ(tavo::wl_buffer_on_heap(), big);
            EXPECT_NE(entry("/ok.php"), nullptr);
            EXPECT_EQ(entry("/cut.php"), nullptr);
            EXPECT_EQ(entries(), prefix.size());
            // The map is emptied before the next case overwrites the buffer its lists point into,
            // and so that the count of entries starts again at zero.
            tavo_free_rules_whitelist(&wl_);
        }
    }
}

// The sizes in these tails promise more than the file holds: 65535 path bytes with 3 present, 255
// ids or 1020 bytes with 4 present, and 4 path bytes with 3 present. The complete record in front
// must survive each time.
TEST_F(WhitelistTest, V4HostileSizesStopAtTheFileEnd) {
    struct Case {
        std::string tail;
        const char* what;
    } cases[] = {
        {u16le(0xffff) + "abc", "path size beyond the file"},
        {u16le(4) + "abc" + '\0' + char(255) + u32le(1), "count beyond the file"},
        {u16le(4) + "abc", "path ends the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(v4_file({v4_record("/ok.php", {5})}) + c.tail);
        EXPECT_NE(entry("/ok.php"), nullptr);
        EXPECT_EQ(entries(), 1u);
        tavo_free_rules_whitelist(&wl_);
    }
}

TEST_F(WhitelistTest, FilesWithoutUsableContentYieldNothing) {
    struct Case {
        std::string contents;
        std::string dump;
        const char* what;
    } cases[] = {
        {"", "---\n...\n", "empty file"},
        {std::string("\x03\x00", 2), "---\n...\n", "shorter than the version"},
        {u32le(3), "---\n# API_VER: 3\n...\n", "version 3 without records"},
        {u32le(4), "---\n# API_VER: 4\n...\n", "version 4 without records"},
        {v3_file({v3_record("/a.php", {1})}).substr(0, 4000), "---\n# API_VER: 3\n...\n",
         "version 3 cut inside a record"},
        {u32le(7) + v4_record("/a.php", {1}), "---\n# API_VER: 7\n...\n", "unknown version"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(load(c.contents), c.dump);
        EXPECT_EQ(entries(), 0u);
        EXPECT_EQ(tavo_common_whitelist_entry(), nullptr);
    }
    // The version is recorded before it is judged, so it is still that of the last case in the
    // table.
    EXPECT_EQ(tavo_whitelist_api_version(), 7u);  // even when neither 3 nor 4
}

// Not even the opening "---" is written, which tells a missing file from an empty one.
TEST_F(WhitelistTest, MissingFileWritesNothing) {
    EXPECT_EQ(read(dir_.file("no-such-file")), "");
    EXPECT_EQ(entries(), 0u);
}

TEST_F(WhitelistTest, ReadWithoutDescriptorFillsTheMapOnly) {
    tavo_read_whitelist_from_file(&wl_, put(v3_file({v3_record("/q.php", {4})})).c_str());
    EXPECT_EQ(v3_ids(entry("/q.php")), padded({4}));
}

// ---- the read buffer ----

// A v4 file of exactly size bytes holding the two paths "/first", "/second".
std::string v4_file_of_size(size_t size) {
    // One path could not fill the file, since its size has only 16 bits, so the bytes are split
    // over two records.
    std::string first = v4_record("/first" + std::string(50000, 'f'), {1});
    // What is left for the second path is the total less the 4 version bytes, the first record, 7
    // bytes of size, count and id, and the path's zero byte. For 99999 the first record takes
    // 50014 bytes, which leaves 49973, of which "/second" takes 7.
    size_t second_path = size - 4 - first.size() - 7 - 1;  // 2 + L + 1 + 4 bytes
    std::string f = v4_file({first, v4_record("/second" + std::string(second_path - 7, 's'), {2})});
    EXPECT_EQ(f.size(), size);
    return f;
}

// A file has to be smaller than the static buffer to stay in it: 99999 bytes fit and 100000 move
// to the heap. The heap buffer is then kept for smaller files, and freeing it brings the static
// one back with its capacity of 100000.
TEST_F(WhitelistTest, BufferMovesToHeapAtItsCapacityAndIsReused) {
    load(v4_file_of_size(99999));
    EXPECT_FALSE(tavo::wl_buffer_on_heap());
    EXPECT_EQ(entries(), 2u);
    tavo_free_rules_whitelist(&wl_);

    load(v4_file_of_size(100000));
    EXPECT_TRUE(tavo::wl_buffer_on_heap());
    EXPECT_EQ(tavo::wl_buffer_capacity(), 100000u);
    EXPECT_EQ(entries(), 2u);
    const unsigned char* heap = tavo::wl_buffer_data();
    tavo_free_rules_whitelist(&wl_);

    load(v4_file_of_size(99999));
    EXPECT_EQ(tavo::wl_buffer_data(), heap);
    EXPECT_EQ(tavo::wl_buffer_capacity(), 100000u);
    EXPECT_EQ(entries(), 2u);
    tavo_free_rules_whitelist(&wl_);

    tavo_free_wl_buffer();
    EXPECT_FALSE(tavo::wl_buffer_on_heap());
    EXPECT_EQ(tavo::wl_buffer_capacity(), 100000u);
}

TEST_F(WhitelistTest, NoLargerBufferMeansNoEntries) {
    load(v4_file_of_size(100000));
    ASSERT_TRUE(tavo::wl_buffer_on_heap());
    tavo_free_rules_whitelist(&wl_);

    // The file is one byte larger than the heap buffer, so the reader asks for a new one and this
    // allocator refuses. The file then counts as empty, and its version does not reach the dump.
    tavo::wl_set_buffer_allocator([](size_t) -> void* { return nullptr; });
    EXPECT_EQ(load(v4_file_of_size(100001)), "---\n...\n");
    EXPECT_EQ(entries(), 0u);
    EXPECT_FALSE(tavo::wl_buffer_on_heap());  // the old heap buffer went first
    EXPECT_EQ(tavo::wl_buffer_capacity(), 100000u);

    // Smaller files still load from the static buffer.
    load(v3_file({v3_record("/s.php", {1})}));
    EXPECT_NE(entry("/s.php"), nullptr);
}

// ---- release ----

TEST_F(WhitelistTest, ReleaseClearsTheCommonEntryEvenWhenTheMapIsEmpty) {
    // The only record becomes the common entry, so the map stays empty. A release that returned
    // early on an empty map would leave that pointer behind, and since the first common record
    // wins, the next file's would not be taken.
    load(v3_file({v3_record("", {1})}));
    ASSERT_NE(tavo_common_whitelist_entry(), nullptr);
    ASSERT_EQ(entries(), 0u);
    tavo_free_rules_whitelist(&wl_);
    EXPECT_EQ(tavo_common_whitelist_entry(), nullptr);

    // The next file's common record is taken.
    load(v4_file({v4_record("", {42})}));
    ASSERT_NE(tavo_common_whitelist_entry(), nullptr);
    EXPECT_EQ(v4_ids(tavo_common_whitelist_entry()), std::vector<uint32_t>{42});
}

TEST_F(WhitelistTest, ReleaseEmptiesAndZeroesTheMap) {
    load(v3_file({v3_record("", {1}), v3_record("/a.php", {2}), v3_record("/b.php", {3})}));
    ASSERT_EQ(entries(), 2u);
    tavo_free_rules_whitelist(&wl_);
    map zero{};
    // The whole structure is compared byte by byte, so no stale pointer or count may remain. The
    // map can then be filled again without further setup.
    EXPECT_EQ(std::memcmp(&wl_, &zero, sizeof zero), 0);
    EXPECT_EQ(tavo_common_whitelist_entry(), nullptr);
    tavo_free_rules_whitelist(&wl_);     // already empty
    tavo_free_rules_whitelist(static_cast<map*>(nullptr));  // no map at all
}

// ---- the id comparison ----

TEST(WhitelistItemComp, OrdersLargestFirstAtAnyAlignment) {
    struct Case {
        uint32_t a, b;
        int expected;
    } cases[] = {
        {1, 2, 1}, {2, 1, -1}, {3, 3, 0}, {0, 0xffffffffu, 1}, {0x80000000u, 1, -1},
    };
    unsigned char bytes[11];
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        // Offsets 1 and 6 are both no multiple of 4 and leave the two values apart, in bytes 1 to
        // 4 and 6 to 9.
        tavo::store(bytes + 1, c.a);
        tavo::store(bytes + 6, c.b);
        EXPECT_EQ(tavo_wl_item_comp(bytes + 1, bytes + 6), c.expected);
    }
}

TEST(WhitelistDumpRules, NothingWithoutDescriptor) {
    // Must not touch the ids or name at all.
    tavo_dump_rules(-1, 0, nullptr, nullptr, 5, 1);
}

}  // namespace
