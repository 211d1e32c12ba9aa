// An independent reading of a rules file for tests: the header, the
// relocation table and the area unscrambled here, not through the library,
// so that a fault in the writer and the same fault in the reader cannot
// cancel out.
//
//   tavo_test::decoded_rules_file d;
//   ASSERT_TRUE(tavo_test::decode_rules_file(tavo_test::read_file(path), TAVO_RULES_FILE_KEY, d));
//   EXPECT_EQ(d.checksum, tavo_test::crc32_bitwise(d.area.data(), d.area.size()));
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tavo_test {

struct rules_file_relocation {
    uint64_t position = 0;  // offset of a pointer word inside the area
    uint64_t target = 0;    // offset the word points at
    bool operator==(const rules_file_relocation&) const = default;
};

struct decoded_rules_file {
    uint8_t format = 0;
    uint64_t size = 0;
    uint32_t checksum = 0;
    std::vector<rules_file_relocation> relocations;
    std::vector<unsigned char> area;  // plain bytes, as the first build held them
};

// False unless bytes is exactly a header, its relocation table and an area of
// the stated size; nothing else (format, checksum, entries) is judged.
bool decode_rules_file(const std::string& bytes, unsigned char key, decoded_rules_file& out);

// CRC-32 one bit at a time: polynomial 0x04C11DB7, most significant bit
// first, no reflection, no final xor; crc is the running value (0 to start).
// A rules file's area with every pointer word replaced by the offset it
// points at, followed by its relocation table: what two builds of the same
// sources share whatever addresses their areas had. Empty (and a gtest
// failure) when the file cannot be decoded.
std::vector<unsigned char> portable_storage(const std::string& rules_file);

uint32_t crc32_bitwise(const unsigned char* p, std::size_t n, uint32_t crc = 0);

}  // namespace tavo_test
