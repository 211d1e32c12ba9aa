/*
 * Walks the structures reachable from a storage's root record and confirms that the memory later
 * readers will follow lies inside the storage's area, stopping through fail at the first address,
 * count or text that does not fit. bounds_walk carries the area's span and checks a record before
 * reading its fields, while step limits end the walk of a looping list. check_storage_bounds
 * covers the root and looks at rules only as bare records. The contents of rules are checked by
 * check_rule_list_bounds for the list it is given, and check_script_list_bounds handles a script
 * list map. Nothing in the storage is written.
 */
#include "storage_bounds.h"

#include <pcre.h>

#include <cstdint>
#include <cstring>

#include "area_bounds.h"
#include "byte_io.h"
#include "compiled_expr.h"
#include "fail.h"
#include "global_data.h"
#include "groups_reader.h"
#include "list_files.h"
#include "map.h"
#include "rev_ordered_set.h"
#include "rule_records.h"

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
// The last field above ends at byte 56, so a block of at least this size contains them all.
constexpr std::size_t PCRE_HEADER_MIN = 64;

// What a map's values must hold for the checks that read them.
enum class value_kind { any, text, text_address, function_info, int32 };

// A check returns only when it passes, so the code after a call may rely on what was checked. The
// order of calls inside each method therefore matters: a pointer is checked first and read
// afterwards.
struct bounds_walk {
    area_span span;

    [[noreturn]] void damaged(const char* what) const {
        fail("[0230] Something wrong on storage bounds test: %s\n", what);
    }

    void record(const void* p, uint64_t size, const char* what) const {
        if (!span.holds(p, size)) damaged(what);
    }

    void text(const void* p, const char* what) const {
        if (!span.holds_string(p)) damaged(what);
    }

    // Null means the text is absent and passes; any other address must hold a complete string.
    void optional_text(const void* p, const char* what) const {
        if (p != nullptr) text(p, what);
    }

    // Bucket array, every chain, every key and every value the lookups,
    // the iteration and the failure dumps read.
    void typed_map(const unsigned char* rec, value_kind values, const char* what) const {
        record(rec, MAP_RECORD_SIZE, what);
        const auto* buckets = static_cast<const unsigned char*>(tavo::ptr_field(rec, offsetof(map_base, bucket_array)));
        const auto count = tavo::field<uint32_t>(rec, offsetof(map_base, bucket_count));
        const auto nodes = tavo::field<uint32_t>(rec, offsetof(map_base, node_count));
        // A map without buckets is accepted only if it also claims to have no nodes.
        if (buckets == nullptr || count == 0) {
            if (nodes != 0) damaged(what);
            return;
        }
        // Each bucket is one 8-byte address, so 16 buckets need 128 bytes inside the area.
        if (!span.holds_array(buckets, count, 8)) damaged(what);
        // Counted over all chains together. With node_count 3, a fourth node fails at once, and a
        // total of two fails after the loop.
        uint64_t seen = 0;
        for (uint32_t b = 0; b < count; ++b) {
            for (const auto* node = static_cast<const unsigned char*>(tavo::load_ptr(buckets + uint64_t(b) * 8));
                 node != nullptr;
                 node = static_cast<const unsigned char*>(tavo::ptr_field(node, offsetof(map_node, next)))) {
                // A sound map holds exactly node_count nodes; more means a
                // chain that loops or runs into another map.
                if (++seen > nodes) damaged(what);
                // The key text begins right behind the header. The extra byte is the least a key
                // can take, the NUL of an empty one.
                record(node, MAP_NODE_HEADER_SIZE + 1, what);
                text(node + MAP_NODE_HEADER_SIZE, what);
                map_value(tavo::ptr_field(node, offsetof(map_node, value)), values, what);
            }
        }
        if (seen != nodes) damaged(what);
    }

    void map_value(const void* v, value_kind kind, const char* what) const {
        switch (kind) {
            // The value is not examined, so for such maps the walk vouches for buckets, nodes and
            // keys only.
            case value_kind::any: return;
            case value_kind::text: return text(v, what);
            // The value holds the address of a text, not the text itself, so its 8 bytes must be
            // inside the area before that address is loaded and followed.
            case value_kind::text_address: record(v, 8, what); return text(tavo::load_ptr(v), what);
            // The text check alone is not enough: "A" with its NUL takes 2 bytes, while readers of
            // a function info use three.
            case value_kind::function_info: record(v, 3, what); return text(v, what);
            case value_kind::int32: return record(v, sizeof(int32_t), what);
        }
    }

