#include "first_byte_index.h"

#include <pcre.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "global_copy.h"

namespace tavo {

decision_path_switches tavo_decision_path;

namespace {

// Replaced as a whole and not edited in place; a null root means there is no index.
rule_index the_index;

// The storage the last attach prepared, to index at the first request start.
struct pending_storage {
    area_span area;
    global_data* root;
};
pending_storage pending = {{}, nullptr};

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when the text has a '|' outside every group and class, or holds a
// construct whose extent this scan does not follow (quoting, comments,
// nested classes).
bool top_level_alternative_or_unknown(const char* t, std::size_t n) {
    // Only bars at depth 0 matter: "^a|b" can also match at a b, while "^(a|b)" stays anchored as
    // a whole.
    int depth = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = t[i];
        if (c == '\\') {
            if (i + 1 < n && (t[i + 1] == 'Q' || t[i + 1] == 'E')) return true;
            // Skips the escaped character, so "\|" and "\(" count as plain text.
            ++i;
        } else if (c == '[') {
            // A class: a leading '^' and a leading ']' are members; it ends
            // at the next unescaped ']'.
            ++i;
            if (i < n && t[i] == '^') ++i;
            if (i < n && t[i] == ']') ++i;
            for (; i < n && t[i] != ']'; ++i) {
                if (t[i] == '[') return true;  // a POSIX class or a nested '['
                if (t[i] == '\\') ++i;
            }
            // A class that is still open at the end of the text cannot be judged.
            if (i >= n) return true;
        } else if (c == '(') {
            if (i + 2 < n && t[i + 1] == '?' && t[i + 2] == '#') return true;
            ++depth;
        } else if (c == ')') {
            if (--depth < 0) return true;
        } else if (c == '|' && depth == 0) {
            return true;
        }
    }
    return depth != 0;
}

bool pattern_options(const unsigned char* compiled, unsigned long* options) {
    *options = 0;
    return compiled != nullptr &&
           pcre_fullinfo(reinterpret_cast<const pcre*>(compiled), nullptr, PCRE_INFO_OPTIONS, options) == 0;
}

// Gives ANY_FIRST_BYTE whenever no single byte can be proven. Going through unsigned char keeps
// bytes from 0x80 up from turning negative where char is signed.
int16_t detection_first_byte(const area_span& area, const rule* r) {
    switch (r->detection_kind) {
        case DETECTION_KIND_REGEX: {
            if (r->detection_status <= 0 || !area.holds_string(r->detection)) return ANY_FIRST_BYTE;
            unsigned long options = 0;
            // Without case, "^a" also matches "A"; in extended mode the space in "^ a" is ignored,
            // so the byte after '^' would be the wrong one.
            if (!pattern_options(r->detection_expr.compiled, &options) ||
                (options & (PCRE_CASELESS | PCRE_EXTENDED)) != 0)
                return ANY_FIRST_BYTE;
            return static_cast<int16_t>(expression_first_byte(r->detection, std::strlen(r->detection)));
        }
        case DETECTION_KIND_PREFIX:
            if (r->detection_string_len == 0 || !area.holds(r->detection_string, 1)) return ANY_FIRST_BYTE;
            return static_cast<unsigned char>(r->detection_string[0]);
        case DETECTION_KIND_CHAR:
            return static_cast<unsigned char>(r->detection_char);
        default:
            return ANY_FIRST_BYTE;
    }
}

// The groups and their members, in walk order; false when a record lies
// outside the area or a chain is longer than the area could hold.
bool index_groups(const area_span& area, const global_data* root, rule_index& index) {
    // Both budgets span the whole walk, so a chain that loops back on itself runs out instead of
    // going round forever.
    uint64_t groups_left = area.max_chain(RULES_GROUP_SIZE);
    uint64_t links_left = area.max_chain(GROUP_MEMBER_LINK_SIZE);
    for (const rules_group* g = root->rules_groups; g != nullptr; g = g->next) {
        if (groups_left-- == 0 || !area.holds(g, RULES_GROUP_SIZE)) return false;
        // Each group owns a half-open range of index.rules: with 3 members and then 2, the ranges
        // are 0 to 3 and 3 to 5. Links without a rule take no place.
        indexed_group entry{g, static_cast<uint32_t>(index.rules.size()), 0};
        for (const group_member_link* m = g->members; m != nullptr; m = m->next) {
            if (links_left-- == 0 || !area.holds(m, GROUP_MEMBER_LINK_SIZE)) return false;
            const rule* r = m->rule_record;
            if (r == nullptr) continue;
            if (!area.holds(r, RULE_SIZE)) return false;
            if (index.rules.size() >= UINT32_MAX) return false;
            index.rules.push_back({r, r->level, detection_first_byte(area, r),
                                   (r->target & TARGET_BEFORE_EXECUTION_NEGATIVE) != 0});
        }
        entry.end = static_cast<uint32_t>(index.rules.size());
        index.groups.push_back(entry);
    }
    return true;
}

}  // namespace

