#include "stored_expressions.h"

#include <pcre.h>

#include <cstring>

#include "byte_io.h"
#include "first_byte_index.h"
#include "rce_pattern.h"
#include "region_allocator.h"

namespace {

// What this PCRE build's compiled blocks look like, learnt once from a block
// it compiles itself: the smallest block it writes (no real pattern is
// shorter) and where its header keeps the character-tables pointer (-1 when
// that cannot be told, so every block is then converted).
struct pcre_block_facts {
    uint64_t min_block = UINT64_MAX;
    long tables_offset = -1;
};

pcre_block_facts learn_block_facts() {
    pcre_block_facts facts;
    const char* error = nullptr;
    int error_offset = 0;
    pcre* re = pcre_compile("", 0, &error, &error_offset, nullptr);
    if (re == nullptr) return facts;
    std::size_t size = 0;
    if (pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size) == 0) {
        facts.min_block = size;
        // Store a known tables address and look for it: the one place it
        // appears is the tables field.
        static const unsigned char marker_tables[1] = {0};
        const auto marker = reinterpret_cast<std::uintptr_t>(marker_tables);
        if (pcre_pattern_to_host_byte_order(re, nullptr, marker_tables) == 0) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(re);
            int found = 0;
            for (std::size_t off = 0; off + sizeof marker <= size; ++off) {
                if (std::memcmp(bytes + off, &marker, sizeof marker) == 0) {
                    facts.tables_offset = static_cast<long>(off);
                    ++found;
                }
            }
            if (found != 1) facts.tables_offset = -1;
        }
    }
    pcre_free(re);
    return facts;
}

const pcre_block_facts& block_facts() {
    static const pcre_block_facts facts = learn_block_facts();
    return facts;
}

// A walk over a storage's expressions: each checked to lie in the area,
// then converted for this process (convert) and told to the index builder
// (when there is one).
struct expression_walk {
    const storage_span& area;
    bool convert;
    tavo::rule_index_builder* index;
};

bool prepare_expression(const expression_walk& w, int32_t status, const compiled_expr& expr, const char* text) {
    if (status <= 0) return true;
    if (expr.compiled == nullptr || !w.area.holds(expr.compiled, expr.compiled_size)) return false;
    // pcre_exec reads the study block as extra data: it must lie inside too.
    if (expr.study != nullptr && !w.area.holds(expr.study, expr.study_size)) return false;
    if (w.convert && !tavo_prepare_compiled_block(expr.compiled, expr.compiled_size)) return false;
    if (w.index != nullptr) w.index->note_expression(expr, text);
    return true;
}

bool prepare_rule_re(const expression_walk& w, rule_re& re) {
    if (re.kind != RULE_RE_REGEX) return true;
    return prepare_expression(w, re.status, re.expr, re.text);
}

// Record budget: the area holds at most size / record bytes distinct records,
// so a walk that goes further is going round a cycle.
struct record_budget {
    uint64_t left;
    bool take() { return left-- > 0; }
};

bool prepare_fp_chains(const expression_walk& w, fp_set& set, record_budget& budget) {
    const storage_span& area = w.area;
    if (set.list_count <= 0) return set.list_count == 0;
    const uint64_t count = static_cast<uint64_t>(set.list_count);
    if (set.lists == nullptr || !area.holds(set.lists, count * 8)) return false;
    for (int32_t i = 0; i < set.list_count; ++i) {
        for (rule* e = fp_list_get(&set, i); e != nullptr; e = e->next) {
            if (!budget.take() || !area.holds(e, RULE_SIZE)) return false;
            if (!prepare_expression(w, e->detection_status, e->detection_expr, e->detection)) return false;
        }
    }
    return true;
}

bool prepare_rules(const expression_walk& w, rule* first, record_budget& budget) {
    for (rule* r = first; r != nullptr; r = r->next) {
        if (!budget.take() || !w.area.holds(r, RULE_SIZE)) return false;
        if (!prepare_expression(w, r->detection_status, r->detection_expr, r->detection) ||
            !prepare_rule_re(w, r->check_buf) || !prepare_rule_re(w, r->file_op_name) ||
            !prepare_rule_re(w, r->file_op_content) || !prepare_fp_chains(w, r->fp, budget))
            return false;
    }
    return true;
}

