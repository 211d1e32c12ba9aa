// Answers that depend on the current script's name alone (a rule's script
// expression), kept while the same script makes calls: a request's calls
// come from a few files, and the script expressions that tell odd scripts
// from the site's code are the dearest tests of a call. The memo is dropped
// when the script changes, at every request start and at every attach (the
// same addresses may then hold other rules).
#pragma once

#include <cstdint>

namespace tavo {

// The memo of one script expression (keyed by its stored bytes): true with
// *result set when it was run on the current script.
bool script_memo_get(const void* key, int* result);
// Keeps the answer of the expression for the current script (nothing when
// the memo is full).
void script_memo_put(const void* key, int result);

// Forgets everything: a request starts, or rules are attached.
void reset_script_memos();

}  // namespace tavo
