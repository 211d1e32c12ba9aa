// Unaligned little-endian loads and stores.
//
// Every record in a storage area sits at whatever alignment the allocator
// gave it (chunk data starts 11 bytes after a chunk header), so records are
// never dereferenced through typed pointers: they are read and written through
// these memcpy-based helpers. The target is little-endian x86-64; the storage
// formats are little-endian and carry no byte-order mark.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace tavo {

template <typename T>
inline T load(const void* p) {
    static_assert(std::is_trivially_copyable_v<T>);
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <typename T>
inline void store(void* p, T v) {
    static_assert(std::is_trivially_copyable_v<T>);
    std::memcpy(p, &v, sizeof v);
}

inline void* load_ptr(const void* p) {
    return reinterpret_cast<void*>(load<std::uintptr_t>(p));
}

inline void store_ptr(void* p, const void* v) {
    store<std::uintptr_t>(p, reinterpret_cast<std::uintptr_t>(v));
}

// Field access by offset inside a record at any alignment.
template <typename T>
inline T field(const void* rec, std::size_t off) {
    return load<T>(static_cast<const unsigned char*>(rec) + off);
}

template <typename T>
inline void set_field(void* rec, std::size_t off, T v) {
    store<T>(static_cast<unsigned char*>(rec) + off, v);
}

inline void* ptr_field(const void* rec, std::size_t off) {
    return load_ptr(static_cast<const unsigned char*>(rec) + off);
}

inline void set_ptr_field(void* rec, std::size_t off, const void* v) {
    store_ptr(static_cast<unsigned char*>(rec) + off, v);
}

}  // namespace tavo
