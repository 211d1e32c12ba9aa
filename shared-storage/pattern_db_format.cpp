/*
 * Derives a file's checksum from the first four bytes of a SHA-256 that takes the checksum and
 * length fields as zeros, so filling in either leaves the result unchanged.
 */
#include "pattern_db_format.h"

#include <openssl/evp.h>

#include <cstring>

uint32_t pd_file_checksum(const unsigned char* file, uint64_t size) {
    // The minimum size keeps the last update's unsigned length from wrapping: a 96-byte file
    // leaves 96 - 40 - 8 = 48 bytes.
    if (file == nullptr || size < PD_HEADER_SIZE) return 0;
    static const unsigned char zeros[8] = {};
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (ctx == nullptr) return 0;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    const bool ok = EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) == 1 &&
                    EVP_DigestUpdate(ctx, file, PD_CHECKSUM_OFFSET) == 1 &&
                    EVP_DigestUpdate(ctx, zeros, 4) == 1 &&
                    EVP_DigestUpdate(ctx, file + PD_CHECKSUM_OFFSET + 4, PD_LENGTH_OFFSET - PD_CHECKSUM_OFFSET - 4) == 1 &&
                    EVP_DigestUpdate(ctx, zeros, 8) == 1 &&
                    EVP_DigestUpdate(ctx, file + PD_LENGTH_OFFSET + 8, size - PD_LENGTH_OFFSET - 8) == 1 &&
                    EVP_DigestFinal_ex(ctx, digest, &digest_len) == 1 && digest_len >= 4;
    // Freed before ok is tested, so a failed digest step releases it too.
    EVP_MD_CTX_free(ctx);
    if (!ok) return 0;
    uint32_t word;
    std::memcpy(&word, digest, sizeof word);
    return word;
}
