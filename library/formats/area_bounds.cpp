#include "area_bounds.h"

#include <pcre.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <new>
#include <vector>

#include "byte_io.h"
#include "global_data.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rules_group.h"

bool area_span::holds_string(const void* p) const {
    if (!holds(p, 1)) return false;
    const auto* s = static_cast<const unsigned char*>(p);
    return std::memchr(s, 0, static_cast<std::size_t>(end - s)) != nullptr;
}

area_span area_span_of(const void* area) {
    const auto* b = static_cast<const unsigned char*>(area);
    if (b == nullptr || brp_get_alloc_alg(area) != 0) return {};
    return {b, b + tavo::field<uint64_t>(b, offsetof(brp_storage, area_size))};
}

void* brp_checked_root(void* area, uint64_t record_size) {
    if (area == nullptr || brp_get_alloc_alg(area) != 0) return nullptr;
    const area_span span = area_span_of(area);
    if (!span.holds(area, BRP_HEADER_SIZE)) return nullptr;
    const void* table = tavo::ptr_field(area, offsetof(brp_storage, pointers));
    const auto count = tavo::field<uint64_t>(area, offsetof(brp_storage, pointers_count));
    if (count == 0 || !span.holds(table, 8)) return nullptr;

    auto* root = static_cast<unsigned char*>(tavo::load_ptr(table));
    if (!span.holds(root, 0) || root < span.begin + BRP_HEADER_SIZE + BRP_CHUNK_SIZE) return nullptr;
    const unsigned char* chunk = root - BRP_CHUNK_SIZE;
    const auto size = tavo::field<uint64_t>(chunk, offsetof(brp_chunk, size));
    if (chunk[0] != 'B' || chunk[1] != 'R' || chunk[offsetof(brp_chunk, status)] != 'U') return nullptr;
    if (size < record_size || !span.holds(root, size)) return nullptr;
    return root;
}

namespace {

// PCRE 8's compiled-pattern header (64 bytes), as pcre_exec reads it before
// the code: magic number, total size, the fields that locate the code behind
// the name table, and the character tables address, null for the built-in
// tables that every stored expression uses.
constexpr uint32_t PCRE_MAGIC = 0x50435245;  // "PCRE"
constexpr std::size_t PCRE_OFF_SIZE = 4;
constexpr std::size_t PCRE_OFF_NAME_TABLE_OFFSET = 34;  // uint16
constexpr std::size_t PCRE_OFF_NAME_ENTRY_SIZE = 36;    // uint16
constexpr std::size_t PCRE_OFF_NAME_COUNT = 38;         // uint16
constexpr std::size_t PCRE_OFF_TABLES = 48;             // address
constexpr std::size_t PCRE_HEADER_MIN = 64;

// What a map's values must hold for the readers that use them.
enum class value_kind { any, text, text_address, function_info, int32 };

// The walk stops at the first damaged object, whose name it keeps.
struct bounds_walk {
    bounds_walk(area_span s, brp_expression_hook p = nullptr) : span(s), prepare(p) {}

    area_span span;
    brp_expression_hook prepare = nullptr;
    const char* damage = nullptr;
    // The rules the rules-list walk proved, in list order, so that the group
    // members (the same records in a sound storage) are not walked twice.
    std::vector<const rule*> proven;
    bool collect = false;

    bool damaged(const char* what) {
        if (damage == nullptr) damage = what;
        return false;
    }

    bool record(const void* p, uint64_t size, const char* what) {
        return span.holds(p, size) || damaged(what);
    }

    bool text(const void* p, const char* what) { return span.holds_string(p) || damaged(what); }

    bool optional_text(const void* p, const char* what) { return p == nullptr || text(p, what); }

