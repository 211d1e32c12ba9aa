/*
 * Tells addresses from plain data by building the same area in two buffers and comparing the
 * bytes. An address into the area differs by exactly the distance between the buffers, while other
 * data must be identical. Different fillers expose unwritten bytes, so free chunks have to be
 * zeroed in both buffers before address_words runs. The offsets it returns are what relocate needs
 * to move a copy.
 */
#include "area_builds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "byte_io.h"
#include "region_allocator.h"
#include "rules_file.h"

namespace tavo_test {

void init_dirty_area(std::vector<unsigned char>& buf, std::size_t size, unsigned char filler) {
    buf.assign(size, 0);
    ASSERT_EQ(brp_malloc_init2(buf.data(), buf.size()), 0);
    std::memset(buf.data() + BRP_HEADER_SIZE, filler, buf.size() - BRP_HEADER_SIZE);
}

void zero_free_chunks(void* area) {
    void* header = nullptr;
    void* first = brp_get_next_region_info(area, nullptr, &header);
    ASSERT_NE(first, nullptr);
    void* data = first;
    // The walk ends on null or on coming back to the first chunk. The body runs before that test,
    // so the first chunk is handled too.
    do {
        const auto* h = static_cast<const unsigned char*>(header);
        if (h[offsetof(brp_chunk, status)] == 'F')
            std::memset(data, 0, tavo::load<uint64_t>(h + offsetof(brp_chunk, size)));
        data = brp_get_next_region_info(area, data, &header);
    } while (data && data != first);
}

std::vector<std::size_t> address_words(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    std::vector<std::size_t> words;
    if (a.size() != b.size()) {
        ADD_FAILURE() << "the passes differ in size";
        return words;
    }
    const std::size_t size = a.size();
    const auto base = reinterpret_cast<uintptr_t>(a.data());
    // Unsigned arithmetic wraps, so the comparison also holds when b lies below a.
    const auto delta = reinterpret_cast<uintptr_t>(b.data()) - base;
    for (std::size_t i = 0; i < size;) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        bool found = false;
        // Equal low bytes can hide the start of an address, so the word may begin up to 7 bytes
        // before the difference. With i = 13 the starts 6 to 13 are tried, unaligned ones
        // included, but none that overlaps the last word found: after a word at 0, the lowest
        // start is 8.
        const std::size_t lowest = words.empty() ? 0 : words.back() + 8;
        for (std::size_t w = i >= 7 ? std::max(i - 7, lowest) : lowest; w <= i && w + 8 <= size; ++w) {
            const auto va = tavo::load<uintptr_t>(&a[w]);
            const auto vb = tavo::load<uintptr_t>(&b[w]);
            if (va >= base && va < base + size && vb - va == delta) {
                words.push_back(w);
                i = w + 8;
                found = true;
                break;
            }
        }
        if (!found) {
            ADD_FAILURE() << "byte " << i << " differs between passes and is no address word";
            return words;
        }
    }
    return words;
}

void relocate(std::vector<unsigned char>& moved, const void* old_base, const std::vector<std::size_t>& words) {
    const auto shift = reinterpret_cast<uintptr_t>(moved.data()) - reinterpret_cast<uintptr_t>(old_base);
    for (std::size_t w : words) tavo::store<uintptr_t>(&moved[w], tavo::load<uintptr_t>(&moved[w]) + shift);
}

std::vector<unsigned char> write_rules_file(const std::string& path, std::size_t size,
                                            const std::function<void(unsigned char*)>& build,
                                            unsigned char key) {
    // Both buffers are alive together, so they have different addresses and every pointer into the
    // area differs between the builds.
    std::vector<unsigned char> a(size), b(size);
    build(a.data());
    build(b.data());
    std::vector<unsigned char> first = a;  // the writer consumes a
    EXPECT_EQ(brp_dump_area(a.data(), b.data(), path.c_str(), key), 0) << path;
    return first;
}

}  // namespace tavo_test
