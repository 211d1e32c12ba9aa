/*
 * Each copier turns away null, settles how many bytes to keep, and leaves allocation and
 * termination to one shared helper.
 */
#include "text_copies.h"

#include <cstdlib>
#include <cstring>

namespace {

bool is_trim_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A terminated heap copy of the n bytes at s.
char* copy_bytes(const char* s, std::size_t n) {
    auto* copy = static_cast<char*>(std::malloc(n + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}

}  // namespace

char* tavo_inner_strdup(const char* s) {
    if (s == nullptr) return nullptr;
    return copy_bytes(s, std::strlen(s));
}

char* tavo_inner_strndup(const char* s, std::size_t n) {
    if (s == nullptr) return nullptr;
    // strnlen stops at n, so s needs no NUL within its first n bytes.
    return copy_bytes(s, strnlen(s, n));
}

char* tavo_my_strtrim(const char* text) {
    if (text == nullptr) return nullptr;
    while (is_trim_space(*text)) ++text;
    // Measured after the leading skip: for " \t" n is already 0, so the backward loop never reads
    // text[-1].
    std::size_t n = std::strlen(text);
    while (n > 0 && is_trim_space(text[n - 1])) --n;
    return copy_bytes(text, n);
}
