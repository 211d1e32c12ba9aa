/*
 * Checks stored bytecode by compiling each expression's text again and comparing the two results
 * byte for byte. Both public functions walk linked records down to that one comparison and stop at
 * the first mismatch. The storage-wide one covers the rce patterns, the rule list, the top-level
 * fp rules and the rules that group members point to.
 */
#include "forged_expressions.h"

#include <cstring>
#include <initializer_list>

#include "global_data.h"
#include "rule_compile.h"
#include "rules_group.h"

namespace tavo_test {

namespace {

// A status of zero or below passes unseen; with a positive one, a null text, null bytecode or a
// text that fails to compile counts as a mismatch.
bool same_as_text(int32_t status, const char* text, const compiled_expr& stored) {
    if (status <= 0) return true;
    if (text == nullptr || stored.compiled == nullptr) return false;
    compiled_expr fresh{};
    if (compile_pcre(text, &fresh) != 1) return false;
    // Sizes go first, so memcmp runs only when both lengths agree.
    const bool same = fresh.compiled_size == stored.compiled_size &&
                      std::memcmp(fresh.compiled, stored.compiled, fresh.compiled_size) == 0;
    free_compiled_expr(&fresh);
    return same;
}

bool fp_chains_match(const fp_set& fp) {
    for (int32_t i = 0; i < fp.list_count; ++i)
        for (const rule* e = fp_list_get(&fp, i); e != nullptr; e = e->next)
            if (!same_as_text(e->detection_status, e->detection, e->detection_expr)) return false;
    return true;
}

bool rule_matches(const rule* r) {
    // Fields of another kind are skipped, whatever their status.
    for (const rule_re* c : {&r->check_buf, &r->file_op_name, &r->file_op_content})
        if (c->kind == RULE_RE_REGEX && !same_as_text(c->status, c->text, c->expr)) return false;
    return same_as_text(r->detection_status, r->detection, r->detection_expr) && fp_chains_match(r->fp);
}

}  // namespace

bool rule_list_expressions_match_their_texts(const rule* first) {
    for (const rule* r = first; r != nullptr; r = r->next)
        if (!rule_matches(r)) return false;
    return true;
}

bool expressions_match_their_texts(const global_data* root) {
    for (const rce_pattern* p = root->rce_patterns; p != nullptr; p = p->next)
        if (!same_as_text(p->status, p->pattern, p->expr)) return false;
    if (!rule_list_expressions_match_their_texts(root->rules) || !fp_chains_match(root->fp_rules)) return false;
    for (const rules_group* g = root->rules_groups; g != nullptr; g = g->next)
        for (const group_member_link* l = g->members; l != nullptr; l = l->next)
            if (l->rule_record != nullptr && !rule_matches(l->rule_record)) return false;
    return true;
}

}  // namespace tavo_test
