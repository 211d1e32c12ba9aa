/*
 * Takes the raw bytes of a rules file apart and derives from them what tests compare.
 * decode_rules_file does the parsing, and portable_storage starts from its result and replaces
 * addresses in the area with offsets. crc32_bitwise takes plain bytes, so a stored checksum is to
 * be compared with the decoded area, not with the file's.
 */
#include "rules_file_decode.h"

#include <gtest/gtest.h>

#include <cstring>

#include "rules_file.h"

namespace tavo_test {

namespace {

template <typename T>
T get(const unsigned char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

bool decode_rules_file(const std::string& bytes, unsigned char key, decoded_rules_file& out) {
    constexpr std::size_t header = 21, entry = 16;
    out = decoded_rules_file{};
    if (bytes.size() < header) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    out.format = p[0];
    out.size = get<uint64_t>(p + 1);
    out.checksum = get<uint32_t>(p + 9);
    const auto n = get<uint64_t>(p + 13);
    const std::size_t room = bytes.size() - header;
    // Dividing first keeps entry * n from overflowing for a huge n. With a file of 47 bytes, room
    // is 26, so n may be at most 1, and one entry requires a size of exactly 10.
    if (n > room / entry || out.size != room - entry * n) return false;
    for (uint64_t k = 0; k < n; ++k) {
        const unsigned char* e = p + header + entry * k;
        out.relocations.push_back({get<uint64_t>(e), get<uint64_t>(e + 8)});
    }
    const unsigned char* s = p + header + entry * n;
    out.area.resize(out.size);
    // The two earlier bytes come from the scrambled input, not from out.area; bytes 0 and 1 are
    // covered by the key alone.
    for (uint64_t i = 0; i < out.size; ++i) out.area[i] = s[i] ^ key ^ (i >= 2 ? s[i - 1] ^ s[i - 2] : 0);
    return true;
}

std::vector<unsigned char> portable_storage(const std::string& rules_file) {
    decoded_rules_file d;
    EXPECT_TRUE(decode_rules_file(rules_file, TAVO_RULES_FILE_KEY, d));
    std::vector<unsigned char> out = d.area;
    for (const auto& r : d.relocations) {
        EXPECT_LE(r.position + 8, out.size());
        if (r.position + 8 > out.size()) break;
        std::memcpy(out.data() + r.position, &r.target, 8);
        const auto* p = reinterpret_cast<const unsigned char*>(&r);
        out.insert(out.end(), p, p + sizeof r);
    }
    return out;
}

uint32_t crc32_bitwise(const unsigned char* p, std::size_t n, uint32_t crc) {
    for (std::size_t i = 0; i < n; ++i) {
        crc ^= uint32_t(p[i]) << 24;
        for (int k = 0; k < 8; ++k) crc = (crc & 0x80000000u) ? (crc << 1) ^ 0x04C11DB7u : crc << 1;
    }
    return crc;
}

}  // namespace tavo_test
