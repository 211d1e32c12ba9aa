// Pattern-database files as a test forges them: the check trailer made
// valid again after a change, so that the reader's other checks see it, and
// where a file the writer laid out keeps its confirmations and its code.
#pragma once

#include <pcre.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "byte_io.h"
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

using range = std::pair<uint64_t, uint64_t>;  // [first, end)

inline bool inside(const std::vector<range>& ranges, uint64_t at) {
    for (const auto& [from, to] : ranges)
        if (at >= from && at < to) return true;
    return false;
}

// Where a file the writer laid out keeps what sweeps and fuzzing aim at.
struct pd_layout {
    std::vector<range> confirmation_region;  // records, extra blocks, the table
    std::vector<range> code;                 // compiled code, run as it stands
    std::size_t confirmations = 0;
};

// The size a PCRE block at offset records, or 0 when none lies there.
inline std::size_t pcre_size_at(const std::string& bytes, uint64_t at) {
    if (at + 64 > bytes.size()) return 0;
    std::vector<uint64_t> copy((bytes.size() - at + 7) / 8);
    std::memcpy(copy.data(), bytes.data() + at, bytes.size() - at);
    std::size_t size = 0;
    if (pcre_fullinfo(reinterpret_cast<const pcre*>(copy.data()), nullptr, PCRE_INFO_SIZE, &size) != 0) return 0;
    return at + size <= bytes.size() ? size : 0;
}

// The layout of bytes, a file the writer laid out (whole and sound).
inline pd_layout pd_layout_of(const std::string& bytes) {
    pd_layout l;
    if (bytes.size() < PD_HEADER_SIZE + PD_TRAILER_SIZE) return l;
    const auto h = tavo::load<pd_file_header>(bytes.data());
    for (uint64_t at = h.scratch_list; at != 0 && at + 8 <= bytes.size(); at += 8) {
        const uint64_t db = tavo::load<uint64_t>(bytes.data() + at);
        if (db == 0 || db + HS_IMAGE_HEADER_SIZE > bytes.size()) break;
        const auto image = tavo::load<hs_image_header>(bytes.data() + db);
        l.code.emplace_back(db + image.bytecode, db + HS_IMAGE_HEADER_SIZE + image.length);
    }
    // The table has no end marker: its entries are those that name a
    // confirmation record.
    uint64_t at = h.confirmation_table;
    for (; at != 0 && at + 8 <= bytes.size() - PD_TRAILER_SIZE; at += 8) {
        const uint64_t record = tavo::load<uint64_t>(bytes.data() + at);
        if (record == 0 || record > bytes.size() - PD_CONFIRMATION_SIZE) break;
        const std::size_t size = pcre_size_at(bytes, record + PD_CONFIRMATION_SIZE);
        if (size == 0) break;
        l.confirmation_region.emplace_back(record, record + PD_CONFIRMATION_SIZE + size);
        l.code.emplace_back(record + PD_CONFIRMATION_SIZE + 64, record + PD_CONFIRMATION_SIZE + size);
        const uint64_t extra = tavo::load<uint64_t>(bytes.data() + record + 8);
        if (!pd_offset_is_none(extra) && !inside(l.confirmation_region, extra))
            l.confirmation_region.emplace_back(extra, extra + PD_PCRE_EXTRA_SIZE);
        ++l.confirmations;
    }
    if (l.confirmations > 0) l.confirmation_region.emplace_back(h.confirmation_table, at);
    return l;
}

}  // namespace tavo_test