// Every expression of a rules storage, in the order the header names.
bool walk_storage_expressions(const expression_walk& w, global_data* root) {
    const storage_span& area = w.area;
    if (root == nullptr || !area.holds(root, GLOBAL_DATA_SIZE)) return false;
    record_budget patterns{area.size / RCE_PATTERN_SIZE};
    for (rce_pattern* p = root->rce_patterns; p != nullptr; p = p->next) {
        if (!patterns.take() || !area.holds(p, RCE_PATTERN_SIZE)) return false;
        if (!prepare_expression(w, p->status, p->expr, p->pattern)) return false;
    }
    record_budget rules{area.size / RULE_SIZE};
    return prepare_rules(w, root->rules, rules) && prepare_fp_chains(w, root->fp_rules, rules);
}

}  // namespace

bool storage_span::holds(const void* p, uint64_t len) const {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    const auto start = reinterpret_cast<std::uintptr_t>(begin);
    if (begin == nullptr || at < start) return false;
    const uint64_t off = at - start;
    return off <= size && len <= size - off;
}

bool storage_span::holds_text(const void* p) const {
    if (!holds(p, 1)) return false;
    const uint64_t off = reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(begin);
    return std::memchr(p, '\0', size - off) != nullptr;
}

storage_span storage_span_of(const void* area) {
    if (area == nullptr || brp_get_alloc_alg(area) != 0) return {nullptr, 0};
    return {static_cast<const unsigned char*>(area), tavo::field<uint64_t>(area, offsetof(brp_storage, area_size))};
}

root_status tavo_storage_root(void* area, global_data** root) {
    *root = nullptr;
    const storage_span span = storage_span_of(area);
    if (span.begin == nullptr) return root_status::damaged;
    void* p = brp_get_pointer_with_number_1(area, 0);
    if (p == nullptr) return root_status::absent;
    if (!span.holds(p, GLOBAL_DATA_SIZE)) return root_status::damaged;
    *root = static_cast<global_data*>(p);
    return root_status::present;
}

bool tavo_prepare_compiled_block(unsigned char* compiled, uint64_t compiled_size) {
    const pcre_block_facts& facts = block_facts();
    if (compiled == nullptr || compiled_size < facts.min_block) return false;
    auto* re = reinterpret_cast<pcre*>(compiled);
    std::size_t recorded = 0;
    int rc = pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &recorded);
    if (rc == 0) {
        if (recorded > compiled_size) return false;
        // Already in host order: the call would only store a null tables
        // pointer, which changes nothing when the block holds one.
        if (facts.tables_offset >= 0 && tavo::load_ptr(compiled + facts.tables_offset) == nullptr) return true;
        return pcre_pattern_to_host_byte_order(re, nullptr, nullptr) == 0;
    }
    if (rc != PCRE_ERROR_BADENDIANNESS) return false;
    // The stored study block never carries study data (its writer keeps only
    // the flags word), so there is nothing in it to convert; handing it over
    // would only let PCRE follow its null study-data address.
    if (pcre_pattern_to_host_byte_order(re, nullptr, nullptr) != 0) return false;
    return pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &recorded) == 0 && recorded <= compiled_size;
}

bool tavo_prepare_storage_expressions(const storage_span& area, global_data* root) {
    if (!walk_storage_expressions({area, true, nullptr}, root)) return false;
    tavo::index_at_first_request(area, root);
    return true;
}

bool tavo_index_storage_expressions(const storage_span& area, global_data* root) {
    tavo::rule_index_builder index(area);
    if (!walk_storage_expressions({area, false, &index}, root)) return false;
    index.finish(root);
    return true;
}

bool tavo_prepare_rule_list(const storage_span& area, rule* first) {
    record_budget rules{area.size / RULE_SIZE};
    return prepare_rules({area, true, nullptr}, first, rules);
}

bool tavo_check_storage_map(const storage_span& area, const map* m) {
    if (!area.holds(m, MAP_RECORD_SIZE)) return false;
    const map_base base = m->base;
    if (base.bucket_count == 0 || base.bucket_array == nullptr) return true;  // lookups stop at once
    if (!area.holds(base.bucket_array, static_cast<uint64_t>(base.bucket_count) * 8)) return false;
    record_budget nodes{area.size / MAP_NODE_HEADER_SIZE};
    for (uint32_t i = 0; i < base.bucket_count; ++i) {
        const void* node = tavo::load_ptr(base.bucket_array + static_cast<std::size_t>(i) * 8);
        while (node != nullptr) {
            if (!nodes.take() || !area.holds(node, MAP_NODE_HEADER_SIZE)) return false;
            const auto* bytes = static_cast<const unsigned char*>(node);
            if (!area.holds_text(bytes + MAP_NODE_HEADER_SIZE)) return false;
            if (!area.holds(tavo::ptr_field(node, offsetof(map_node, value)), 1)) return false;
            node = tavo::ptr_field(node, offsetof(map_node, next));
        }
    }
    return true;
}
