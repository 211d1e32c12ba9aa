// What the parameter conditions answered on the parameter texts of the
// current request: a page names the same file, mode or URL on many calls,
// and several rules ask their expressions of the same path, so each
// expression runs once per distinct text instead of once per rule and call.
//
// An answer depends on the expression and the text alone, so a kept answer
// is the one a run would give. Answers are keyed by the expression's
// compiled block and the whole text (its bytes compared, NULs included).
// They are forgotten at every request start and whenever the rule index is
// cleared (an attach, a reload or a release: the same addresses may then
// hold other expressions), and kept only while the attached storage has its
// index.
//
// Small fixed tables (no allocation): a text longer than a slot takes, or
// a slot taken by another text, is simply searched again.
#pragma once

#include "compiled_expr.h"

namespace tavo {

// tavo_stored_pcre_search(expr, text, length) > 0, answered from the
// request's table when this expression was searched in the same text.
bool param_memo_search(const compiled_expr& expr, const char* text, int length);

// Forgets every answer.
void param_memo_forget();

}  // namespace tavo