// "^ab" gives 'a' and "^\/x" gives '/', while "^\d" and "^a?b" give ANY_FIRST_BYTE.
int expression_first_byte(const char* text, std::size_t len) {
    if (text == nullptr || len < 2 || text[0] != '^') return ANY_FIRST_BYTE;
    if (top_level_alternative_or_unknown(text, len)) return ANY_FIRST_BYTE;
    unsigned char c = static_cast<unsigned char>(text[1]);
    std::size_t after = 2;
    if (c == '\\') {
        if (len < 3) return ANY_FIRST_BYTE;
        c = static_cast<unsigned char>(text[2]);
        // An escaped letter or digit is a class, a code or a reference.
        if (is_alnum(c) || c >= 0x80) return ANY_FIRST_BYTE;
        after = 3;
    } else if (c >= 0x80 || std::strchr("^$.[]|()?*+{}", c) != nullptr) {
        // strchr also finds the terminating NUL, so a zero byte ends here too. A byte from 0x80 up
        // may begin a UTF-8 character, whose quantifier follows its last byte, out of reach of the
        // check below.
        return ANY_FIRST_BYTE;
    }
    // These quantifiers allow zero repeats, so the byte may be absent; '+' needs at least one and
    // is let through.
    if (after < len && (text[after] == '?' || text[after] == '*' || text[after] == '{')) return ANY_FIRST_BYTE;
    return c;
}

// PCRE's start optimisations can skip places where verbs such as "(*COMMIT)" or callouts "(?C1)"
// would have acted. The scan ignores escapes and so errs towards refusing: "\(*" is turned down as
// well.
bool expression_allows_start_optimisation(const char* text, std::size_t len) {
    if (text == nullptr) return false;
    const char* end = text + len;
    for (const char* p = text; p < end;) {
        p = static_cast<const char*>(std::memchr(p, '(', static_cast<std::size_t>(end - p)));
        if (p == nullptr || end - p < 2) return true;
        if (p[1] == '*') return false;
        if (p[1] == '?' && end - p > 2 && p[2] == 'C') return false;
        ++p;
    }
    return true;
}

rule_index_builder::rule_index_builder(const area_span& area) : area_(area) {
    try {
        optimisable_.reserve(1024);
    } catch (const std::bad_alloc&) {
        failed_ = true;
    }
}

// An unsuitable expression is merely left out, whereas running out of memory marks the builder
// failed and finish then publishes nothing.
void rule_index_builder::note_expression(const compiled_expr& expr, const char* text) {
    // A pattern compiled with automatic callouts would call nothing: the
    // library sets no callout function, so only the text decides.
    if (failed_ || expr.compiled == nullptr || !area_.holds_string(text)) return;
    if (!expression_allows_start_optimisation(text, std::strlen(text))) return;
    try {
        const unsigned char* block = expr.compiled;  // a packed field: read, not bound
        optimisable_.push_back(block);
    } catch (const std::bad_alloc&) {
        failed_ = true;
    }
}

// Clears the old index first, so every early return leaves none. The collected list is moved out,
// which makes a builder good for one finish.
void rule_index_builder::finish(const global_data* root) {
    clear_rule_index();
    if (failed_ || root == nullptr) return;
    try {
        rule_index index;
        // The number of expressions is only a size estimate; the vector still grows if there are
        // more rules.
        index.rules.reserve(optimisable_.size());
        if (!index_groups(area_, root, index)) return;
        // The walk meets the blocks mostly in area order.
        if (!std::is_sorted(optimisable_.begin(), optimisable_.end()))
            std::sort(optimisable_.begin(), optimisable_.end());
        index.start_optimisable = std::move(optimisable_);
        index.root = root;
        index.first_group = root->rules_groups;
        // Published only once complete, so lookups cannot meet a half-built index.
        the_index = std::move(index);
    } catch (const std::bad_alloc&) {
        clear_rule_index();
    }
}

const rule_index* current_rule_index() {
    if (!tavo_decision_path.use_rule_index) return nullptr;
    // A host that judges a call before any request start (a script run
    // without a main file, a check of its own) gets the index all the same.
    if (pending.root != nullptr) build_pending_rule_index();
    const global_data* root = tavo_global_copy;
    if (root == nullptr || the_index.root != root || the_index.first_group != root->rules_groups) return nullptr;
    return &the_index;
}

void clear_rule_index() { the_index = rule_index{}; }

void release_rule_index(const global_data* released) {
    clear_rule_index();
    // A reload prepares the new storage (and names it here) before the old
    // one is released: only the released root's pending index goes.
    if (pending.root == released) pending = {{}, nullptr};
}

void index_at_first_request(const area_span& area, global_data* root) {
    pending = {area, root};
}

void build_pending_rule_index() {
    // On a mismatch the storage stays pending, so a later request can still build from it.
    if (pending.root == nullptr || pending.root != tavo_global_copy) return;
    // Copied and emptied before indexing, so each attach is tried once and the clearing done by
    // finish cannot disturb the storage in use.
    const pending_storage storage = pending;
    pending = {{}, nullptr};
    tavo_index_storage_expressions(storage.area, storage.root);
}

bool start_optimisable(const unsigned char* compiled) {
    if (!tavo_decision_path.start_optimisations) return false;
    const global_data* root = tavo_global_copy;
    if (root == nullptr || the_index.root != root) return false;
    // The search relies on the order finish established; it compares block addresses, not pattern
    // contents.
    return std::binary_search(the_index.start_optimisable.begin(), the_index.start_optimisable.end(), compiled);
}

}  // namespace tavo
