#include "stored_expressions.h"

#include <pcre.h>

#include <cstring>

#include "area_bounds.h"
#include "byte_io.h"
#include "first_byte_index.h"
#include "rce_pattern.h"
#include "region_allocator.h"

namespace {

// What this PCRE build's compiled blocks look like, learnt once from blocks
// it compiles itself: the smallest block it writes (no real pattern is
// shorter), where its header keeps the character-tables pointer (-1 when
// that cannot be told, so every block is then converted), and where the
// code starts and how its outer bracket is written (code_known false when
// that cannot be told: the code is then not looked at).
struct pcre_block_facts {
    uint64_t min_block = UINT64_MAX;
    long tables_offset = -1;
    bool code_known = false;
    uint64_t name_table_offset = 0;  // every block's name table, then its code, starts here
    int link_size = 0;               // bytes of a bracket link, big-endian
    unsigned char op_bra = 0, op_alt = 0, op_ket = 0, op_end = 0;
};

pcre* compile_plain(const char* pattern) {
    const char* error = nullptr;
    int error_offset = 0;
    return pcre_compile(pattern, 0, &error, &error_offset, nullptr);
}

uint64_t link_at(const unsigned char* p, int link_size) {
    uint64_t v = 0;
    for (int i = 0; i < link_size; ++i) v = (v << 8) | p[i];
    return v;
}

// The code of "" is the outer bracket, its end and the end of the code;
// that of "a|b" has an alternative between two one-character items.
void learn_code_facts(pcre_block_facts* facts) {
    int link_size = 0;
    if (pcre_config(PCRE_CONFIG_LINK_SIZE, &link_size) != 0 || link_size < 2 || link_size > 4) return;
    pcre* empty = compile_plain("");
    pcre* alternatives = compile_plain("a|b");
    const unsigned char* table = nullptr;
    if (empty != nullptr && alternatives != nullptr &&
        pcre_fullinfo(empty, nullptr, PCRE_INFO_NAMETABLE, &table) == 0 && table != nullptr) {
        const auto* block = reinterpret_cast<const unsigned char*>(empty);
        const unsigned char* code = table;
        const unsigned char* alt_code = reinterpret_cast<const unsigned char*>(alternatives) + (table - block);
        const auto L = static_cast<uint64_t>(link_size);
        facts->name_table_offset = static_cast<uint64_t>(table - block);
        facts->link_size = link_size;
        facts->op_bra = code[0];
        facts->op_ket = code[1 + L];
        facts->op_end = code[2 + 2 * L];
        facts->op_alt = alt_code[1 + L + 2];
        facts->code_known = link_at(code + 1, link_size) == 1 + L && link_at(code + 2 + L, link_size) == 1 + L &&
                            alt_code[0] == facts->op_bra && facts->op_alt != facts->op_ket;
    }
    if (empty != nullptr) pcre_free(empty);
    if (alternatives != nullptr) pcre_free(alternatives);
}

pcre_block_facts learn_block_facts() {
    pcre_block_facts facts;
    pcre* re = compile_plain("");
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
    learn_code_facts(&facts);
    return facts;
}

const pcre_block_facts& block_facts() {
    static const pcre_block_facts facts = learn_block_facts();
    return facts;
}

// True when the code pcre_exec will start at lies where every block's does
// and reads as a whole outer bracket: the header places it (the name table's
// offset, count and entry size) and nothing checks it before the run. The
// bracket's alternatives are followed to its end, whose link leads back to
// its start, and the end of the code follows, all inside the size the block
// records.
bool code_start_is_sound(const pcre* re, std::size_t recorded) {
    const pcre_block_facts& facts = block_facts();
    const unsigned char* table = nullptr;
    int count = 0, entry_size = 0;
    if (pcre_fullinfo(re, nullptr, PCRE_INFO_NAMETABLE, &table) != 0 ||
        pcre_fullinfo(re, nullptr, PCRE_INFO_NAMECOUNT, &count) != 0 ||
        pcre_fullinfo(re, nullptr, PCRE_INFO_NAMEENTRYSIZE, &entry_size) != 0 || table == nullptr || count < 0 ||
        entry_size < 0)
        return false;
    const auto* block = reinterpret_cast<const unsigned char*>(re);
    if (table < block) return false;
    const auto table_offset = static_cast<uint64_t>(table - block);
    const uint64_t start = table_offset + static_cast<uint64_t>(count) * static_cast<uint64_t>(entry_size);
    if (start >= recorded) return false;
    if (!facts.code_known) return true;
    if (table_offset != facts.name_table_offset) return false;
    const auto L = static_cast<uint64_t>(facts.link_size);
    if (block[start] != facts.op_bra) return false;
    uint64_t at = start;
    for (uint64_t hops = 0; hops <= recorded / (1 + L); ++hops) {
        if (at + 1 + L > recorded) return false;
        const uint64_t link = link_at(block + at + 1, facts.link_size);
        if (link < 1 + L || link > recorded - at) return false;
        const uint64_t next = at + link;
        if (next + 2 + L > recorded) return false;
        if (block[next] == facts.op_alt) {
            at = next;
            continue;
        }
        return block[next] == facts.op_ket && link_at(block + next + 1, facts.link_size) == next - start &&
               block[next + 1 + L] == facts.op_end;
    }
    return false;
}

bool prepare_block(unsigned char* compiled, uint64_t compiled_size) {
    return tavo_prepare_compiled_block(compiled, compiled_size);
}

// The index walk over a storage the validator has already proved: every
// expression a check runs, told to the index builder with its text. The
// bounds are checked again all the same, since the walk costs nothing more.
struct expression_walk {
    const area_span& area;
    tavo::rule_index_builder& index;
};

void note_expression(const expression_walk& w, int32_t status, const compiled_expr& expr, const char* text) {
    if (status <= 0 || expr.compiled == nullptr || !w.area.holds(expr.compiled, expr.compiled_size)) return;
    w.index.note_expression(expr, text);
}

bool note_fp_chains(const expression_walk& w, const fp_set& set) {
    if (set.list_count <= 0) return set.list_count == 0;
    if (!w.area.holds_array(set.lists, static_cast<uint64_t>(set.list_count), 8)) return false;
    uint64_t left = w.area.max_chain(RULE_SIZE);
    for (int32_t i = 0; i < set.list_count; ++i) {
        for (const rule* e = fp_list_get(&set, i); e != nullptr; e = e->next) {
            if (left-- == 0 || !w.area.holds(e, RULE_SIZE)) return false;
            note_expression(w, e->detection_status, e->detection_expr, e->detection);
        }
    }
    return true;
}

void note_rule_re(const expression_walk& w, const rule_re& re) {
    if (re.kind == RULE_RE_REGEX) note_expression(w, re.status, re.expr, re.text);
}

bool note_storage_expressions(const expression_walk& w, const global_data* root) {
    uint64_t left = w.area.max_chain(RCE_PATTERN_SIZE);
    for (const rce_pattern* p = root->rce_patterns; p != nullptr; p = p->next) {
        if (left-- == 0 || !w.area.holds(p, RCE_PATTERN_SIZE)) return false;
        note_expression(w, p->status, p->expr, p->pattern);
    }
    left = w.area.max_chain(RULE_SIZE);
    for (const rule* r = root->rules; r != nullptr; r = r->next) {
        if (left-- == 0 || !w.area.holds(r, RULE_SIZE)) return false;
        note_expression(w, r->detection_status, r->detection_expr, r->detection);
        note_rule_re(w, r->check_buf);
        note_rule_re(w, r->file_op_name);
        note_rule_re(w, r->file_op_content);
        if (!note_fp_chains(w, r->fp)) return false;
    }
    return note_fp_chains(w, root->fp_rules);
}

}  // namespace

