// Heap copies of texts that the tool's readers and the runtime share. Each
// returns a fresh malloc'd string (release it with free) or null.
#pragma once

#include <cstddef>

// Heap copy of s, or null for a null s or when memory runs out.
char* tavo_inner_strdup(const char* s);

// Heap copy of at most n bytes of s (fewer when a NUL comes first) plus a
// NUL, or null for a null s or when memory runs out.
char* tavo_inner_strndup(const char* s, std::size_t n);

// Heap copy of text without leading and trailing space, \t, \n, \v, \f, \r;
// white space alone gives "". Null for a null text or on allocation failure.
char* tavo_my_strtrim(const char* text);
