// Helpers shared by the rule-record, rule-copy, build-sequence and list-file
// tests: storage areas in heap buffers, by-value reads of packed fields and
// the pointer-word comparison of two builds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "byte_io.h"
#include "region_allocator.h"

namespace records_test {

// Copies a (possibly packed, misaligned) field so that the test macros, which
// bind references, see an ordinary value.
template <typename T>
T v(T value) {
    return value;
}

// A zeroed, initialised storage area of the given size on the heap.
class area_buffer {
public:
    explicit area_buffer(std::size_t size = std::size_t{1} << 20) : size_(size), bytes_(new unsigned char[size]()) {
        brp_malloc_init2(bytes_.get(), size);
    }
    void* get() const { return bytes_.get(); }
    unsigned char* bytes() const { return bytes_.get(); }
    std::size_t size() const { return size_; }
    bool contains(const void* p) const {
        auto a = reinterpret_cast<std::uintptr_t>(p);
        auto b = reinterpret_cast<std::uintptr_t>(bytes_.get());
        return a >= b && a < b + size_;
    }

private:
    std::size_t size_;
    std::unique_ptr<unsigned char[]> bytes_;
};

// Offsets at which two areas of the same size differ in a way that a pointer
// word does not explain. A pointer word is an 8-byte word (at any offset)
// whose value in each area is an address inside that area, at the same
// offset from the area's start in both.
inline std::vector<std::size_t> unexplained_differences(const unsigned char* a, const unsigned char* b,
                                                        std::size_t size) {
    std::vector<std::size_t> out;
    const auto base_a = reinterpret_cast<std::uintptr_t>(a);
    const auto base_b = reinterpret_cast<std::uintptr_t>(b);
    std::size_t i = 0;
    while (i < size) {
        if (a[i] == b[i]) {
            ++i;
            continue;
        }
        bool explained = false;
        for (std::size_t j = 0; j < 8 && j <= i; ++j) {
            const std::size_t at = i - j;
            if (at + 8 > size) continue;
            const auto wa = tavo::load<std::uintptr_t>(a + at);
            const auto wb = tavo::load<std::uintptr_t>(b + at);
            if (wa >= base_a && wa - base_a < size && wb >= base_b && wb - base_b < size &&
                wa - base_a == wb - base_b) {
                i = at + 8;
                explained = true;
                break;
            }
        }
        if (!explained) out.push_back(i++);
    }
    return out;
}

}  // namespace records_test
