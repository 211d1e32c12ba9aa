// Compilation of rule expressions and the storage copy of heap rules.
//
// The rules-source reader builds each rule on the heap (calloc/malloc/strdup;
// its functions map is a heap map record of 32 bytes, its sets heap sets).
// compile_pcre keeps heap byte copies of a compiled PCRE pattern and of its
// study block so that they can be copied verbatim into a storage area;
// copy_rule makes the storage form of a heap rule; free_rule releases the
// heap form.
#pragma once

#include <cstdint>

#include "rule_records.h"

// Compiles an expression and studies it into out, which is assigned whole.
// On success returns 1 with heap copies (release with free_compiled_expr) of
// the compiled block and, when studying recorded anything, of the study
// block; study is null and study_size 0 otherwise. On failure returns -1 with
// out all null / 0. Never prints.
int32_t compile_pcre(const char* text, compiled_expr* out);

// Releases the heap blocks of an expression and zeroes it.
void free_compiled_expr(compiled_expr* expr);

// An expression compiled straight into a storage area: the compiled block
// and, when studying recorded anything, the study block (flags word only, as
// compile_pcre keeps it), copied in that order. status is 1, or -1 when the
// expression does not compile or a copy fails; the sizes are those PCRE
// reported even when a copy failed.
struct stored_pcre {
    compiled_expr expr{};
    int32_t status = -1;
};
stored_pcre compile_pcre_into_storage(void* storage, const char* text);

// Deep copy of a heap rule into the storage area. entry is 0 for a rule and 1
// for a false-positive entry (only its detection fields are copied; no
// functions map, no exception lists). Returns the storage record, or null
// when a storage allocation fails. A failed copy inside the exception chains
// ends the process ([0007], [0008]).
rule* copy_rule(void* storage, const rule* src, int entry);

// Copies a parameter condition into dst (inside a storage rule); dst, or null
// when a copy fails.
rule_re* copy_rule_re(void* storage, rule_re* dst, const rule_re* src);

// Releases a heap rule and every heap block it owns, exception chains
// included. Null is accepted.
void free_rule(rule* r);

// Releases the heap blocks of an embedded parameter condition (the record
// itself is part of its rule).
void free_rule_re(rule_re* re);
