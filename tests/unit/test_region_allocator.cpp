/*
 * Exercises an allocator that keeps all its state inside the area it is given: a 56-byte header,
 * then chunks back to back, each with an 11-byte head ('B', 'R', a 64-bit size, and the status 'U'
 * or 'F') in front of its data. The first data byte is therefore at offset 67, and the sizes
 * expected below are sums of 56, 11 and the requests. Area supplies the memory, which must be
 * initialised before anything is allocated from it. Where a call must be refused without effect,
 * the test copies the bytes beforehand and compares them afterwards.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "byte_io.h"
#include "region_allocator.h"

namespace {

// An area of a given size in a heap buffer, filled with a marker byte so that
// tests see what initialisation and allocation really touch.
struct Area {
    // Tests pass a fill of 0 where the memory has to be zero already, as before
    // brp_malloc_init_zeroed or to stand for an area that was not initialised.
    explicit Area(std::size_t size, unsigned char fill = 0xAB) : bytes(size, fill) {}
    void* p() { return bytes.data(); }
    unsigned char* at(std::size_t off) { return bytes.data() + off; }
    uint64_t header_u64(std::size_t off) const { return tavo::load<uint64_t>(bytes.data() + off); }
    std::vector<unsigned char> bytes;
};

// Gives one letter per chunk in area order, U for used and F for free. The buffer starts full of
// 'x', so the terminator has to come from the call.
std::string picture(void* area, std::size_t buf_size = 64) {
    std::vector<char> buf(buf_size, 'x');
    brp_return_allocation_picture(area, buf.data(), buf.size());
    return std::string(buf.data());
}

// Only one capture per stream can be active, so f must not capture stderr itself; capturing stdout
// inside it works, as PictureAndListing does.
std::string captured_stderr(const std::function<void()>& f) {
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
}

std::string addr_text(const void* p) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%p", p);
    return buf;
}

// 68 is 56 for the header, 11 for a chunk head and 1 byte of data; with 67 no chunk could hold
// anything.
TEST(RegionAllocatorInit, SmallestAreaIs68BytesAndOneByteFillsIt) {
    Area a67(67), a68(68);
    EXPECT_EQ(brp_malloc_init2(a67.p(), 67), -1);
    EXPECT_EQ(brp_get_alloc_alg(a67.p()), -1);

    ASSERT_EQ(brp_malloc_init2(a68.p(), 68), 0);
    void* p = brp_malloc(a68.p(), 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p, a68.at(67));
    EXPECT_EQ(brp_get_inuse(a68.p()), 1u);
    EXPECT_EQ(brp_get_free(a68.p()), 0u);
    // Even a request for 0 bytes needs a free chunk, and the area has none left.
    EXPECT_EQ(brp_malloc(a68.p(), 0), nullptr);
}

TEST(RegionAllocatorInit, FreshHeaderAndReinitialisationIsANoOp) {
    Area a(200);
    ASSERT_EQ(brp_malloc_init3(a.p(), 200, "sbrk"), 0);
    EXPECT_EQ(tavo::load<int32_t>(a.at(0)), 0);
    EXPECT_EQ(tavo::load<int32_t>(a.at(4)), 12345);
    EXPECT_EQ(a.header_u64(8), 200u);
    // The area was filled with 0xAB, so zeros up to its end show that initialisation clears the
    // whole area and not only the header.
    for (std::size_t i = 16; i < 200; ++i) ASSERT_EQ(a.bytes[i], 0) << i;

    void* p = brp_malloc(a.p(), 5);
    std::memset(p, 0x77, 5);
    std::vector<unsigned char> before = a.bytes;
    // The second call finds the area already initialised and returns 0 without clearing it;
    // otherwise the chunk and its data would be lost.
    EXPECT_EQ(brp_malloc_init2(a.p(), 200), 0);
    EXPECT_EQ(a.bytes, before);
}

TEST(RegionAllocatorAlloc, ExactFitOfTheWholeAreaLeavesNothing) {
    Area a(500);
    brp_malloc_init2(a.p(), 500);
    void* p = brp_malloc(a.p(), 500 - 67);
    ASSERT_EQ(p, a.at(67));
    for (uint64_t n : {0u, 1u, 100u}) EXPECT_EQ(brp_malloc(a.p(), n), nullptr) << n;

    Area b(500);
    brp_malloc_init2(b.p(), 500);
    // 434 bytes is one more than the 433 that 500 - 67 leaves.
    EXPECT_EQ(brp_malloc(b.p(), 500 - 66), nullptr);
}

TEST(RegionAllocatorAlloc, SpareBytesTooFewForAChunkStayOutsideEveryChunk) {
    // A new chunk needs 11 bytes of head and at least 1 of data. With 11 spare bytes none is made
    // and they count as neither used nor free; with 12 a free chunk of 1 byte appears, and with 40
    // one of 29.
    struct Case {
        uint64_t spare;
        uint64_t expected_free;
        std::string expected_picture;
    };
    for (const Case& c : {Case{1, 0, "U"}, Case{11, 0, "U"}, Case{12, 1, "UF"}, Case{40, 29, "UF"}}) {
        SCOPED_TRACE(c.spare);
        Area a(300);
        brp_malloc_init2(a.p(), 300);
        ASSERT_NE(brp_malloc(a.p(), 300 - 67 - c.spare), nullptr);
        EXPECT_EQ(brp_get_free(a.p()), c.expected_free);
        EXPECT_EQ(picture(a.p()), c.expected_picture);
    }
}

TEST(RegionAllocatorAlloc, ChunkHeadersAreLaidOutBackToBack) {
    Area a(1000);
    brp_malloc_init2(a.p(), 1000);
    auto* p1 = static_cast<unsigned char*>(brp_malloc(a.p(), 10));
    auto* p2 = static_cast<unsigned char*>(brp_malloc(a.p(), 20));
    EXPECT_EQ(p1, a.at(67));
    EXPECT_EQ(p2, p1 + 10 + 11);
    unsigned char* h = p2 - 11;
    EXPECT_EQ(h[0], 'B');
    EXPECT_EQ(h[1], 'R');
    EXPECT_EQ(tavo::load<uint64_t>(h + 2), 20u);
    EXPECT_EQ(h[10], 'U');
    // The free remainder follows and is where the next search starts.
    EXPECT_EQ(brp_get_next_elem(a.p()), p2 + 20);
    // The header takes 56, the two chunks 10 + 11 and 20 + 11, and the free chunk's own head 11,
    // which leaves 881 bytes.
    EXPECT_EQ(brp_get_free(a.p()), 1000u - 56 - 21 - 31 - 11);
}

// The figure is the sum of all requests, plus 11 for each, plus 67 for the header and one more
// chunk head. Two requests of 10 and 20 give 30 + 22 + 67 = 119. It never falls on a free, and the
// failed request for 10000 raises it to 10030 + 33 + 67.
TEST(RegionAllocatorAlloc, SummarySizeCountsEveryRequestFreedOrFailed) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    EXPECT_EQ(brp_summary_allocation_size(a.p()), 67u);
    void* p10 = brp_malloc(a.p(), 10);
    void* p20 = brp_malloc(a.p(), 20);
    EXPECT_EQ(brp_summary_allocation_size(a.p()), 119u);
    brp_free(a.p(), p10);
    brp_free(a.p(), p20);
    EXPECT_EQ(brp_summary_allocation_size(a.p()), 119u);

    EXPECT_EQ(brp_malloc(a.p(), 10000), nullptr);
    EXPECT_EQ(a.header_u64(32), 10030u);  // requested_total
    EXPECT_EQ(a.header_u64(40), 3u);      // request_count
    EXPECT_EQ(brp_summary_allocation_size(a.p()), 10030u + 33 + 67);
}

TEST(RegionAllocatorAlloc, SearchMergesAdjacentFreeChunks) {
    // 108 = 56 + (11 + 10) + (11 + 20): the two chunks fill the area exactly.
    Area a(108);
    brp_malloc_init2(a.p(), 108);
    void* p10 = brp_malloc(a.p(), 10);
    void* p20 = brp_malloc(a.p(), 20);
    ASSERT_NE(p20, nullptr);
    EXPECT_EQ(brp_get_free(a.p()), 0u);
    brp_free(a.p(), p10);
    brp_free(a.p(), p20);
    EXPECT_EQ(picture(a.p()), "FF");  // freeing does not merge
    // Merging happens during the search. The first chunk takes in the second together with its
    // head, 10 + 11 + 20 = 41, so the request fits exactly.
    EXPECT_EQ(brp_malloc(a.p(), 41), p10);
    EXPECT_EQ(picture(a.p()), "U");
    EXPECT_EQ(brp_get_inuse(a.p()), 41u);
}

TEST(RegionAllocatorAlloc, FailedSearchThatMergesNextElemsChunkRestartsAtTheMergedChunk) {
    // Chunks: A (10, freed), B (10, freed, where the next search starts),
    // C (used, the rest of the area).
    Area a(56 + 21 + 21 + 11 + 100);
    brp_malloc_init2(a.p(), a.bytes.size());
    auto* pa = static_cast<unsigned char*>(brp_malloc(a.p(), 10));
    auto* pb = static_cast<unsigned char*>(brp_malloc(a.p(), 10));
    ASSERT_NE(brp_malloc(a.p(), 100), nullptr);
    brp_free(a.p(), pa);
    brp_free(a.p(), pb);
    // A holds 10 bytes, and the 5 left over are too few for a new chunk, so it is not split. As A
    // is large enough by itself, it is not merged with B, and B keeps its own head.
    ASSERT_EQ(brp_malloc(a.p(), 5), pa);  // takes A whole; the search goes on at B
    brp_free(a.p(), pa);
    ASSERT_EQ(brp_get_next_elem(a.p()), pb - 11);

    // Nothing holds 100 bytes; on the way A absorbs B.
    EXPECT_EQ(brp_malloc(a.p(), 100), nullptr);
    // The merged chunk has 10 + 11 + 10 = 31 bytes, still short of 100. The merge stays in place
    // although the request failed.
    EXPECT_EQ(picture(a.p()), "FU");
    // B's header is gone from the chain: the next search starts at A, and
    // the next allocation cannot be handed B's bytes inside A.
    EXPECT_EQ(brp_get_next_elem(a.p()), pa - 11);
    // The split leaves 31 - 10 = 21 bytes, which make a new head of 11 and 10 bytes of data. These
    // fall exactly where B was, so the next request gets pb again.
    EXPECT_EQ(brp_malloc(a.p(), 10), pa);
    EXPECT_EQ(brp_malloc(a.p(), 10), pb);
    EXPECT_EQ(picture(a.p()), "UUU");
}

TEST(RegionAllocatorAlloc, DamagedFreeChunkIsNotHandedOutPastTheAreaEnd) {
    // The area is the first 200 bytes of a larger buffer; its free remainder
    // claims more bytes than the area has left.
    Area buf(600, 0);
    ASSERT_EQ(brp_malloc_init2(buf.p(), 200), 0);
    ASSERT_NE(brp_malloc(buf.p(), 10), nullptr);
    unsigned char* rest = buf.at(56 + 21);
    ASSERT_EQ(rest[10], 'F');
    // The remainder's head is at 77 and its data at 88, so only 112 bytes really lie before the
    // end at 200. A request for 150 fits the claimed size but not the area.
    tavo::store<uint64_t>(rest + 2, 400);
    const std::vector<unsigned char> before = buf.bytes;
    EXPECT_EQ(brp_malloc(buf.p(), 150), nullptr);
    EXPECT_TRUE(std::equal(before.begin() + 200, before.end(), buf.bytes.begin() + 200));
}

TEST(RegionAllocatorAlloc, NextFitStartsWhereTheLastAllocationEnded) {
    Area a(400);
    brp_malloc_init2(a.p(), 400);
    void* p1 = brp_malloc(a.p(), 30);
    void* p2 = brp_malloc(a.p(), 30);
    brp_free(a.p(), p1);
    // The freed first chunk fits, but the search starts after p2.
    void* p3 = brp_malloc(a.p(), 30);
    // p2 has 30 bytes, and the head of the next chunk takes 11, hence 41.
    EXPECT_EQ(p3, static_cast<unsigned char*>(p2) + 41);
    // Once the tail is exhausted the ring brings the search back to p1.
    uint64_t rest = brp_get_free(a.p()) - 30;
    ASSERT_NE(brp_malloc(a.p(), rest), nullptr);
    EXPECT_EQ(brp_malloc(a.p(), 30), p1);
}

// A build measured in a large room and ended at the real size is the area a
// fresh build of that size lays out: the same bytes but the next-element
// address, which names the same offset.
TEST(RegionAllocatorShrink, AnAreaEndedAtItsSizeIsTheFreshAreaOfThatSize) {
    // The same calls run on both areas. They include frees and a realloc, so chunks that were
    // released and still hold old data are compared as well.
    const auto requests = [](void* area) {
        void* p1 = brp_malloc(area, 30);
        void* p2 = brp_calloc(area, 4, 5);
        std::memset(p2, 'x', 20);
        brp_free(area, p1);
        void* p3 = brp_realloc(area, p2, 40);
        brp_free(area, brp_malloc(area, 7));
        std::memcpy(p3, "kept", 4);
    };
    Area room(4096, 0);
    brp_malloc_init_zeroed(room.p(), 4096);
    requests(room.p());
    // The summary counts each request as if nothing had been given back, so the same calls fit
    // again in an area of this size. The 20 extra bytes leave the last free chunk some data to
    // keep, which the shrink requires.
    const uint64_t size = brp_summary_allocation_size(room.p()) + 20;
    ASSERT_EQ(brp_shrink_area_1(room.p(), size), 0);
    Area fresh(size, 0);
    brp_malloc_init_zeroed(fresh.p(), size);
    requests(fresh.p());
    EXPECT_EQ(brp_get_region_size(room.p()), size);
    // next_elem holds an absolute address, which differs between the two buffers. It is compared
    // as an offset first, then copied over so that the byte comparison covers everything else.
    constexpr std::size_t next = offsetof(brp_storage, next_elem);
    EXPECT_EQ(room.header_u64(next) - reinterpret_cast<uintptr_t>(room.p()),
              fresh.header_u64(next) - reinterpret_cast<uintptr_t>(fresh.p()));
    std::memcpy(room.at(next), fresh.at(next), 8);
    EXPECT_TRUE(std::equal(fresh.bytes.begin(), fresh.bytes.end(), room.bytes.begin()));
}

TEST(RegionAllocatorShrink, RefusedUnlessTheLastChunkIsFreeAndKeepsAByte) {
    Area a(400, 0);
    brp_malloc_init_zeroed(a.p(), 400);
    EXPECT_EQ(brp_shrink_area_1(a.p(), 300), -1);  // no chunk yet
    brp_malloc(a.p(), 100);
    const std::vector<unsigned char> before = a.bytes;
    EXPECT_EQ(brp_shrink_area_1(a.p(), 401), -1);        // larger than the area
    // The used chunk ends at 167 and the free chunk's head at 178. Ending the area at 178 would
    // leave that chunk no data; at 179 it keeps one byte.
    EXPECT_EQ(brp_shrink_area_1(a.p(), 56 + 11 + 100 + 11), -1);  // the last chunk would keep nothing
    EXPECT_EQ(a.bytes, before);
    EXPECT_EQ(brp_shrink_area_1(a.p(), 56 + 11 + 100 + 12), 0);
    Area full(200, 0);
    brp_malloc_init_zeroed(full.p(), 200);
    ASSERT_NE(brp_malloc(full.p(), 200 - 67), nullptr);  // one used chunk fills it
    EXPECT_EQ(brp_shrink_area_1(full.p(), 150), -1);
}

TEST(RegionAllocatorAlloc, SplitLeavesSmallRemaindersInsideTheChunk) {
    // The freed chunk has 50 bytes. A request for 39 leaves 11, just a head with no data, so the
    // chunk keeps its size of 50. A request for 38 leaves 12, which become a free chunk of 1 byte,
    // the F in "UFUU".
    struct Case {
        uint64_t request;
        uint64_t chunk_size_after;
        std::string picture;
    };
    // A freed 50-byte chunk followed by a used one; requests that leave more
    // than 11 bytes split it, others take it whole.
    for (const Case& c : {Case{50, 50, "UUU"}, Case{45, 50, "UUU"}, Case{39, 50, "UUU"}, Case{38, 38, "UFUU"}}) {
        SCOPED_TRACE(c.request);
        Area a(56 + 61 + 11 + 10 + 11 + 10);
        brp_malloc_init2(a.p(), a.bytes.size());
        void* p1 = brp_malloc(a.p(), 50);
        brp_malloc(a.p(), 10);
        brp_malloc(a.p(), 10);
        brp_free(a.p(), p1);
        ASSERT_EQ(brp_malloc(a.p(), c.request), p1);
        // The size field starts 2 bytes into the 11-byte head, so it lies 9 bytes before the data.
        EXPECT_EQ(tavo::load<uint64_t>(static_cast<unsigned char*>(p1) - 9), c.chunk_size_after);
        EXPECT_EQ(picture(a.p()), c.picture);
    }
}

TEST(RegionAllocatorFree, MisusedAddressesAreReportedAndChangeNothing) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    void* p = brp_malloc(a.p(), 10);
    brp_malloc(a.p(), 10);
    brp_free(a.p(), p);
    std::vector<unsigned char> before = a.bytes;

    struct Case {
        void* addr;
        std::string message;
    };
    // A head for address 60 would start at 49, inside the area's own header, so this counts as out
    // of storage. The other two bad addresses lie within the chunk range but have no 'B', 'R' in
    // front of them and are called garbage.
    void* early = a.at(60);
    void* garbage = a.at(150);
    void* beyond = a.at(0) + 290;  // inside the buffer, but its header would run past nothing valid
    std::vector<Case> cases = {
        {p, addr_text(p) + " is freed earlier\n"},
        {early, addr_text(early) + " corrupted, out of storage\n"},
        {garbage, addr_text(garbage) + " is garbage\n"},
        {beyond, addr_text(beyond) + " is garbage\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(captured_stderr([&] { brp_free(a.p(), c.addr); }), c.message);
        EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(brp_realloc(a.p(), c.addr, 5), nullptr); }), c.message);
        EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(brp_realloc_null(a.p(), c.addr, 5), nullptr); }), c.message);
    }
    // The comparison covers the request counters too, so realloc must check the old address before
    // it asks for a new chunk.
    EXPECT_EQ(a.bytes, before);
    // Null is no address at all.
    EXPECT_EQ(captured_stderr([&] { brp_free(a.p(), nullptr); }), "");
}

TEST(RegionAllocatorFree, AddressBeyondTheAreaEndIsRefusedWithoutWriting) {
    // The area is the first 200 bytes of a larger buffer; the rest must stay
    // untouched even if it looks like a chunk.
    Area buf(400, 0);
    ASSERT_EQ(brp_malloc_init2(buf.p(), 200), 0);
    brp_malloc(buf.p(), 10);
    // The head built here is well formed and marked used, so only the bounds of the area can tell
    // that the address is foreign.
    unsigned char* fake = buf.at(250);
    fake[0] = 'B';
    fake[1] = 'R';
    tavo::store<uint64_t>(fake + 2, 20);
    fake[10] = 'U';
    std::vector<unsigned char> before = buf.bytes;
    void* p = fake + 11;
    const std::string corrupted = addr_text(p) + " corrupted, out of storage\n";
    EXPECT_EQ(captured_stderr([&] { brp_free(buf.p(), p); }), corrupted);
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(brp_realloc(buf.p(), p, 5), nullptr); }), corrupted);
    EXPECT_EQ(captured_stderr([&] { EXPECT_EQ(brp_realloc_null(buf.p(), p, 5), nullptr); }), corrupted);
    EXPECT_EQ(buf.bytes, before);
    // The death test runs the call in a child process, so the abort leaves this process and its
    // buffer as they were.
    EXPECT_DEATH(brp_free_null(buf.p(), p), "corrupted, out of storage");
    // A header just inside the end whose size runs past it is not ours either.
    unsigned char* tail = buf.at(185);
    tail[0] = 'B';
    tail[1] = 'R';
    tavo::store<uint64_t>(tail + 2, 50);
    tail[10] = 'U';
    before = buf.bytes;
    EXPECT_EQ(captured_stderr([&] { brp_free(buf.p(), tail + 11); }), addr_text(tail + 11) + " is garbage\n");
    EXPECT_EQ(buf.bytes, before);
}

// brp_free only reports a chunk that is already free and returns; brp_free_null ends the process
// with the same message.
TEST(RegionAllocatorFreeDeathTest, FreeNullAbortsOnADoubleFree) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    void* p = brp_malloc(a.p(), 10);
    brp_free_null(a.p(), p);
    EXPECT_DEATH(brp_free_null(a.p(), p), "is freed earlier");
}

TEST(RegionAllocatorFree, FreeNullWipesTheData) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    auto* p = static_cast<unsigned char*>(brp_malloc(a.p(), 10));
    std::memset(p, 0x55, 10);
    brp_free_null(a.p(), p);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(p[i], 0);
    // The byte before the data is the chunk's status, which must survive the wipe and read 'F'.
    EXPECT_EQ(p[-1], 'F');
}

// A realloc takes a new chunk first, copies the smaller of the two sizes and then frees the old
// one, so the old pointer is dead even when the size shrinks. brp_realloc_null also zeroes the
// bytes beyond the copied part and wipes the old data.
TEST(RegionAllocatorRealloc, NeverInPlaceAndCopiesOnlyWhatFits) {
    Area a(400);
    brp_malloc_init2(a.p(), 400);
    auto* p = static_cast<unsigned char*>(brp_malloc(a.p(), 20));
    for (int i = 0; i < 20; ++i) p[i] = static_cast<unsigned char>(i + 1);
    auto* q = static_cast<unsigned char*>(brp_realloc(a.p(), p, 8));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q[i], i + 1);
    EXPECT_EQ(q[8], 'B');  // the free remainder starts right after the 8 bytes
    EXPECT_EQ(p[-1], 'F');

    auto* r = static_cast<unsigned char*>(brp_realloc_null(a.p(), q, 30));
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r[i], i + 1);
    for (int i = 8; i < 30; ++i) EXPECT_EQ(r[i], 0);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(q[i], 0);  // wiped on release
}

TEST(RegionAllocatorRealloc, ShrinkingFailsWithoutRoomAndKeepsTheOldChunk) {
    Area a(200);
    brp_malloc_init2(a.p(), 200);
    void* p = brp_malloc(a.p(), 200 - 67);
    std::memset(p, 0x11, 10);
    // The one chunk fills the area. Since a smaller size also needs a new chunk while the old one
    // is still held, the call fails, and the caller keeps the old chunk with its contents.
    EXPECT_EQ(brp_realloc(a.p(), p, 5), nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(p)[-1], 'U');
    EXPECT_EQ(static_cast<unsigned char*>(p)[0], 0x11);
    // A null old address is a plain allocation.
    Area b(200);
    brp_malloc_init2(b.p(), 200);
    EXPECT_EQ(brp_realloc(b.p(), nullptr, 5), b.at(67));
}

TEST(RegionAllocatorPointers, TableBounds) {
    Area a(400);
    brp_malloc_init2(a.p(), 400);
    EXPECT_EQ(brp_get_pointer_with_number(a.p(), 0), nullptr);
    // Without a table, reading a number gives null and setting one fails.
    EXPECT_NE(brp_set_pointer_to_number(a.p(), 0, a.at(100)), 0);

    ASSERT_EQ(brp_make_pointers_table(a.p(), 3), 0);
    void* table = tavo::load_ptr(a.at(24));
    // The table is itself allocated from the area, here as its first chunk. Offset 24 of the
    // header holds its address and offset 48 the number of slots.
    EXPECT_EQ(table, a.at(67));
    EXPECT_EQ(a.header_u64(48), 3u);
    void* root = brp_calloc(a.p(), 1, 16);
    EXPECT_EQ(brp_set_pointer_to_number(a.p(), 2, root), 0);
    EXPECT_EQ(brp_get_pointer_with_number(a.p(), 2), root);
    // A slot that was not set reads as null, the same result as a number out of range.
    EXPECT_EQ(brp_get_pointer_with_number(a.p(), 0), nullptr);

    std::vector<unsigned char> before = a.bytes;
    EXPECT_EQ(brp_get_pointer_with_number(a.p(), 3), nullptr);
    EXPECT_NE(brp_set_pointer_to_number(a.p(), 3, root), 0);
    EXPECT_EQ(brp_make_pointers_table(a.p(), 10), 0);  // a table exists: nothing changes
    EXPECT_EQ(a.bytes, before);

    Area tiny(80);
    brp_malloc_init2(tiny.p(), 80);
    // 100 pointers cannot fit in 80 bytes; the failure is reported as 1, not -1.
    EXPECT_EQ(brp_make_pointers_table(tiny.p(), 100), 1);
}

TEST(RegionAllocatorPointers, TableOutsideTheAreaIsIgnored) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    brp_make_pointers_table(a.p(), 2);
    // A damaged header whose table runs past the area's end yields nothing.
    tavo::store_ptr(a.at(24), a.at(295));
    // Slot 1 would start at 303, beyond the end at 300, so the stored address must be checked
    // against the area and not just the number against the count.
    EXPECT_EQ(brp_get_pointer_with_number(a.p(), 1), nullptr);
    EXPECT_NE(brp_set_pointer_to_number(a.p(), 1, a.at(100)), 0);
}

// An area counts as uninitialised when its header lacks the expected contents; here it is all
// zeros. Each call gives its failure value and one message, and brp_strdup prints the one for
// calloc.
TEST(RegionAllocatorGuard, UninitialisedAreaIsRefusedWithTheOperationsMessage) {
    Area a(300, 0);
    std::vector<unsigned char> before = a.bytes;
    char buf[8];
    void* header = nullptr;
    struct Case {
        std::function<void()> call;
        std::string message;
    };
    std::vector<Case> cases = {
        {[&] { EXPECT_EQ(brp_malloc(a.p(), 1), nullptr); }, "malloc was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_calloc(a.p(), 1, 1), nullptr); }, "calloc was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_strdup(a.p(), "x"), nullptr); }, "calloc was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_realloc(a.p(), nullptr, 1), nullptr); }, "realloc was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_realloc_null(a.p(), nullptr, 1), nullptr); },
         "realloc_null was used without init of array\n"},
        {[&] { brp_free(a.p(), a.at(100)); }, "free was used without init of array\n"},
        {[&] { brp_free_null(a.p(), a.at(100)); }, "free_null was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_make_pointers_table(a.p(), 1), 1); },
         "brp_make_pointers_table was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_get_pointer_with_number(a.p(), 0), nullptr); },
         "brp_get_pointer_with_number was used without init of array\n"},
        {[&] { EXPECT_NE(brp_set_pointer_to_number(a.p(), 0, nullptr), 0); },
         "brp_set_pointer_to_number was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_get_region_size(a.p()), 0u); }, "brp_get_region_size was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_get_next_region_info(a.p(), nullptr, &header), nullptr); },
         "brp_get_next_region_info was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_get_next_elem(a.p()), nullptr); }, "brp_get_next_elem was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_get_free(a.p()), 0u); }, "brp_get_free was used without init of array\n"},
        {[&] { EXPECT_EQ(brp_get_inuse(a.p()), 0u); }, "brp_get_inuse was used without init of array\n"},
        {[&] { brp_return_allocation_picture(a.p(), buf, sizeof buf); },
         "brp_return_allocation_picture was used without init of array\n"},
        {[&] { brp_return_allocation_stdout(a.p()); }, "brp_return_allocation_stdout was used without init of array\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(captured_stderr(c.call), c.message);
    }
    EXPECT_EQ(a.bytes, before);
    EXPECT_EQ(brp_get_region_size_1(a.p()), 0u);
}

TEST(RegionAllocatorReport, PictureAndListing) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    // An area that is initialised but has no chunk yet is a separate case: the notice goes to
    // stdout, stderr stays empty and the caller's buffer is not touched.
    EXPECT_EQ(captured_stderr([&] {
                  testing::internal::CaptureStdout();
                  char buf[8] = "keep";
                  brp_return_allocation_picture(a.p(), buf, sizeof buf);
                  EXPECT_STREQ(buf, "keep");
                  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Incorrect data\n");
              }),
              "");

    brp_malloc(a.p(), 10);
    EXPECT_EQ(picture(a.p()), "UF");
    // Two letters appear from 4 bytes on; with 3 or 2 the picture is cut after the first letter.
    EXPECT_EQ(picture(a.p(), 4), "UF");
    EXPECT_EQ(picture(a.p(), 3), "U");
    EXPECT_EQ(picture(a.p(), 2), "U");

    testing::internal::CaptureStdout();
    brp_return_allocation_stdout(a.p());
    // The free chunk has 300 - 56 - 21 - 11 = 212 bytes. SIZE adds up the data, 10 + 212 = 222;
    // DIRTY also counts the two heads and the header, 222 + 22 + 56 = 300.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "1) STATUS U SIZE 10 ST 56 DC 11\n"
              "2) STATUS F SIZE 212 ST 56 DC 11\n"
              "----> SIZE 222 DIRTY 300\n");
}

TEST(RegionAllocatorWalk, NextRegionInfoWalksTheRing) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    void* header = nullptr;
    EXPECT_EQ(brp_get_next_region_info(a.p(), nullptr, &header), nullptr);
    // When there is no chunk to give, the result is null and the header pointer is set to the
    // value 1.
    EXPECT_EQ(header, reinterpret_cast<void*>(uintptr_t{1}));

    void* p1 = brp_malloc(a.p(), 10);
    void* p2 = brp_malloc(a.p(), 10);
    // Null asks for the first chunk; after that, the data address of one chunk leads to the next,
    // free ones included. As the walk is a ring, a caller has to notice for itself when it is back
    // at the start.
    EXPECT_EQ(brp_get_next_region_info(a.p(), nullptr, &header), p1);
    EXPECT_EQ(header, a.at(56));
    EXPECT_EQ(brp_get_next_region_info(a.p(), p1, &header), p2);
    void* rest = brp_get_next_region_info(a.p(), p2, &header);
    EXPECT_EQ(static_cast<unsigned char*>(rest)[-1], 'F');
    EXPECT_EQ(brp_get_next_region_info(a.p(), rest, &header), p1);  // wraps around
    // 150 lies inside the free chunk but is not where its data starts, so it is not accepted.
    EXPECT_EQ(brp_get_next_region_info(a.p(), a.at(150), &header), nullptr);
    EXPECT_EQ(header, reinterpret_cast<void*>(uintptr_t{1}));
}

TEST(RegionAllocatorCopies, StringAndByteCopies) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    char* s = brp_strdup(a.p(), "eval");
    EXPECT_STREQ(s, "eval");
    // The chunk includes the terminator: 5 bytes for "eval", and 4 for the three letters cut from
    // "assert".
    EXPECT_EQ(tavo::load<uint64_t>(s - 9), 5u);
    char* n = brp_strndup(a.p(), "assert", 3);
    EXPECT_STREQ(n, "ass");
    EXPECT_EQ(tavo::load<uint64_t>(n - 9), 4u);
    // The copy stops at the end of the text when the limit is larger.
    EXPECT_STREQ(brp_strndup(a.p(), "ab", 10), "ab");
    // The leading 0 shows that brp_dup copies by length and does not stop at a zero byte.
    const unsigned char raw[3] = {0, 1, 2};
    auto* d = static_cast<unsigned char*>(brp_dup(a.p(), raw, 3));
    EXPECT_EQ(std::memcmp(d, raw, 3), 0);

    auto* z = static_cast<unsigned char*>(brp_calloc(a.p(), 3, 4));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(z[i], 0);
}

TEST(RegionAllocatorCopies, NegativeCallocProductFails) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    // 0x10000 * 0x8000 wraps to a negative 32-bit count.
    EXPECT_EQ(brp_calloc(a.p(), 0x10000, 0x8000), nullptr);
    // The refused request is still counted, unlike in brp_dup below, where the area stays the same
    // byte for byte.
    EXPECT_EQ(a.header_u64(40), 1u);
}

TEST(RegionAllocatorCopies, LengthsBeyondA32BitCountAreRefused) {
    Area a(300);
    brp_malloc_init2(a.p(), 300);
    std::vector<unsigned char> before = a.bytes;
    const char small[8] = "abc";
    // Cut to 32 bits these would ask for a few bytes and then copy gigabytes.
    EXPECT_EQ(brp_dup(a.p(), small, (uint64_t{1} << 32) + 5), nullptr);
    EXPECT_EQ(brp_dup(a.p(), small, uint64_t{1} << 31), nullptr);
    // Cut to 32 bits, the first length would be 5 and the second negative. Both are turned down
    // before the request counters change.
    EXPECT_EQ(a.bytes, before);
    EXPECT_NE(brp_dup(a.p(), small, 3), nullptr);
}

}  // namespace