    // The slot array and every key a binary search may compare.
    void set(const unsigned char* rec, const char* what) const {
        record(rec, REV_ORDERED_SET_BYTES, what);
        const auto* keys = static_cast<const unsigned char*>(tavo::ptr_field(rec, offsetof(rev_ordered_set, keys)));
        const auto count = tavo::field<uint32_t>(rec, offsetof(rev_ordered_set, count));
        const auto capacity = tavo::field<uint32_t>(rec, offsetof(rev_ordered_set, capacity));
        // The keys address of an empty set is not followed, so it may hold anything.
        if (count == 0) return;
        // Only the slots in use are checked. With count 2 and capacity 8, the first 16 bytes must
        // be inside the area and the other six slots are ignored.
        if (count > capacity || keys == nullptr || !span.holds_array(keys, count, 8)) damaged(what);
        for (uint32_t i = 0; i < count; ++i) text(tavo::load_ptr(keys + uint64_t(i) * 8), what);
    }

    // A compiled expression that a check runs: the block must be PCRE's,
    // of its stated size, with its code start inside it; the study block
    // may only say "study data follows", which the storage never carries.
    void compiled(const compiled_expr& e, const char* what) const {
        const unsigned char* block = e.compiled;
        const uint64_t size = e.compiled_size;
        const unsigned char* study = e.study;
        const uint64_t study_size = e.study_size;
        // No compiled block means there is no expression to run, and the study block is then not
        // looked at either.
        if (block == nullptr) return;
        // The lower limit keeps the header loads below inside the block; the upper one is the
        // largest size the header's 32-bit field can state.
        if (size < PCRE_HEADER_MIN || size > UINT32_MAX || !span.holds(block, size)) damaged(what);
        // The size in the header must equal the one in the record. A tables address other than
        // null would be followed when the expression runs, so it is refused wherever it points.
        if (tavo::load<uint32_t>(block) != PCRE_MAGIC || tavo::load<uint32_t>(block + PCRE_OFF_SIZE) != size ||
            tavo::load_ptr(block + PCRE_OFF_TABLES) != nullptr)
            damaged(what);
        // The code follows the name table: offset 64 with 2 names of 8 bytes puts it at 80. The
        // product is taken in 64 bits because two 16-bit values can exceed a signed int.
        const uint64_t code = uint64_t(tavo::load<uint16_t>(block + PCRE_OFF_NAME_TABLE_OFFSET)) +
                              uint64_t(tavo::load<uint16_t>(block + PCRE_OFF_NAME_ENTRY_SIZE)) *
                                  tavo::load<uint16_t>(block + PCRE_OFF_NAME_COUNT);
        // The code must start behind the header and leave at least one byte of the block for
        // itself.
        if (code < PCRE_HEADER_MIN || code >= size) damaged(what);
        if (study == nullptr || study_size == 0) return;
        if (!span.holds(study, study_size)) damaged(what);
        // Zeroed first, so a study block shorter than the flag word reads as if zero bytes
        // followed it. Copying also avoids any demand on the block's alignment.
        unsigned char flags[sizeof(unsigned long)] = {};
        std::memcpy(flags, study, study_size < sizeof flags ? study_size : sizeof flags);
        if ((tavo::load<unsigned long>(flags) & ~static_cast<unsigned long>(PCRE_EXTRA_STUDY_DATA)) != 0)
            damaged(what);
    }

    void rce_list(const rce_pattern* head) const {
        // The number of steps allowed for the chain. A node still to visit when it reaches zero
        // counts as a loop, which would otherwise keep the walk from ending.
        uint64_t left = span.max_chain(RCE_PATTERN_SIZE);
        for (const rce_pattern* p = head; p != nullptr; p = p->next) {
            if (left-- == 0) damaged("rce pattern list loops");
            record(p, RCE_PATTERN_SIZE, "rce pattern record");
            optional_text(p->pattern, "rce pattern text");
        }
    }

    // Checks the links and the records alone; the texts and expressions behind them are left to
    // rule_fields.
    void rule_list(const rule* head) const {
        uint64_t left = span.max_chain(RULE_SIZE);
        for (const rule* r = head; r != nullptr; r = r->next) {
            if (left-- == 0) damaged("rules list loops");
            record(r, RULE_SIZE, "rule record");
        }
    }

    void group_list(const rules_group* head) const {
        uint64_t left = span.max_chain(sizeof(rules_group));
        for (const rules_group* g = head; g != nullptr; g = g->next) {
            if (left-- == 0) damaged("rules group list loops");
            record(g, sizeof(rules_group), "rules group record");
            optional_text(g->group_name, "rules group name");
            // The allowance starts afresh for each group, because each has its own member chain.
            uint64_t links = span.max_chain(GROUP_MEMBER_LINK_SIZE);
            for (const group_member_link* l = g->members; l != nullptr; l = l->next) {
                if (links-- == 0) damaged("rules group members loop");
                record(l, GROUP_MEMBER_LINK_SIZE, "rules group member link");
                // A link without a rule passes. Otherwise only the rule's record is checked,
                // without following its own next link.
                if (l->rule_record != nullptr) record(l->rule_record, RULE_SIZE, "rules group member rule");
            }
        }
    }

