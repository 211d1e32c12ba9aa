// What the rules' tests answered on the parameter texts of the current
// request: a page names the same file, mode or URL on many calls, and
// several rules ask their expressions (and their lists of file names) of
// the same path, so each test runs once per distinct text instead of once
// per rule and call.
//
// An answer depends on the test and the text alone, so a kept answer is
// the one a run would give. Answers are keyed by the test (an expression's
// compiled block, a name set) and the whole text (its bytes compared, NULs
// included). They are forgotten at every request start and whenever the
// rule index is cleared (an attach, a reload or a release: the same
// addresses may then hold other tests), and kept only while the attached
// storage has its index.
//
// Small fixed tables (no allocation): a text longer than a slot takes, or
// a slot taken by another text, is simply tested again.
#pragma once

#include "compiled_expr.h"

namespace tavo {

// Where an answer not kept yet is to be kept (nowhere: slot is null).
struct memo_ticket {
    void* slot = nullptr;
    unsigned long fill = 0;
};

// The kept answer of the test key on text: 1 or 0, or -1 when none is kept
// (ticket then says where to keep it).
int param_memo_lookup(const void* key, const char* text, int length, memo_ticket* ticket);
// Keeps the answer of key on the text the ticket was given for.
void param_memo_keep(const memo_ticket& ticket, const void* key, bool holds);

// run() (the test key on text), answered from the table when kept.
template <typename Run>
bool param_memo_answer(const void* key, const char* text, int length, Run run) {
    memo_ticket ticket;
    const int known = param_memo_lookup(key, text, length, &ticket);
    if (known >= 0) return known == 1;
    const bool holds = run();
    param_memo_keep(ticket, key, holds);
    return holds;
}

// tavo_stored_pcre_search(expr, text, length) > 0, from the table when kept.
bool param_memo_search(const compiled_expr& expr, const char* text, int length);

// Forgets every answer.
void param_memo_forget();

// While one lives, the registry's parameters do not change (one call is
// being judged): the table then finds a parameter's slot by its address
// after the first test instead of hashing its text for each.
class param_memo_call {
public:
    param_memo_call();
    ~param_memo_call();
    param_memo_call(const param_memo_call&) = delete;
    param_memo_call& operator=(const param_memo_call&) = delete;
};

}  // namespace tavo
