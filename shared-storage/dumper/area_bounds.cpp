/*
 * Checks addresses stored in an area against the bounds its own header gives, so that a reader can
 * follow them without leaving it. The root lookup tests each address before reading through it:
 * header, pointers table, chunk header, then data.
 */
#include "area_bounds.h"

#include <cstring>

#include "byte_io.h"
#include "region_allocator.h"

bool area_span::holds_string(const void* p) const {
    if (!holds(p, 1)) return false;
    const auto* s = static_cast<const unsigned char*>(p);
    return std::memchr(s, 0, static_cast<std::size_t>(end - s)) != nullptr;
}

area_span area_span_of(const void* area) {
    const auto* b = static_cast<const unsigned char*>(area);
    // An empty span holds no address, so a null area fails every later check.
    if (b == nullptr) return {};
    return {b, b + tavo::field<uint64_t>(b, offsetof(brp_storage, area_size))};
}

void* brp_checked_root(void* area, uint64_t record_size) {
    if (area == nullptr || brp_get_alloc_alg(area) != 0) return nullptr;
    const area_span span = area_span_of(area);
    if (!span.holds(area, BRP_HEADER_SIZE)) return nullptr;
    const void* table = tavo::ptr_field(area, offsetof(brp_storage, pointers));
    const auto count = tavo::field<uint64_t>(area, offsetof(brp_storage, pointers_count));
    if (count == 0 || !span.holds(table, 8)) return nullptr;

    auto* root = static_cast<unsigned char*>(tavo::load_ptr(table));
    // Room for both headers below root keeps the chunk header read next inside the area and clear
    // of the area header.
    if (!span.holds(root, 0) || root < span.begin + BRP_HEADER_SIZE + BRP_CHUNK_SIZE) return nullptr;
    const unsigned char* chunk = root - BRP_CHUNK_SIZE;
    const auto size = tavo::field<uint64_t>(chunk, offsetof(brp_chunk, size));
    if (chunk[0] != 'B' || chunk[1] != 'R' || chunk[offsetof(brp_chunk, status)] != 'U') return nullptr;
    if (size < record_size || !span.holds(root, size)) return nullptr;
    return root;
}
