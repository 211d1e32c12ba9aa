// Small text and number helpers of the runtime, and SHA-256 in hex.
// The SHA256_CTX functions are deprecated in OpenSSL 3 in favour of EVP,
// whose digest contexts live on the heap.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include <cstring>

#include "tavo_storage.h"

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Writes a positive value in base 2..36, most significant digit first.
template <typename T>
int to_text(T value, char* out, int base) {
    if (out == nullptr) return 0;
    if (base < 2 || base > 36) {
        out[0] = '\0';
        return 0;
    }
    if (value <= 0) {
        out[0] = '0';
        out[1] = '\0';
        return 1;
    }
    int n = 0;
    while (value > 0) {
        out[n++] = DIGITS[value % base];
        value /= base;
    }
    out[n] = '\0';
    tavo_reverse(out, n);
    return n;
}

}  // namespace

extern "C" TAVO_API void tavo_strnadd(char* buf, const char* text, size_t len, size_t size, size_t* room) {
    if (buf == nullptr || text == nullptr || room == nullptr || *room > size) return;
    char* const at = buf + (size - *room);
    // A length that runs past the text's terminator stops at it.
    const size_t count = strnlen(text, len < *room ? len : *room);
    std::memcpy(at, text, count);
    *room -= count;
    if (*room > 0) at[count] = '\0';
}

extern "C" TAVO_API int tavo_hex(uint64_t v, char* out) {
    if (out == nullptr) return 0;
    int n = 0;
    for (int shift = 60; shift >= 0; shift -= 4) {
        const unsigned digit = static_cast<unsigned>(v >> shift) & 0xFu;
        if (n == 0 && digit == 0) continue;
        out[n++] = HEX_DIGITS[digit];
    }
    out[n] = '\0';
    return n;
}

extern "C" TAVO_API int tavo_has_prefix(const char* text, const char* prefix) {
    if (text == nullptr || prefix == nullptr) return -1;
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0 ? 1 : 0;
}

extern "C" TAVO_API int tavo_itoa(int value, char* out, int base) { return to_text(value, out, base); }
extern "C" TAVO_API int tavo_ltoa(long value, char* out, int base) { return to_text(value, out, base); }
extern "C" TAVO_API int tavo_lltoa(long long value, char* out, int base) { return to_text(value, out, base); }

extern "C" TAVO_API void tavo_reverse(char* text, int count) {
    if (text == nullptr) return;
    for (int i = 0, j = count - 1; i < j; ++i, --j) tavo_swap(text + i, text + j);
}

extern "C" TAVO_API void tavo_swap(char* a, char* b) {
    if (a == nullptr || b == nullptr) return;
    const char t = *a;
    *a = *b;
    *b = t;
}

extern "C" TAVO_API void tavo_make_sha256_ex(const void* data, size_t len, char* out) {
    if (out == nullptr || (data == nullptr && len > 0)) return;
    static const unsigned char empty = 0;
    // The one-shot SHA256() of OpenSSL 3 fetches its digest implementation
    // and allocates on every call; the context functions work on the stack,
    // so a danger-mark test on the decision path allocates nothing.
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX ctx;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, data != nullptr ? data : &empty, len);
    SHA256_Final(digest, &ctx);
    for (int i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        out[2 * i] = HEX_DIGITS[digest[i] >> 4];
        out[2 * i + 1] = HEX_DIGITS[digest[i] & 0xF];
    }
}

extern "C" TAVO_API void tavo_get_sha256(const char* text, char* out) {
    if (out == nullptr) return;
    if (text == nullptr) {
        out[0] = '\0';
        return;
    }
    tavo_make_sha256_ex(text, std::strlen(text), out);
    out[2 * SHA256_DIGEST_LENGTH] = '\0';
}