root_status tavo_storage_root(void* area, global_data** root) {
    *root = nullptr;
    const area_span span = area_span_of(area);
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
        if (recorded > compiled_size || !code_start_is_sound(re, recorded)) return false;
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
    return pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &recorded) == 0 && recorded <= compiled_size &&
           code_start_is_sound(re, recorded);
}

bool tavo_compiled_block_is_ready(const unsigned char* compiled, uint64_t available) {
    const pcre_block_facts& facts = block_facts();
    if (compiled == nullptr || available < facts.min_block || facts.tables_offset < 0) return false;
    const auto* re = reinterpret_cast<const pcre*>(compiled);
    std::size_t recorded = 0;
    if (pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &recorded) != 0 || recorded < facts.min_block ||
        recorded > available)
        return false;
    return tavo::load_ptr(compiled + facts.tables_offset) == nullptr && code_start_is_sound(re, recorded);
}

const char* tavo_prepare_storage(void* area, global_data* root) {
    if (root == nullptr || !area_span_of(area).holds(root, GLOBAL_DATA_SIZE)) return "root record";
    if (const char* damage = brp_rules_storage_damage(area, root, prepare_block)) return damage;
    tavo::index_at_first_request(area_span_of(area), root);
    return nullptr;
}

bool tavo_index_storage_expressions(const area_span& area, global_data* root) {
    if (root == nullptr || !area.holds(root, GLOBAL_DATA_SIZE)) return false;
    tavo::rule_index_builder index(area);
    if (!note_storage_expressions({area, index}, root)) return false;
    index.finish(root);
    return true;
}

const char* tavo_prepare_rule_list(void* area, rule* first) {
    if (first == nullptr) return "rule record";
    return brp_rule_list_damage(area, first, prepare_block);
}