    // Bucket array, every chain, every key and every value the lookups,
    // the iteration and the failure dumps read.
    bool typed_map(const unsigned char* rec, value_kind values, const char* what) {
        if (!record(rec, MAP_RECORD_SIZE, what)) return false;
        const auto* buckets = static_cast<const unsigned char*>(tavo::ptr_field(rec, offsetof(map_base, bucket_array)));
        const auto count = tavo::field<uint32_t>(rec, offsetof(map_base, bucket_count));
        const auto nodes = tavo::field<uint32_t>(rec, offsetof(map_base, node_count));
        if (buckets == nullptr || count == 0) return nodes == 0 || damaged(what);
        // The lookups mask the hash with count - 1.
        if ((count & (count - 1)) != 0 || !span.holds_array(buckets, count, 8)) return damaged(what);
        // A sound map holds exactly node_count nodes, each with a header and
        // a key byte: a larger count than the area can hold is a lie.
        if (static_cast<uint64_t>(nodes) > span.max_chain(MAP_NODE_HEADER_SIZE + 1)) return damaged(what);
        uint64_t seen = 0;
        for (uint32_t b = 0; b < count; ++b) {
            for (const auto* node = static_cast<const unsigned char*>(tavo::load_ptr(buckets + uint64_t(b) * 8));
                 node != nullptr;
                 node = static_cast<const unsigned char*>(tavo::ptr_field(node, offsetof(map_node, next)))) {
                // More nodes than node_count means a chain that loops or
                // runs into another map.
                if (++seen > nodes) return damaged(what);
                if (!record(node, MAP_NODE_HEADER_SIZE + 1, what) || !text(node + MAP_NODE_HEADER_SIZE, what) ||
                    !map_value(tavo::ptr_field(node, offsetof(map_node, value)), values, what))
                    return false;
            }
        }
        return seen == nodes || damaged(what);
    }

    bool map_value(const void* v, value_kind kind, const char* what) {
        switch (kind) {
            case value_kind::any: return true;
            case value_kind::text: return text(v, what);
            case value_kind::text_address: return record(v, 8, what) && text(tavo::load_ptr(v), what);
            case value_kind::function_info: return record(v, 3, what) && text(v, what);
            case value_kind::int32: return record(v, sizeof(int32_t), what);
        }
        return damaged(what);
    }

    // The slot array and every key a binary search may compare.
    bool set(const unsigned char* rec, const char* what) {
        if (!record(rec, REV_ORDERED_SET_BYTES, what)) return false;
        const auto* keys = static_cast<const unsigned char*>(tavo::ptr_field(rec, offsetof(rev_ordered_set, keys)));
        const auto count = tavo::field<uint32_t>(rec, offsetof(rev_ordered_set, count));
        const auto capacity = tavo::field<uint32_t>(rec, offsetof(rev_ordered_set, capacity));
        if (count == 0) return true;
        if (count > capacity || keys == nullptr || !span.holds_array(keys, count, 8)) return damaged(what);
        for (uint32_t i = 0; i < count; ++i)
            if (!text(tavo::load_ptr(keys + uint64_t(i) * 8), what)) return false;
        return true;
    }

    // A compiled expression that a check runs: the block must be PCRE's,
    // of its stated size, with its code start inside it; the study block
    // may only say "study data follows", which the storage never carries.
    bool compiled(const compiled_expr& e, const char* what) {
        const unsigned char* block = e.compiled;
        const uint64_t size = e.compiled_size;
        const unsigned char* study = e.study;
        const uint64_t study_size = e.study_size;
        if (block == nullptr) return true;
        if (size < PCRE_HEADER_MIN || size > UINT32_MAX || !span.holds(block, size)) return damaged(what);
        if (tavo::load<uint32_t>(block) != PCRE_MAGIC || tavo::load<uint32_t>(block + PCRE_OFF_SIZE) != size ||
            tavo::load_ptr(block + PCRE_OFF_TABLES) != nullptr)
            return damaged(what);
        const uint64_t code = uint64_t(tavo::load<uint16_t>(block + PCRE_OFF_NAME_TABLE_OFFSET)) +
                              uint64_t(tavo::load<uint16_t>(block + PCRE_OFF_NAME_ENTRY_SIZE)) *
                                  tavo::load<uint16_t>(block + PCRE_OFF_NAME_COUNT);
        if (code < PCRE_HEADER_MIN || code >= size) return damaged(what);
        if (study == nullptr || study_size == 0) return true;
        if (!span.holds(study, study_size)) return damaged(what);
        unsigned char flags[sizeof(unsigned long)] = {};
        std::memcpy(flags, study, study_size < sizeof flags ? study_size : sizeof flags);
        if ((tavo::load<unsigned long>(flags) & ~static_cast<unsigned long>(PCRE_EXTRA_STUDY_DATA)) != 0)
            return damaged(what);
        return true;
    }

    // An expression the checks run when its status is above 0: then it must
    // be there, and it is prepared for this process as soon as it is proved.
    bool expression(int32_t status, const compiled_expr& e, const char* what) {
        if (!compiled(e, what)) return false;
        if (status <= 0) return true;
        if (e.compiled == nullptr) return damaged(what);
        return prepare == nullptr || prepare(e.compiled, e.compiled_size) || damaged(what);
    }

