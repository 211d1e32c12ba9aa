// Builders of rules whitelist files for the reader and rwldump tests: records
// of both versions and whole files, little-endian byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace whitelist_test {

inline std::string u16le(uint16_t v) { return std::string{char(v & 0xff), char(v >> 8)}; }

inline std::string u32le(uint32_t v) {
    return std::string{char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
}

// A version 3 record: a first word the reader ignores, the path zero-padded
// to its 4096-byte field (a path of exactly 4096 bytes fills it with no zero
// byte), the ids zero-padded to 32.
inline std::string v3_record(const std::string& path, const std::vector<uint32_t>& ids) {
    std::string rec = u32le(0xdeadbeef) + path;
    rec.resize(4 + 4096, '\0');
    for (uint32_t id : ids) rec += u32le(id);
    rec.resize(4228, '\0');
    return rec;
}

// A version 4 record: a path field of path.size() + 1 bytes (terminator
// included), the count byte and the ids.
inline std::string v4_record(const std::string& path, const std::vector<uint32_t>& ids) {
    std::string rec = u16le(uint16_t(path.size() + 1)) + path + '\0' + char(ids.size());
    for (uint32_t id : ids) rec += u32le(id);
    return rec;
}

// The version word followed by the records.
inline std::string wl_file(uint32_t version, const std::vector<std::string>& records) {
    std::string f = u32le(version);
    for (const auto& r : records) f += r;
    return f;
}

inline std::string v3_file(const std::vector<std::string>& records) { return wl_file(3, records); }
inline std::string v4_file(const std::vector<std::string>& records) { return wl_file(4, records); }

}  // namespace whitelist_test
