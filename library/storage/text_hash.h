// A hash of a text of known length for the process-local tables that keep
// answers per text (parameter answers, pattern-database scans, real paths,
// mark names). Never stored in a file, so it may change; the tables compare
// the whole text before an entry answers. Read a word at a time and mixed so
// that both its top and its low bits spread; seed keeps apart texts kept
// under different keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace tavo {

inline uint64_t text_hash(const char* text, std::size_t n, uint64_t seed = 0) {
    constexpr uint64_t MUL = 0xff51afd7ed558ccdULL;
    uint64_t h = (0x9e3779b97f4a7c15ULL ^ n) + seed * MUL;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t w;
        std::memcpy(&w, text + i, 8);
        h = (h ^ w) * MUL;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, text + i, n - i);
    h = (h ^ w) * MUL;
    return h ^ (h >> 29);
}

}  // namespace tavo
