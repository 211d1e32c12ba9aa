#include "crc32.h"

#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavo {

namespace {

constexpr uint32_t POLY = 0x04C11DB7u;

// tables[0] is the table of the polynomial; tables[k][b] is the CRC of byte b
// followed by k zero bytes, so that eight bytes are folded in per step.
constexpr std::array<std::array<uint32_t, 256>, 8> make_tables() {
    std::array<std::array<uint32_t, 256>, 8> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i << 24;
        for (int k = 0; k < 8; ++k) c = (c & 0x80000000u) ? (c << 1) ^ POLY : (c << 1);
        t[0][i] = c;
    }
    for (int k = 1; k < 8; ++k)
        for (uint32_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] << 8) ^ t[0][t[k - 1][i] >> 24];
    return t;
}

constexpr auto tables = make_tables();

#if defined(__x86_64__)

// x^d mod P, the constant that moves a coefficient d places on.
constexpr uint64_t x_pow_mod(unsigned d) {
    uint64_t r = 1;
    for (unsigned i = 0; i < d; ++i) {
        r <<= 1;
        if (r & 0x100000000ULL) r ^= 0x100000000ULL | POLY;
    }
    return r;
}

// The message is a polynomial whose first byte's top bit is its highest
// coefficient, and crc(M) = M * x^32 mod P. A 16-byte block A read in that
// order (bytes reversed into a 128-bit integer) is moved d bits further on
// as A_hi * (x^(d+64) mod P) + A_lo * (x^d mod P): two carry-less products
// of at most 96 bits, congruent to A * x^d. Folding every block onto the
// ones after it leaves one block F with crc(M) = crc(F followed by the
// last n mod 16 bytes), which the table form finishes.
constexpr uint64_t K512 = x_pow_mod(512), K576 = x_pow_mod(512 + 64);
constexpr uint64_t K128 = x_pow_mod(128), K192 = x_pow_mod(128 + 64);

__attribute__((target("pclmul,ssse3,sse4.1"))) inline __m128i reversed(const unsigned char* p) {
    const __m128i order = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order);
}

__attribute__((target("pclmul,ssse3,sse4.1"))) inline __m128i fold(__m128i a, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(a, k, 0x11), _mm_clmulepi64_si128(a, k, 0x00));
}

__attribute__((target("pclmul,ssse3,sse4.1"))) uint32_t crc32_folded(uint32_t crc, const unsigned char* p,
                                                                    std::size_t n) {
    // {x^d mod P, x^(d+64) mod P} in the low and high words.
    const __m128i by512 = _mm_set_epi64x(static_cast<long long>(K576), static_cast<long long>(K512));
    const __m128i by128 = _mm_set_epi64x(static_cast<long long>(K192), static_cast<long long>(K128));
    // The running value joins the first four bytes, as in the table form.
    const __m128i init = _mm_set_epi64x(static_cast<long long>(static_cast<uint64_t>(crc) << 32), 0);

    __m128i a0 = _mm_xor_si128(reversed(p), init);
    __m128i a1 = reversed(p + 16), a2 = reversed(p + 32), a3 = reversed(p + 48);
    p += 64;
    n -= 64;
    for (; n >= 64; p += 64, n -= 64) {
        a0 = _mm_xor_si128(fold(a0, by512), reversed(p));
        a1 = _mm_xor_si128(fold(a1, by512), reversed(p + 16));
        a2 = _mm_xor_si128(fold(a2, by512), reversed(p + 32));
        a3 = _mm_xor_si128(fold(a3, by512), reversed(p + 48));
    }
    __m128i a = _mm_xor_si128(fold(a0, by128), a1);
    a = _mm_xor_si128(fold(a, by128), a2);
    a = _mm_xor_si128(fold(a, by128), a3);
    for (; n >= 16; p += 16, n -= 16) a = _mm_xor_si128(fold(a, by128), reversed(p));

    unsigned char last[16];
    const __m128i order = _mm_set_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(last), _mm_shuffle_epi8(a, order));
    return crc32_update_table(crc32_update_table(0, last, sizeof last), p, n);
}

bool cpu_folds() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1");
}

const bool folds = cpu_folds();

#endif

}  // namespace

uint32_t crc32_update_table(uint32_t crc, const unsigned char* p, std::size_t n) {
    const auto& t = tables;
    for (; n >= 8; p += 8, n -= 8) {
        crc ^= uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        crc = t[7][crc >> 24] ^ t[6][(crc >> 16) & 0xff] ^ t[5][(crc >> 8) & 0xff] ^ t[4][crc & 0xff] ^
              t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    }
    for (; n > 0; ++p, --n) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p];
    return crc;
}

bool crc32_folds() {
#if defined(__x86_64__)
    return folds;
#else
    return false;
#endif
}

uint32_t crc32_update(uint32_t crc, const unsigned char* p, std::size_t n) {
#if defined(__x86_64__)
    if (folds && n >= 64) return crc32_folded(crc, p, n);
#endif
    return crc32_update_table(crc, p, n);
}

}  // namespace tavo
