/*
 * Turns the token stream of a YAML source into a linked list of heap rule records, then copies
 * that list into the storage area. rules_walk is the state machine: on_token tracks the key being
 * read and hands values to apply, which fills the current rule through the apply_* helpers. A
 * helper that replaces an earlier value first releases what that value owned, while funcname adds
 * to it. Rules that name a script leave the main list for a list kept per script in the map.
 * make_detectors runs the scan, then copies and frees the main list, whose newest-first order the
 * copying turns back into file order.
 */
#include "rules_reader.h"

#include <malloc.h>

#include <cstdlib>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fail.h"
#include "fp_rules_reader.h"
#include "list_files.h"
#include "map.h"
#include "map_index.h"
#include "messages.h"
#include "rev_ordered_set.h"
#include "rule_compile.h"
#include "rule_records.h"
#include "source_validation.h"
#include "source_warnings.h"
#include "text_copies.h"
#include "yaml_tokens.h"

int32_t rule_int_reading(const char* text) {
    // strtol stops at the first byte that is no digit, so "12x" gives 12, and it saturates on
    // overflow instead of failing.
    long v = std::strtol(text, nullptr, 10);
    // The casts keep the low 32 bits. With a 64-bit long, "4294967297" becomes 1, and a text too
    // long for a long saturates to LONG_MAX, whose low bits read as -1.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

namespace {

// The keys of a rule mapping.
enum class rule_key {
    none,
    id,
    description,
    detection,
    check_right,
    check_wrong,
    check_fp,
    check_buf,
    file_op_name,
    file_op_content,
    check_ext,
    script_ext,
    level,
    check_mail,
    group_id,
    action,
    funcname,
    check_block,
    danger_files,
    script,
    check_block_excl,
    check_fp_list,
    target,
    evaluated_code,
};

// A new key needs a value in rule_key, a row here and a case in rules_walk::apply. The order of
// the rows does not matter for the lookup, and the same names feed the suggestions for misspelt
// keys.
const struct {
    const char* name;
    rule_key key;
} rule_keys[] = {
        {"id", rule_key::id},
        {"description", rule_key::description},
        {"detection", rule_key::detection},
        {"check_right", rule_key::check_right},
        {"check_wrong", rule_key::check_wrong},
        {"check_fp", rule_key::check_fp},
        {"check_buf", rule_key::check_buf},
        {"file_op_name", rule_key::file_op_name},
        {"file_op_content", rule_key::file_op_content},
        {"check_ext", rule_key::check_ext},
        {"script_ext", rule_key::script_ext},
        {"level", rule_key::level},
        {"check_mail", rule_key::check_mail},
        {"group_id", rule_key::group_id},
        {"action", rule_key::action},
        {"funcname", rule_key::funcname},
        {"check_block", rule_key::check_block},
        {"danger_files", rule_key::danger_files},
        {"script", rule_key::script},
        {"check_block_excl", rule_key::check_block_excl},
        {"check_fp_list", rule_key::check_fp_list},
        {"target", rule_key::target},
        {"evaluated_code", rule_key::evaluated_code},
};

// The match is exact and case-sensitive: "Level" is not "level" and gives none.
rule_key rule_key_of(const char* s) {
    for (const auto& k : rule_keys)
        if (std::strcmp(s, k.name) == 0) return k.key;
    return rule_key::none;
}

// The key names, for the nearest known name of an unknown key.
const char* const* rule_key_names() {
    // Static, so the returned pointer stays valid after the call. The array has exactly
    // std::size(rule_keys) entries and no end mark, so callers must pass that count along.
    static const char* names[std::size(rule_keys)];
    for (std::size_t i = 0; i < std::size(rule_keys); ++i) names[i] = rule_keys[i].name;
    return names;
}

// Only these two lower-case spellings count; "Yes", "on" and "1" are all taken as not yes.
bool is_yes(const char* v) { return std::strcmp(v, "yes") == 0 || std::strcmp(v, "true") == 0; }

// Calls each(element) for every element of a comma-separated list, trimmed.
// Runs of commas give no empty elements; a failed trim skips the element.
template <typename F>
void for_each_list_element(const char* value, F each) {
    // For "a,, b," the pieces are "a" and " b": each round skips leading commas, cuts up to the
    // next comma and leaves p on that comma for the next round.
    const char* p = value;
    while (*p != '\0') {
        while (*p == ',') ++p;
        // Reached after trailing commas, which must not produce a last empty element.
        if (*p == '\0') break;
        const char* end = std::strchr(p, ',');
        if (end == nullptr) end = p + std::strlen(p);
        std::string piece(p, end);
        char* trimmed = tavo_my_strtrim(piece.c_str());
        if (trimmed != nullptr) {
            // The element is freed as soon as each returns, so a callback has to copy whatever it
            // wants to keep.
            each(static_cast<const char*>(trimmed));
            std::free(trimmed);
        }
        p = end;
    }
}

// The record keeps its sets as plain bytes; this views them in place, without a copy. Elsewhere a
// null keys pointer in such a set means that it was never set up and needs no release.
rev_ordered_set* set_of(unsigned char* bytes) { return reinterpret_cast<rev_ordered_set*>(bytes); }

map* functions_of(rule* r) { return static_cast<map*>(r->functions); }

// ---- releasing what a repeated key replaces ----

void clear_detection(rule* r) {
    std::free(r->detection);
    free_compiled_expr(&r->detection_expr);
    std::free(r->detection_string);
    r->detection = nullptr;
    r->detection_status = 0;
    r->detection_string = nullptr;
    r->detection_string_len = 0;
    r->detection_char = 0;
    r->detection_kind = DETECTION_KIND_REGEX;
}

// Resets the fields that apply_script_ext fills, so the pointers can be overwritten without
// leaking the earlier text and expression.
void clear_script_ext(rule* r) {
    std::free(r->script_ext);
    free_compiled_expr(&r->script_ext_expr);
    r->script_ext = nullptr;
    r->script_ext_len = 0;
    r->script_ext_kind = RULE_RE_NONE;
    r->script_ext_status = 0;
}

void clear_rule_re(rule_re* re) {
    free_rule_re(re);
    // Zeroing after the release drops the freed pointers, so the record can be cleared again or
    // filled anew.
    std::memset(re, 0, sizeof *re);
}

void clear_fp(rule* r) {
    fp_set& fp = r->fp;
    if (fp.lists != nullptr) {
        // list_count is the number of slots, not of exceptions. When several exceptions share a
        // file name, some slots stay empty, and the inner loop simply does not run for them.
        for (int32_t i = 0; i < fp.list_count; ++i) {
            for (rule* e = fp_list_get(&fp, i); e != nullptr;) {
                // The link has to be read before free_rule releases the record that holds it.
                rule* next = e->next;
                free_rule(e);
                e = next;
            }
        }
        // The slot array goes last, since fp_list_get reads the list heads out of it.
        std::free(fp.lists);
    }
    if (set_of(fp.files)->keys != nullptr) tavo_deallocated_rev_ordered_set(set_of(fp.files));
    std::memset(&fp, 0, sizeof fp);
}

// ---- values ----

// Compiles r->detection into the detection fields.
void compile_detection(rule* r) {
    // A failed compilation does not stop the build: the negative status stays in the rule, and
    // apply turns it into a warning.
    r->detection_status = compile_pcre(r->detection, &r->detection_expr);
}

// "r:" and plain expressions: anchored at the start, compiled. Copy failures
// print the whole value.
void set_detection_regex(rule* r, const char* expr, const char* value, const char* copy_failure) {
    // "eval" becomes "^eval", while "^eval" is kept as it is. The anchored text is what the rule
    // stores, so a warning about the expression shows the added "^" too.
    std::string anchored = expr[0] == '^' ? std::string(expr) : "^" + std::string(expr);
    r->detection = strdup(anchored.c_str());
    if (r->detection == nullptr) fail(copy_failure, value);
    r->detection_kind = DETECTION_KIND_REGEX;
    compile_detection(r);
}

// The first two bytes choose the form: "r:" an expression, "s:" a fixed text, "c:" a single
// character, and no known prefix an expression again. For "s:" and "c:" the detection text stays
// null, so only the regex kind may be read through it.
void apply_detection(rule* r, const char* v) {
    char* copy = strdup(v);
    if (copy == nullptr) fail(MSG_YAML_PASER_NOT_0014, v);
    // Clearing comes before the branches because each form fills different fields; without it, a
    // change from "r:" to "s:" would leave the old expression in the rule.
    clear_detection(r);
    if (std::strncmp(copy, "r:", 2) == 0) {
        set_detection_regex(r, copy + 2, v, MSG_YAML_PASER_NOT_0005);
    } else if (std::strncmp(copy, "s:", 2) == 0) {
        r->detection_kind = DETECTION_KIND_PREFIX;
        r->detection_string = strdup(copy + 2);
        if (r->detection_string == nullptr)
            fail(MSG_YAML_PASER_NOT_0191, v);
        // "s:abc" stores "abc" with length 3.
        r->detection_string_len = std::strlen(r->detection_string);
    } else if (std::strncmp(copy, "c:", 2) == 0) {
        r->detection_kind = DETECTION_KIND_CHAR;
        // Only the first byte after the prefix counts: "c:xyz" keeps 'x', and "c:" alone keeps the
        // terminating zero byte.
        r->detection_char = copy[2];
    } else {
        // Handled like "r:"; only the message for a failed copy differs.
        set_detection_regex(r, copy, v, MSG_YAML_PASER_NOT_0192);
    }
    std::free(copy);
}

// Reads a parameter condition "<letter>:<text>" into a cleared re: letter
// "r" gives a compiled expression (no "^" added), any other letter a text.
// Values shorter than 3 bytes or without the colon are ignored (false).
bool read_condition(rule_re* re, const char* v, const char* copy_failure) {
    // Three bytes are the letter, the colon and at least one byte of text: "s:a" is read as "a"
    // with length 1, while "r:" is ignored. Returning before the clear leaves an earlier condition
    // in force.
    if (std::strlen(v) < 3 || v[1] != ':') return false;
    char* text = strdup(v + 2);
    if (text == nullptr) fail(copy_failure, v);
    clear_rule_re(re);
    re->text = text;
    re->len = static_cast<int32_t>(std::strlen(text));
    if (v[0] == 'r') {
        re->kind = RULE_RE_REGEX;
        // The text is kept beside the compiled form, because warn_condition needs it to report an
        // expression that does not compile.
        re->status = compile_pcre(text, &re->expr);
    } else {
        re->kind = RULE_RE_TEXT;
    }
    return true;
}

// False when the value is ignored.
bool apply_rule_re(rule_re* re, const char* v) {
    return read_condition(re, v, MSG_YAML_PASER_NOT_0015);
}

// The script name condition has the fields of a parameter condition, spread
// over the rule record.
bool apply_script_ext(rule* r, const char* v) {
    // Read into a local record first, so an ignored value leaves the rule's present script_ext
    // untouched.
    rule_re re{};
    if (!read_condition(&re, v, MSG_YAML_PASER_NOT_0017)) return false;
    clear_script_ext(r);
    // The text and the compiled expression now belong to the rule, so re must not be released
    // here.
    r->script_ext = re.text;
    r->script_ext_len = std::strlen(re.text);
    r->script_ext_kind = re.kind;
    r->script_ext_status = re.status;
    r->script_ext_expr = re.expr;
    return true;
}

// Repeated "funcname" keys add up: the names go into the rule's existing map, and nothing is
// cleared first.
void apply_funcname(rule* r, const char* v) {
    for_each_list_element(v, [&](const char* name) {
        // Leaves only the callback: a name already in the map is skipped and the list goes on with
        // the next one.
        if (map_get_(&functions_of(r)->base, name) != nullptr) return;
        if (map_set<int32_t>(functions_of(r), name, 1) == -1)
            fail(MSG_FUNCTIONS_LIST_RULES_0018);
        // Set only when a name was stored, so a list without names does not turn the flag on.
        r->has_functions = 1;
    });
}

// The names each "danger_files" value gives, found once per pass: all
// files of one rule go through one ending test, so that it applies across
// them.
using danger_names_cache = std::unordered_map<std::string, std::vector<std::string>>;

// The cache key is the whole value text, so "a,b" and "b,a" are worked out separately. The
// returned reference survives later insertions, as an unordered_map does not move its elements
// when it grows.
const std::vector<std::string>& danger_names_of(const char* v, danger_names_cache& cache) {
    auto found = cache.find(v);
    if (found != cache.end()) return found->second;
    std::vector<std::string> names;
    for_each_list_element(v, [&](const char* group) {
        // The path is relative to the working directory: the value "a,b" reads
        // suspicious_files_list.a and suspicious_files_list.b.
        const std::string path = std::string("suspicious_files_list.") + group;
        std::vector<std::string> more = read_file_names(path.c_str());
        names.insert(names.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    });
    return cache.emplace(v, shortest_endings(names)).first->second;
}

void apply_danger_files(rule* r, const char* v, danger_names_cache& cache) {
    const std::vector<std::string>& names = danger_names_of(v, cache);
    // A later "danger_files" value replaces the whole set rather than adding to it, so the old one
    // is released and its bytes zeroed before the new names are read in.
    if (set_of(r->danger_files)->keys != nullptr) tavo_deallocated_rev_ordered_set(set_of(r->danger_files));
    std::memset(r->danger_files, 0, sizeof r->danger_files);
    read_rev_ordered_set_from_names(names, set_of(r->danger_files), nullptr);
    // Set even when the groups gave no names, so the flag tells that the key was present, not that
    // the set holds something.
    r->has_danger_files = 1;
}

void apply_target(rule* r, const char* v) {
    // Starting from 0 makes a later "target" value replace the earlier one. Within one value the
    // bits are combined, and an unknown name contributes 0.
    r->target = 0;
    for_each_list_element(v, [&](const char* name) { r->target |= rule_target_bit(name); });
}

// The names are searched for anywhere in the value, in capitals, and the first test that succeeds
// decides: "KILL,LOG" gives LOG, and "log" gives no action.
void apply_action(rule* r, const char* v) {
    if (std::strstr(v, "LOG")) r->action = RULE_ACTION_LOG;
    else if (std::strstr(v, "BLOCK")) r->action = RULE_ACTION_BLOCK;
    else if (std::strstr(v, "KILL")) r->action = RULE_ACTION_KILL;
    else r->action = RULE_ACTION_NO_ACTION;
}

// A rule's own exceptions: every id must name a false-positive entry; the
// entries are grouped by their file name.
void apply_fp_list(rule* r, const char* v) {
    int32_t count = 0;
    for_each_list_element(v, [&](const char* e) {
        int32_t id = rule_int_reading(e);
        // This also refuses elements without a leading number, since they read as 0.
        if (id < 1)
            fail(MSG_FUNCTIONS_LIST_RULES_0021, e);
        if (fp_node_list_head == nullptr)
            fail(MSG_FUNCTIONS_LIST_RULES_0020, e);
        if (find_fp_node(id) == nullptr)
            fail(MSG_FUNCTIONS_LIST_RULES_0019, e);
        // Repeated ids and shared file names are counted too, so count is an upper bound on the
        // different file names and therefore on the slots needed.
        ++count;
    });

    // The old exceptions are dropped only after the whole new value has been checked. A value
    // without elements therefore removes them and leaves the set zeroed.
    clear_fp(r);
    if (count == 0) return;
    fp_set& fp = r->fp;
    fp.list_count = count;
    tavo_initialize_rev_ordered_set(set_of(fp.files), count, nullptr);
    // Each slot is 8 bytes and holds the address of the first exception for one file name; calloc
    // makes all the lists start empty.
    fp.lists = static_cast<unsigned char*>(std::calloc(static_cast<size_t>(count), 8));
    if (fp.lists == nullptr) fail(MSG_FAILED_CREATE_FP_0022, v);
    // All file names go in before the next pass asks for positions, so no insertion comes between
    // two lookups and a slot keeps standing for the same name.
    for_each_list_element(v, [&](const char* e) {
        const fp_node* n = find_fp_node(rule_int_reading(e));
        if (n->filename != nullptr)
            tavo_rev_ordered_set_insert(set_of(fp.files), n->filename,
                                        static_cast<uint32_t>(std::strlen(n->filename)));
    });

    for_each_list_element(v, [&](const char* e) {
        const fp_node* n = find_fp_node(rule_int_reading(e));
        const char* file = n->filename ? n->filename : "";
        // The position of the file name in the set is the index of its list. An entry without a
        // file name gets -1 and ends the build at the check below.
        int32_t slot = n->filename ? tavo_rev_ordered_find(set_of(fp.files), file,
                                                           static_cast<uint32_t>(std::strlen(file)))
                                   : -1;
        if (slot < 0 || slot >= count)
            fail(MSG_YAML_GENERATOR_CANT_0023, file, v);
        // An exception is held as a full rule record, of which only the detection fields and the
        // link are filled here.
        auto* entry = static_cast<rule*>(std::calloc(1, RULE_SIZE));
        if (entry == nullptr) fail(MSG_YAML_GENERATOR_NOT_0024);
        // An entry without "detection" gives an exception with no expression,
        // which never matches.
        if (n->detection != nullptr) {
            // The rule needs its own copy, because free_rule releases it while the node list still
            // holds the original. Unlike in set_detection_regex, no "^" is added at this point.
            entry->detection = strdup(n->detection);
            if (entry->detection == nullptr) {
                free_rule(entry);
                fail(MSG_YAML_PASER_NOT_0025, n->detection);
            }
            compile_detection(entry);
        }
        // Each exception goes to the front: for ids 3 and 5 with the same file name, the list
        // reads 5, then 3.
        entry->next = fp_list_get(&fp, slot);
        fp_list_set(&fp, slot, entry);
    });
}

// State of one reading of the "rules" section.
struct rules_walk {
    const char* path = nullptr;
    map* scripts = nullptr;
    map_index scripts_index{};  // over scripts
    rule* head = nullptr;     // heap list, newest first
    rule* current = nullptr;  // the rule the values go to
    // The current rule already sits in a script's list and is no longer reachable from head.
    bool current_moved = false;
    // Once set it stays set: from then on each block entry starts a rule.
    bool rules_seen = false;
    // True from the "rule" key to the next block end; scalars are rule keys and values only in
    // between.
    bool in_rule = false;
    // Tells whether the next scalar is a key or a value, as YAML announces each with a token of
    // its own.
    bool is_key = false;
    // Stays in force until the next key inside a rule, so every value scalar read meanwhile goes
    // to it.
    rule_key key = rule_key::none;
    std::string key_name{};           // the text of the key state's key
    yaml_mark_t mark{};               // where the scalar being read starts
    yaml_mark_t rules_mark{};         // where the "rules" key stands
    danger_names_cache danger_names{};  // "danger_files" value -> the names it gives
    std::map<int64_t, std::size_t> id_lines{};  // rule id -> line it was first given on (from 1)
    bool stray_key_told = false;      // one word per entry about keys outside a rule
    yaml_mark_t action_mark{};        // where the current rule's action was given
    bool action_given = false;

    // What a rule's action comes to in the verdict: a rule is killed only
    // with check_block_excl, blocked with BLOCK or an id in the block band,
    // and only logged with an id above the band.
    void warn_action_effect() {
        const rule* r = current;
        // The first start_rule comes here with no current rule yet.
        if (r == nullptr || !action_given || !source_warnings_on()) return;
        const auto id = static_cast<long long>(r->id);
        const bool internal = static_cast<int32_t>(r->id) > 119999;
        // The unsigned comparison keeps negative ids out of the band: -1 turns into a huge number.
        const bool band = static_cast<uint64_t>(r->id) >= 80000 && static_cast<uint64_t>(r->id) <= 119999;
        // Tested first so that a rule gets one message at most. Id 120000 with BLOCK is reported
        // here; KILL without check_block_excl is reported below as blocked for id 90000 and as
        // logged for id 500.
        if (internal && (r->action == RULE_ACTION_BLOCK || r->action == RULE_ACTION_KILL))
            source_warning_at(path, action_mark,
                              "rule %lld: action %s is only logged: the hits of a rule whose id is above 119999 are "
                              "internal",
                              id, r->action == RULE_ACTION_BLOCK ? "BLOCK" : "KILL");
        else if (r->action == RULE_ACTION_KILL && r->check_block != 2)
            source_warning_at(path, action_mark,
                              "rule %lld: action KILL without check_block_excl is only %s: a rule kills only with "
                              "check_block_excl: yes",
                              id, band ? "blocked (its id is in the block band)" : "logged");
    }

    void start_rule() {
        // Has to come before current and action_given are replaced, as it judges the rule that has
        // just ended.
        warn_action_effect();
        action_given = false;
        // The zeroed record is what the clear helpers rely on: every owned pointer starts as null.
        auto* r = static_cast<rule*>(std::calloc(1, RULE_SIZE));
        if (r == nullptr) fail(MSG_YAML_GENERATOR_NOT_0011);
        // Adding at the front keeps the newest rule at head, which move_to_script needs in order
        // to unlink it without a search.
        r->next = head;
        head = r;
        r->action = RULE_ACTION_NO_ACTION;
        r->functions = std::calloc(1, MAP_RECORD_SIZE);
        if (r->functions == nullptr)
            fail(MSG_YAML_PASER_NOT_0012);
        current = r;
        current_moved = false;
        stray_key_told = false;
    }

    // Moves the current rule (the front of the main list) to the front of
    // its script's list. A rule is moved once: a later "script" value of the
    // same rule is ignored, so the first script named wins.
    void move_to_script(const char* name) {
        // The unlinking below works only for the rule at the front, hence the test of head.
        // Without a map or with an empty name, the rule stays in the main list.
        if (scripts == nullptr || name[0] == '\0' || current_moved || head != current) return;
        // Paths of one site share the first 16 bytes the map hashes: the
        // lookups go through a full-key index kept next to it.
        void* found = scripts_index.get(&scripts->base, name);
        // The lookup did not go through the map itself, so its last_value is set by hand to what
        // the index found, null included.
        scripts->last_value = static_cast<unsigned char*>(found);
        rule* first = found ? static_cast<rule*>(tavo::load_ptr(found)) : nullptr;
        // head must take the link before it is overwritten. With C, B, A in the main list and X in
        // the script's list, moving C leaves B, A and makes the script's list C, X.
        head = current->next;
        current->next = first;
        if (found != nullptr) {
            // As map_set overwrites a present key's value.
            std::memcpy(found, stage_pending_value(scripts, current), sizeof current);
        } else {
            if (map_insert_new<rule*>(scripts, name, current) == -1)
                fail(MSG_SCRIPT_RULES_LIST_0026, name);
            // Without this the next rule of the same script would not find the key and would take
            // the insertion path again.
            scripts_index.added(&scripts->base, name);
        }
        current_moved = true;
    }

    // ---- warnings: what this reading accepts but is most likely a mistake ----

    void warn_number(const char* v, int32_t read) {
        // "12x" is still stored as 12; the warning only shows the number that was taken.
        if (!is_whole_integer(v))
            source_warning_at(path, mark, "%s \"%s\" is not a number: it is read as %d", key_name.c_str(), v, read);
    }

    void warn_duplicate_id(int64_t id) {
        // emplace keeps the first line, so a third use of an id points to the first one as well.
        // The ids are compared after reading, which makes "7" and "07" duplicates. Marks count
        // lines from 0, hence the 1 added.
        const auto [it, first] = id_lines.emplace(id, mark.line + 1);
        if (!first)
            source_warning_at(path, mark, "duplicate rule id %lld (first given at line %zu)",
                              static_cast<long long>(id), it->second);
    }

    void warn_expression(const char* what, const char* expression) {
        if (!source_warnings_on()) return;
        // The expression goes to pcre_refusal just to learn the reason, work that the test above
        // spares when warnings are off.
        const std::string why = pcre_refusal(expression);  // empty: it compiled, a copy failed
        if (!why.empty())
            source_warning_at(path, mark, "%s expression \"%s\" does not compile: %s: it never matches", what,
                              expression, why.c_str());
    }

    // read is what the apply helper returned. When it is false, re may still hold an earlier
    // condition, so re is looked at only when the value was accepted.
    void warn_condition(const rule_re& re, bool read, const char* v) {
        if (!read)
            source_warning_at(path, mark, "%s \"%s\" is ignored: a condition is written r:regex or s:text",
                              key_name.c_str(), v);
        else if (re.kind == RULE_RE_REGEX && re.status < 0)
            warn_expression(key_name.c_str(), re.text);
    }

    void warn_targets(const char* v) {
        // Splits the value as apply_target does; a bit of 0 is exactly the case in which a name
        // added nothing there.
        for_each_list_element(v, [&](const char* name) {
            if (rule_target_bit(name) == 0)
                source_warning_at(path, mark, "unknown target \"%s\"%s: it is ignored", name,
                                  did_you_mean(name, rule_target_names, RULE_TARGET_COUNT).c_str());
        });
    }

    void warn_danger_files(const char* v) {
        for_each_list_element(v, [&](const char* group) {
            // Must build the same path as danger_names_of, or the warning would speak of another
            // file than the one read.
            const std::string file = std::string("suspicious_files_list.") + group;
            if (access(file.c_str(), F_OK) != 0)
                source_warning_at(path, mark, "danger_files names \"%s\", but there is no file %s: it adds no name",
                                  group, file.c_str());
        });
    }

    void warn_action(const char* v) {
        // The names are matched in capitals only: say so when that is all
        // that is wrong.
        std::string upper(v);
        // toupper is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes, hence the cast to unsigned char.
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const char* hint = "";
        for (const char* name : {"LOG", "BLOCK", "KILL"})
            if (upper.find(name) != std::string::npos) {
                // "block" gets the hint because only its case is wrong; "blok" gets none.
                hint = " in capitals";
                break;
            }
        source_warning_at(path, mark, "action \"%s\" names no action (LOG, BLOCK or KILL%s): the rule takes none", v,
                          hint);
    }

    void warn_action_names(const char* v, int32_t read) {
        // Called only when an action was recognised, so the last choice in the message can only
        // mean KILL.
        int names = 0;
        for (const char* name : {"LOG", "BLOCK", "KILL"})
            if (std::strstr(v, name) != nullptr) names++;
        if (names > 1)
            source_warning_at(path, mark, "action \"%s\" holds more than one action name: it is read as %s", v,
                              read == RULE_ACTION_LOG ? "LOG" : read == RULE_ACTION_BLOCK ? "BLOCK" : "KILL");
    }

    void warn_key(const char* s) {
        if (!source_warnings_on()) return;
        if (in_rule) {
            source_warning_at(path, mark, "unknown rule key \"%s\"%s: its value is ignored", s,
                              did_you_mean(s, rule_key_names(), std::size(rule_keys)).c_str());
            return;
        }
        // Outside a rule, after "rules": every block entry there starts a rule.
        if (stray_key_told) return;
        // start_rule clears this again, so an entry with many unknown keys is reported once, by
        // its first such key.
        stray_key_told = true;
        static const char* const entry_key[] = {"rule"};
        for (const char* section : rules_source_sections)
            if (std::strcmp(s, section) == 0) {
                source_warning_at(path, mark,
                                  "section \"%s\" after \"rules\": each of its entries starts an empty rule; "
                                  "\"rules\" must be the last section",
                                  s);
                return;
            }
        source_warning_at(path, mark, "unknown key \"%s\"%s in the rules section: the entry is a rule without keys",
                          s, did_you_mean(s, entry_key).c_str());
    }

    void apply(const char* v) {
        // on_token calls this only with a current rule, inside a rule and for a known key, so r is
        // used without a check.
        rule* r = current;
        switch (key) {
            case rule_key::id:
                r->id = rule_int_reading(v);
                warn_number(v, rule_int_reading(v));
                warn_duplicate_id(r->id);
                break;
            case rule_key::description: {
                char* copy = strdup(v);
                if (copy == nullptr)
                    fail(MSG_YAML_PASER_NOT_0013, v);
                std::free(r->description);
                r->description = copy;
                break;
            }
            case rule_key::detection:
                apply_detection(r, v);
                if (r->detection_kind == DETECTION_KIND_REGEX && r->detection_status < 0)
                    warn_expression("detection", r->detection);
                break;
            // Known keys whose values are not used; being in the key table spares them the
            // unknown-key warning.
            case rule_key::check_right:
            case rule_key::check_wrong:
                break;
            case rule_key::check_fp:
                // Only a reading of 0 acts, and a text without leading digits reads as 0 as well.
                // A later non-zero value does not take skip_fp back.
                if (rule_int_reading(v) == 0) r->skip_fp = 1;
                break;
            case rule_key::check_buf:
                // warn_condition takes the record by reference, so it sees the state after the
                // value was applied, whichever argument is evaluated first.
                warn_condition(r->check_buf, apply_rule_re(&r->check_buf, v), v);
                break;
            case rule_key::file_op_name:
                warn_condition(r->file_op_name, apply_rule_re(&r->file_op_name, v), v);
                break;
            case rule_key::file_op_content:
                warn_condition(r->file_op_content, apply_rule_re(&r->file_op_content, v), v);
                break;
            case rule_key::check_ext: {
                char* copy = strdup(v);
                if (copy == nullptr)
                    fail(MSG_YAML_PASER_NOT_0016, v);
                std::free(r->check_ext);
                r->check_ext = copy;
                r->check_ext_len = std::strlen(copy);
                break;
            }
            case rule_key::script_ext: {
                const bool read = apply_script_ext(r, v);
                // A temporary view of the rule's fields in the form warn_condition takes; it
                // borrows the text and owns nothing.
                rule_re re{};
                re.kind = r->script_ext_kind;
                re.status = r->script_ext_status;
                re.text = r->script_ext;
                warn_condition(re, read, v);
                break;
            }
            case rule_key::level:
                r->level = rule_int_reading(v);
                warn_number(v, r->level);
                break;
            case rule_key::check_mail:
                r->check_mail = rule_int_reading(v);
                warn_number(v, r->check_mail);
                break;
            case rule_key::group_id:
                r->group_id = rule_int_reading(v);
                warn_number(v, r->group_id);
                break;
            case rule_key::action:
                apply_action(r, v);
                // Kept for warn_action_effect, which runs when mark has long moved on to other
                // scalars.
                action_mark = mark;
                action_given = true;
                if (r->action == RULE_ACTION_NO_ACTION)
                    warn_action(v);
                else
                    warn_action_names(v, r->action);
                break;
            case rule_key::funcname:
                apply_funcname(r, v);
                break;
            case rule_key::check_block:
                // "yes" has no digits and reads as 0, so the next line must come second to set 1.
                // Both lines also overwrite a 2 left by an earlier check_block_excl, so the order
                // of the two keys in a rule matters.
                if (rule_int_reading(v) == 0) r->check_block = 0;
                if (is_yes(v)) r->check_block = 1;
                break;
            case rule_key::danger_files:
                apply_danger_files(r, v, danger_names);
                // Tested here because the check looks up a file for each name in the value.
                if (source_warnings_on()) warn_danger_files(v);
                break;
            case rule_key::script:
                // Only the list membership changes: current still points to the rule, so the keys
                // after "script" go on filling it.
                move_to_script(v);
                break;
            case rule_key::evaluated_code:
                r->evaluated_code = is_yes(v) ? 1 : 0;
                if (r->evaluated_code == 0 && std::strcmp(v, "no") != 0 && std::strcmp(v, "false") != 0 &&
                    source_warnings_on())
                    source_warning_at(path, mark,
                                      "evaluated_code \"%s\" is read as no: only \"yes\" limits a rule to calls "
                                      "of evaluated code",
                                      v);
                break;
            case rule_key::check_block_excl:
                // Anything but yes leaves check_block as it is, so "no" does not undo an earlier
                // value.
                if (is_yes(v)) r->check_block = 2;
                break;
            case rule_key::check_fp_list:
                apply_fp_list(r, v);
                break;
            case rule_key::target:
                apply_target(r, v);
                if (source_warnings_on()) warn_targets(v);
                break;
            case rule_key::none:
                break;
        }
    }

    // For an entry "- rule:" holding "id: 5", the block entry starts a record, the scalar "rule"
    // opens it, the scalar "id" sets key, and the scalar "5" reaches apply.
    void on_token(const yaml_token_t& t) {
        switch (t.type) {
            case YAML_BLOCK_END_TOKEN:
                // Depth is not tracked: the end of any block closes the rule.
                in_rule = false;
                break;
            case YAML_BLOCK_ENTRY_TOKEN:
                // Any block entry counts, also one nested in a rule, so list values inside a rule
                // have to be comma-separated text. Entries of sections before "rules" are passed
                // over.
                if (rules_seen) start_rule();
                break;
            case YAML_KEY_TOKEN:
                is_key = true;
                break;
            case YAML_VALUE_TOKEN:
                is_key = false;
                break;
            case YAML_SCALAR_TOKEN: {
                const char* s = yaml_scalar(t);
                // Set before any handling, as all the warnings below take their position from it.
                mark = t.start_mark;
                if (is_key && !in_rule) {
                    if (std::strcmp(s, "rules") == 0) {
                        // Only the first "rules" key is remembered, for the warning about a
                        // section without rules.
                        if (!rules_seen) rules_mark = mark;
                        rules_seen = true;
                    } else if (std::strcmp(s, "rule") == 0) {
                        in_rule = true;
                    } else if (rules_seen) {
                        // Keys before "rules" belong to other sections and are none of this
                        // reader's concern.
                        warn_key(s);
                    }
                } else if (is_key) {
                    // An unknown key sets key to none, which makes the condition below skip its
                    // value.
                    key = rule_key_of(s);
                    key_name = s;
                    if (key == rule_key::none) warn_key(s);
                } else if (in_rule && key != rule_key::none && current != nullptr) {
                    apply(s);
                }
                break;
            }
            default:
                break;
        }
    }
};

}  // namespace

// Only the main list is walked after the scan; rules moved to a script's list are out of its reach
// and live on.
rule* make_detectors(const char* path, void* storage, void* scripts) {
    rules_walk walk;
    walk.path = path;
    walk.scripts = static_cast<map*>(scripts);
    yaml_scan_file(path, {MSG_FAILED_INITIALIZE_PARSER_0009, MSG_FAILED_OPEN_FILE_0010},
                   [&](const yaml_token_t& t) { walk.on_token(t); });
    // No start_rule follows the last rule, so its check has to run here.
    walk.warn_action_effect();

    // The rules read are freed as they are copied, and the memory they held
    // goes back to the system every so many rules: the storage grows as the
    // list shrinks, so the build never holds both whole.
    // The ids' lines, one small node a rule among the rules' own blocks,
    // are needed no more and would keep those blocks' pages from going back.
    walk.id_lines.clear();
    constexpr int rules_between_trims = 16384;
    int freed = 0;
    rule* result = nullptr;
    for (rule* r = walk.head; r != nullptr;) {
        // Read first, because free_rule releases the record that holds the link.
        rule* next = r->next;
        if (storage != nullptr) {
            rule* copy = copy_rule(storage, r, 0);
            if (copy == nullptr) fail(MSG_COPY_RULES_LIST_0027);
            // Adding each copy at the front reverses the newest-first list: C, B, A on the heap
            // becomes A, B, C in the storage.
            copy->next = result;
            result = copy;
        }
        free_rule(r);
        if (++freed % rules_between_trims == 0) malloc_trim(0);
        r = next;
    }
    // Gives back what was freed after the last full batch. A list shorter than one batch never
    // trims at all.
    if (freed >= rules_between_trims) malloc_trim(0);
    // Without a storage area the result is null in any case, so only a missing copy in a given
    // storage deserves the warning.
    if (storage != nullptr && result == nullptr) {
        if (walk.rules_seen)
            source_warning_at(path, walk.rules_mark, "the rules section holds no rule: the storage has no rules");
        else
            source_warning(path, 0, 0, "there is no \"rules\" section: the storage has no rules");
    }
    return result;
}