    bool rce_list(const rce_pattern* head) {
        uint64_t left = span.max_chain(RCE_PATTERN_SIZE);
        for (const rce_pattern* p = head; p != nullptr; p = p->next) {
            if (left-- == 0) return damaged("rce pattern list loops");
            if (!record(p, RCE_PATTERN_SIZE, "rce pattern record") || !optional_text(p->pattern, "rce pattern text"))
                return false;
            if (!expression(p->status, p->expr, "rce pattern compiled expression")) return false;
        }
        return true;
    }

    // The exception chains of a false-positive set: one head per file slot,
    // each entry's text and compiled expression.
    bool fp_rules(const fp_set* fp) {
        if (!set(fp->files, "false-positive file set")) return false;
        const auto files = tavo::field<uint32_t>(fp->files, offsetof(rev_ordered_set, count));
        if (fp->list_count < 0 || static_cast<uint64_t>(fp->list_count) < files) return damaged("false-positive lists");
        if (fp->list_count == 0) return true;
        if (fp->lists == nullptr || !span.holds_array(fp->lists, static_cast<uint64_t>(fp->list_count), 8))
            return damaged("false-positive lists");
        for (int32_t i = 0; i < fp->list_count; ++i) {
            uint64_t left = span.max_chain(RULE_SIZE);
            for (const rule* e = fp_list_get(fp, i); e != nullptr; e = e->next) {
                if (left-- == 0) return damaged("false-positive chain loops");
                if (!record(e, RULE_SIZE, "false-positive entry") ||
                    !optional_text(e->detection, "false-positive detection text") ||
                    !expression(e->detection_status, e->detection_expr, "false-positive compiled expression"))
                    return false;
            }
        }
        return true;
    }

    bool condition(const rule_re& c, const char* what) {
        if (c.kind == RULE_RE_TEXT && (c.len < 0 || (c.len > 0 && !record(c.text, static_cast<uint64_t>(c.len), what))))
            return damaged(what);
        return optional_text(c.text, what) &&
               (c.kind == RULE_RE_REGEX ? expression(c.status, c.expr, what) : compiled(c.expr, what));
    }

    // Everything of a rule record that a check or a listing reads: its
    // texts, its expressions, its function map, its danger set and its
    // exceptions.
    bool rule_fields(const rule* r) {
        return record(r, RULE_SIZE, "rule record") && optional_text(r->description, "rule description") &&
               optional_text(r->detection, "rule detection text") &&
               expression(r->detection_status, r->detection_expr, "rule compiled expression") &&
               condition(r->check_buf, "rule parameter condition") &&
               condition(r->file_op_name, "rule file name condition") &&
               condition(r->file_op_content, "rule file content condition") &&
               (r->check_ext == nullptr || record(r->check_ext, r->check_ext_len, "rule parameter ending")) &&
               (r->script_ext == nullptr || record(r->script_ext, r->script_ext_len, "rule script condition")) &&
               compiled(r->script_ext_expr, "rule script compiled expression") &&
               (r->detection_string == nullptr ||
                record(r->detection_string, r->detection_string_len, "rule detection prefix")) &&
               (r->functions == nullptr ||
                typed_map(static_cast<const unsigned char*>(r->functions), value_kind::any, "rule function map")) &&
               set(r->danger_files, "rule danger files") && fp_rules(&r->fp);
    }

    // Asks for the lines a rule's walk reads, some rules ahead of it, so
    // that a long list is walked at the memory's bandwidth rather than its
    // latency. A prefetch never faults; only a record inside the area is read.
    void prefetch_rule(const rule* r) const {
        for (const void* p : {static_cast<const void*>(r->description), static_cast<const void*>(r->detection),
                              static_cast<const void*>(r->detection_expr.compiled),
                              static_cast<const void*>(r->check_buf.text),
                              static_cast<const void*>(r->check_buf.expr.compiled), static_cast<const void*>(r->functions),
                              static_cast<const void*>(r->next)})
            __builtin_prefetch(p);
    }

