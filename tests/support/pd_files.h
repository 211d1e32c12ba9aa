// Pattern-database files as a test forges them: the check trailer made
// valid again after a change, so that the reader's other checks see it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "crc32.h"
#include "pattern_db_format.h"

namespace tavo_test {

// bytes with its last PD_TRAILER_SIZE bytes made the check trailer of what
// comes before them (the trailer of a file the writer laid out).
inline std::string resealed(std::string bytes) {
    if (bytes.size() < PD_TRAILER_SIZE) return bytes;
    const std::size_t trailer = bytes.size() - PD_TRAILER_SIZE;
    const uint64_t magic = PD_CHECK_MAGIC;
    const uint32_t reserved = 0;
    std::memcpy(bytes.data() + trailer, &magic, sizeof magic);
    std::memcpy(bytes.data() + trailer + 12, &reserved, sizeof reserved);
    const uint32_t crc = tavo::crc32_update(0, reinterpret_cast<const unsigned char*>(bytes.data()),
                                            trailer + PD_TRAILER_CRC_OFFSET);
    std::memcpy(bytes.data() + trailer + PD_TRAILER_CRC_OFFSET, &crc, sizeof crc);
    return bytes;
}

// bytes (a file without its trailer) with the length word set and a check
// trailer appended, as the writer ends a file.
inline std::string sealed(std::string bytes) {
    while (bytes.size() % 8 != 0) bytes.push_back('\0');
    bytes.append(PD_TRAILER_SIZE, '\0');
    const uint64_t length = bytes.size();
    std::memcpy(bytes.data() + 40, &length, sizeof length);
    return resealed(std::move(bytes));
}

}  // namespace tavo_test
