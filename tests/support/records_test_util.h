// Helpers shared by the rule-record, rule-copy, build-sequence and list-file
// tests: storage areas in heap buffers and by-value reads of packed fields.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "region_allocator.h"

namespace records_test {

// Copies a (possibly packed, misaligned) field so that the test macros, which
// bind references, see an ordinary value.
template <typename T>
T v(T value) {
    return value;
}

// A zeroed, initialised storage area of the given size on the heap. Two
// builds are compared with tavo_test::address_words over all().
class area_buffer {
public:
    explicit area_buffer(std::size_t size = std::size_t{1} << 20) : bytes_(size, 0) {
        EXPECT_EQ(brp_malloc_init2(bytes_.data(), size), 0);
    }
    area_buffer(const area_buffer&) = delete;
    area_buffer& operator=(const area_buffer&) = delete;

    void* get() { return bytes_.data(); }
    unsigned char* bytes() { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    const std::vector<unsigned char>& all() const { return bytes_; }
    bool contains(const void* p) const {
        auto a = reinterpret_cast<std::uintptr_t>(p);
        auto b = reinterpret_cast<std::uintptr_t>(bytes_.data());
        return a >= b && a < b + bytes_.size();
    }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace records_test