    // The rules are first listed (the chain proved to end and each record
    // to lie inside the area), then walked field by field with the records
    // and fields some rules ahead asked for: a long list is then walked at
    // the memory's bandwidth rather than its latency.
    bool rule_list(const rule* head) {
        uint64_t left = span.max_chain(RULE_SIZE);
        std::vector<const rule*> list;
        try {
            for (const rule* r = head; r != nullptr; r = r->next) {
                if (left-- == 0) return damaged("rules list loops");
                if (!record(r, RULE_SIZE, "rule record")) return false;
                __builtin_prefetch(reinterpret_cast<const unsigned char*>(r) + 64 * 4);
                list.push_back(r);
            }
        } catch (const std::bad_alloc&) {
            return damaged("rules list (no memory to walk it)");
        }
        constexpr std::size_t RECORDS_AHEAD = 16, FIELDS_AHEAD = 8;
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (i + RECORDS_AHEAD < list.size())
                for (int line = 0; line < 8; ++line)
                    __builtin_prefetch(reinterpret_cast<const unsigned char*>(list[i + RECORDS_AHEAD]) + 64 * line);
            if (i + FIELDS_AHEAD < list.size()) prefetch_rule(list[i + FIELDS_AHEAD]);
            if (!rule_fields(list[i])) return false;
        }
        if (collect) proven = std::move(list);
        return true;
    }

    void remember(const rule* r) {
        try {
            proven.push_back(r);
        } catch (const std::bad_alloc&) {
            // Without the list every member is walked in full.
            collect = false;
            proven.clear();
            proven.shrink_to_fit();
        }
    }

    // The groups and their member links; the checks run the member rules,
    // so each one gets the whole rule walk.
    bool group_list(const rules_group* head) {
        uint64_t left = span.max_chain(sizeof(rules_group));
        for (const rules_group* g = head; g != nullptr; g = g->next) {
            if (left-- == 0) return damaged("rules group list loops");
            if (!record(g, sizeof(rules_group), "rules group record") ||
                !optional_text(g->group_name, "rules group name"))
                return false;
            uint64_t links = span.max_chain(GROUP_MEMBER_LINK_SIZE);
            for (const group_member_link* l = g->members; l != nullptr; l = l->next) {
                if (links-- == 0) return damaged("rules group members loop");
                if (!record(l, GROUP_MEMBER_LINK_SIZE, "rules group member link")) return false;
                if (l->rule_record != nullptr && !record(l->rule_record, RULE_SIZE, "rules group member rule"))
                    return false;
            }
        }
        return true;
    }

    bool member_rules(const rules_group* head) {
        if (!std::is_sorted(proven.begin(), proven.end(), std::less<const rule*>()))
            std::sort(proven.begin(), proven.end(), std::less<const rule*>());
        for (const rules_group* g = head; g != nullptr; g = g->next)
            for (const group_member_link* l = g->members; l != nullptr; l = l->next) {
                const rule* r = l->rule_record;
                if (r == nullptr || std::binary_search(proven.begin(), proven.end(), r, std::less<const rule*>()))
                    continue;
                if (!rule_fields(r)) return false;
            }
        return true;
    }

    bool env_table(const unsigned char* table) {
        for (std::size_t slot = 0; slot < ENV_TABLE_SLOTS; ++slot)
            if (!optional_text(env_slot_get(table, slot), "environment table name")) return false;
        return true;
    }
};

}  // namespace

const char* brp_rules_storage_damage(const void* area, const global_data* g, brp_expression_hook prepare) {
    bounds_walk walk{area_span_of(area), prepare};
    walk.collect = true;
    // The group walk proves the member chains end before the member rules'
    // fields are walked through them.
    (void)(walk.record(g, GLOBAL_DATA_SIZE, "root record") && walk.set(g->exclude_files, "exclude set") &&
           walk.typed_map(g->black_urls, value_kind::any, "black urls map") &&
           walk.typed_map(g->params, value_kind::function_info, "params map") && walk.rce_list(g->rce_patterns) &&
           walk.typed_map(g->groups, value_kind::text, "groups map") &&
           walk.typed_map(g->old_format, value_kind::int32, "old format map") &&
           walk.typed_map(g->old_convert, value_kind::text, "old convert map") &&
           walk.typed_map(g->writeloggers, value_kind::int32, "writeloggers map") && walk.fp_rules(&g->fp_rules) &&
           walk.rule_list(g->rules) && walk.group_list(g->rules_groups) && walk.member_rules(g->rules_groups) &&
           walk.env_table(g->env_table));
    return walk.damage;
}

const char* brp_rule_list_damage(const void* area, const rule* head, brp_expression_hook prepare) {
    bounds_walk walk{area_span_of(area), prepare};
    (void)walk.rule_list(head);
    return walk.damage;
}

const char* brp_script_list_damage(const void* area, const void* list) {
    bounds_walk walk{area_span_of(area)};
    (void)walk.typed_map(static_cast<const unsigned char*>(list), value_kind::text_address, "script list map");
    return walk.damage;
}