    // The exception chains of the global false-positive set: one head per
    // file slot, each entry's text and compiled expression.
    void fp_rules(const fp_set* fp) const {
        set(fp->files, "false-positive file set");
        const auto files = tavo::field<uint32_t>(fp->files, offsetof(rev_ordered_set, count));
        // Each file needs a list slot, so 3 files with 2 lists fail, while spare lists are
        // accepted. The sign is tested first because a negative count would turn into a huge one
        // in the cast.
        if (fp->list_count < 0 || static_cast<uint64_t>(fp->list_count) < files) damaged("false-positive lists");
        if (fp->list_count == 0) return;
        if (fp->lists == nullptr || !span.holds_array(fp->lists, static_cast<uint64_t>(fp->list_count), 8))
            damaged("false-positive lists");
        // All heads are walked, including those past the last file, and each chain gets its own
        // step allowance.
        for (int32_t i = 0; i < fp->list_count; ++i) {
            uint64_t left = span.max_chain(RULE_SIZE);
            for (const rule* e = fp_list_get(fp, i); e != nullptr; e = e->next) {
                if (left-- == 0) damaged("false-positive chain loops");
                record(e, RULE_SIZE, "false-positive entry");
                optional_text(e->detection, "false-positive detection text");
                compiled(e->detection_expr, "false-positive compiled expression");
            }
        }
    }

    // Text and expression are checked independently, and either may be absent.
    void condition(const rule_re& c, const char* what) const {
        optional_text(c.text, what);
        compiled(c.expr, what);
    }

    // Everything of a rule record a listing reads: its texts, its
    // expressions, its function map, its danger set and its exceptions.
    void rule_fields(const rule* r) const {
        record(r, RULE_SIZE, "rule record");
        optional_text(r->description, "rule description");
        optional_text(r->detection, "rule detection text");
        compiled(r->detection_expr, "rule compiled expression");
        condition(r->check_buf, "rule parameter condition");
        condition(r->file_op_name, "rule file name condition");
        condition(r->file_op_content, "rule file content condition");
        // This ending and the two byte strings below carry their own lengths, so they are checked
        // by size and need no NUL.
        if (r->check_ext != nullptr) record(r->check_ext, r->check_ext_len, "rule parameter ending");
        if (r->script_ext != nullptr) record(r->script_ext, r->script_ext_len, "rule script condition");
        compiled(r->script_ext_expr, "rule script compiled expression");
        if (r->detection_string != nullptr)
            record(r->detection_string, r->detection_string_len, "rule detection prefix");
        if (r->functions != nullptr)
            typed_map(static_cast<const unsigned char*>(r->functions), value_kind::any, "rule function map");
        set(r->danger_files, "rule danger files");
        // A rule's own exceptions have the same layout as the global set and take the same walk.
        fp_rules(&r->fp);
    }

    // A null slot passes as an unused one.
    void env_table(const unsigned char* table) const {
        for (std::size_t slot = 0; slot < ENV_TABLE_SLOTS; ++slot)
            optional_text(env_slot_get(table, slot), "environment table name");
    }
};

}  // namespace

void check_storage_bounds(const void* storage, const global_data* g) {
    const bounds_walk walk{area_span_of(storage)};
    // Has to come first, since the calls below read their arguments from this record.
    walk.record(g, GLOBAL_DATA_SIZE, "root record");
    walk.set(g->exclude_files, "exclude set");
    walk.typed_map(g->black_urls, value_kind::any, "black urls map");
    walk.typed_map(g->params, value_kind::function_info, "params map");
    walk.rce_list(g->rce_patterns);
    walk.typed_map(g->groups, value_kind::text, "groups map");
    walk.typed_map(g->writeloggers, value_kind::int32, "writeloggers map");
    walk.fp_rules(&g->fp_rules);
    walk.rule_list(g->rules);
    walk.group_list(g->rules_groups);
    walk.env_table(g->env_table);
}

// Goes through the full contents of each rule. rule_fields checks the record first, so the loop
// may then read its next link.
void check_rule_list_bounds(const void* storage, const rule* head) {
    const bounds_walk walk{area_span_of(storage)};
    uint64_t left = walk.span.max_chain(RULE_SIZE);
    for (const rule* r = head; r != nullptr; r = r->next) {
        if (left-- == 0) walk.damaged("rules list loops");
        walk.rule_fields(r);
    }
}

// The values of this map are addresses of texts, unlike those of the groups map, which are the
// texts themselves.
void check_script_list_bounds(const void* storage, const void* list) {
    const bounds_walk walk{area_span_of(storage)};
    walk.typed_map(static_cast<const unsigned char*>(list), value_kind::text_address, "script list map");
}
