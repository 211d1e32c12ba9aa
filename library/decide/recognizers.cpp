#include "script_memo.h"
#include "recognizers.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "current_script.h"
#include "danger_marks.h"
#include "first_byte_index.h"
#include "global_copy.h"
#include "install_paths.h"
#include "param_memo.h"
#include "pattern_db_link.h"
#include "prechecks.h"
#include "rce_logger_flag.h"
#include "request_paths.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "rules_group.h"
#include "rules_whitelist.h"
#include "script_rules.h"
#include "stored_pcre.h"

namespace tavo {

namespace {

// The call text never holds a NUL: a length beyond the first NUL (a host
// that passes more than its text) is cut there, so nothing past the text is
// read.
std::size_t text_extent(const char* text, std::size_t length) {
    if (text == nullptr) return 0;
    return strnlen(text, length);
}

char upper_ascii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool in_block_band(const rule* r) {
    const auto id = static_cast<uint64_t>(r->id);
    return id >= static_cast<uint64_t>(BLOCK_BAND_FIRST) && id <= static_cast<uint64_t>(BLOCK_BAND_LAST);
}

}  // namespace

// Fills the result for the rule that fired.
void report_rule(tavo_recognizer_result* result, const rule* r) {
    if (r->action == RULE_ACTION_BLOCK || in_block_band(r)) result->action_hint = 1;
    if (r->action != RULE_ACTION_NO_ACTION && r->check_block == 2) result->action_hint = 2;
    result->kind = TAVO_KIND_COMMON;
    result->rule_id = static_cast<int32_t>(static_cast<uint32_t>(r->id));
    result->detected = 1;
    result->recognizer = COMMON_RECOGNIZER;
    result->description = r->description;
}

// The internal and log steps that close both chain checks.
void finish_result(tavo_recognizer_result* result, int log_mode) {
    if (result->rule_id > LAST_COMMON_RULE_ID || (tavo_rce_logger_flag == 1 && result->detected == 1)) {
        result->kind = TAVO_KIND_INTERNAL;
        result->recognizer = INTERNAL_RECOGNIZER;
    }
    if (log_mode != 0 && result->detected == 0) {
        result->recognizer = LOG_RECOGNIZER;
        result->kind = TAVO_KIND_LOG;
        result->rule_id = 0;
        result->detected = 1;
    }
}

namespace {

// Runs one rule test with its time added to the rule's counter.
template <typename Test>
bool timed(const rule* r, Test test) {
    uint64_t start = 0;
    tavo_counter_saver_savetimer(&start);
    const bool fired = test();
    tavo_counter_saver_add_rule(static_cast<int>(r->id), start);
    return fired;
}

// Calls visit(rule) for every rule of the enabled groups at the level or
// above, in storage order, until it returns true; the rule it stopped at.
template <typename Visit>
const rule* walk_group_rules(int level, int app_id, uint64_t group_id, Visit visit) {
    if (tavo_global_copy == nullptr) return nullptr;
    for (const rules_group* g = tavo_global_copy->rules_groups; g != nullptr; g = g->next) {
        if (tavo_is_group_enabled(g, app_id, group_id) == 0) continue;
        for (const group_member_link* m = g->members; m != nullptr; m = m->next) {
            const rule* r = m->rule_record;
            if (r == nullptr || r->level < level) continue;
            if (visit(r)) return r;
        }
    }
    return nullptr;
}

// A whitelist id list: v3 holds 32 ids, v4 a count byte then its ids.
struct id_list {
    const unsigned char* ids;
    std::size_t count;
};

id_list read_id_list(const unsigned char* entry) {
    if (entry == nullptr) return {nullptr, 0};
    if (tavo_whitelist_api_version() == WL_API_VERSION_4) return {entry + 1, entry[0]};
    return {entry, WL_V3_IDS};
}

bool list_holds(const id_list& list, uint32_t id) {
    // In a version 3 list a zero is an empty slot, not the id 0.
    if (list.count == 0 || (id == 0 && tavo_whitelist_api_version() != WL_API_VERSION_4)) return false;
    return std::bsearch(&id, list.ids, list.count, sizeof(uint32_t), tavo_wl_item_comp) != nullptr;
}

// The per-script entry whitelists every rule when its first id is 0; a
// version 4 entry with no ids whitelists nothing.
bool script_entry_whitelists(const unsigned char* entry, uint32_t id) {
    const id_list list = read_id_list(entry);
    if (list.count == 0) return false;
    return wl_id_at(list.ids, 0) == 0 || list_holds(list, id);
}

bool common_entry_whitelists(const unsigned char* entry, uint32_t id) {
    return list_holds(read_id_list(entry), id);
}

bool text_is_empty(const char* text, std::size_t length) { return length == 0 || text[0] == '\0'; }

bool exception_matches(const rule* e, const char* text, std::size_t length) {
    return e->detection_status > 0 &&
           tavo_stored_pcre_exec(e->detection_expr, text, pcre_length(length)) > 0;
}

const rule* exception_chain(const fp_set* set, const char* key, std::size_t key_len) {
    if (set->lists == nullptr || set->list_count <= 0 || key_len > UINT32_MAX) return nullptr;
    const int32_t slot =
        tavo_rev_ordered_find_partial(reinterpret_cast<const rev_ordered_set*>(set->files), key,
                                      static_cast<uint32_t>(key_len));
    if (slot < 0 || slot >= set->list_count) return nullptr;
    return fp_list_get(set, slot);
}

bool false_positive(const char* text, std::size_t length, const rule* r) {
    return r->fp.list_count > 0 ? tavo_check_fp_inner(text, length, 0, &r->fp) != 0
                                : tavo_check_fp(text, length, 0) != 0;
}

}  // namespace

const match_observer* rule_match_observer = nullptr;

}  // namespace tavo

using namespace tavo;

extern "C" {

TAVO_API void tavo_set_logger_rce(void) { tavo_rce_logger_flag = 1; }
TAVO_API void tavo_reset_logger_rce(void) { tavo_rce_logger_flag = 0; }
TAVO_API int tavo_is_rce_logger_log_mode(void) { return tavo_rce_logger_flag == 1 ? 1 : 0; }

TAVO_API int tavo_get_app_id(void) { return 0; }

TAVO_API int tavo_is_group_enabled(const rules_group* group, int app_id, uint64_t group_id) {
    if (group == nullptr) return 0;
    if (group_id != 0 && group_id == static_cast<uint64_t>(static_cast<uint32_t>(group->group_id))) return 1;
    return group->enabled != 0 && (app_id == 0 || static_cast<uint32_t>(app_id) == group->app_name_id) ? 1 : 0;
}

TAVO_API int tavo_is_file_white_listed(int rule_id) {
    const auto id = static_cast<uint32_t>(rule_id);
    const unsigned char* script_entry = tavo_cur_script.whitelist_entry;
    if (script_entry != nullptr && script_entry_whitelists(script_entry, id)) return 1;
    const unsigned char* common = tavo_common_whitelist_entry();
    return common != nullptr && common_entry_whitelists(common, id) ? 1 : 0;
}

TAVO_API int tavo_check_fp_inner(const char* text, size_t length, int wildcard, const fp_set* set) {
    if (set == nullptr) return 0;
    length = text_extent(text, length);
    const std::size_t script_len = std::min(tavo_cur_script.length, sizeof tavo_cur_script.name - 1);
    const rule* chain = script_len != 0 ? exception_chain(set, tavo_cur_script.name, script_len) : nullptr;
    if (chain != nullptr) {
        for (const rule* e = chain; e != nullptr; e = e->next) {
            const char* pattern = e->detection;
            if (pattern == nullptr) continue;
            if (pattern[0] == 'A') {
                if (text != nullptr && text_is_empty(text, length)) return 1;
            } else if (text != nullptr && exception_matches(e, text, length)) {
                return 1;
            }
        }
        return 0;
    }
    if (wildcard == 0) return 0;
    for (const rule* e = exception_chain(set, "***", 3); e != nullptr; e = e->next) {
        const char* pattern = e->detection;
        if (pattern != nullptr && pattern[0] != 'A' && text != nullptr && exception_matches(e, text, length)) return 1;
    }
    return 0;
}

TAVO_API int tavo_check_fp(const char* text, size_t length, int wildcard) {
    return tavo_check_fp_inner(text, length, wildcard, tavo_global_copy != nullptr ? &tavo_global_copy->fp_rules : nullptr);
}

namespace {

// The rule match, as the step that ended it; length is the call text's
// measured extent. function_listed: the caller found the function among the
// rule's, so the function test holds without its lookup.
match_step rule_match_step(const rule* r, char* call_text, std::size_t length, const char* function_name,
                           bool function_listed) {
    const auto function_holds = [&] { return function_listed || tavo_precheck_function_name(r, function_name) != 0; };
    if (r->detection_kind == DETECTION_KIND_REGEX && r->detection_status <= 0) return match_step::unusable_detection;
    if (tavo_is_file_white_listed(static_cast<int>(r->id)) != 0) return match_step::whitelist;

    switch (r->detection_kind) {
        case DETECTION_KIND_REGEX:
            if (call_text == nullptr ||
                tavo_stored_pcre_exec(r->detection_expr, call_text, pcre_length(length)) <= 0)
                return match_step::detection;
            break;
        case DETECTION_KIND_PREFIX: {
            const char* prefix = r->detection_string;
            const uint64_t prefix_len = r->detection_string_len;
            if (prefix == nullptr || prefix_len == 0 || call_text == nullptr || length < prefix_len ||
                std::memcmp(call_text, prefix, prefix_len) != 0)
                return match_step::detection;
            break;
        }
        case DETECTION_KIND_CHAR:
            if (call_text == nullptr || length == 0 || call_text[0] != r->detection_char) return match_step::detection;
            break;
        default:
            return match_step::detection;
    }

    if (r->evaluated_code == 1 && !tavo_cur_script.evaluated) return match_step::evaluated_code;

    if (r->check_block == 2)
        return function_holds() &&
                       (tavo_precheck_params_for_inclusion() != 0 || tavo_check_exclude_list() != 0) &&
                       tavo_precheck_susp_file_list(r) != 0
                   ? match_step::fired
                   : match_step::check_block_excl;
    if (r->check_block == 1)
        return function_holds() && tavo_precheck_params_for_inclusion() != 0 &&
                       tavo_precheck_susp_file_list(r) != 0
                   ? match_step::fired
                   : match_step::check_block;
    if (r->check_mail == 1)
        return tavo_check_mail_heuristic(function_name) != 0 ? match_step::fired : match_step::mail_heuristic;

    if (tavo_precheck_script_ext(r) == 0) return match_step::script_ext;
    if (tavo_precheck_params_ext(r) == 0) return match_step::params_ext;
    if (tavo_precheck_params(r->target, &r->check_buf) == 0) return match_step::params;
    if (tavo_precheck_param_fop(&r->file_op_name, 0) == 0) return match_step::file_name;
    if (tavo_precheck_param_fop(&r->file_op_content, 1) == 0) return match_step::file_content;
    if (!function_holds()) return match_step::function_name;
    if (tavo_precheck_susp_file_list(r) == 0) return match_step::danger_files;
    if (tavo_target_wp_core_protect(r, function_name) == 0) return match_step::target;

    // Marks the current call's letter in the host's queue buffer.
    if ((r->has_danger_files != 0 || r->skip_fp == 1) && length > 0) call_text[0] = upper_ascii(call_text[0]);

    if (r->skip_fp == 1) return match_step::fired;
    return false_positive(call_text, length, r) ? match_step::false_positive : match_step::fired;
}

// The rule match on a call text already measured.
bool rule_matches(const rule* r, char* call_text, std::size_t length, const char* function_name,
                  bool function_listed = false) {
    const match_step step = rule_match_step(r, call_text, length, function_name, function_listed);
    if (rule_match_observer != nullptr) rule_match_observer->rule_tried(rule_match_observer->context, r, step);
    return step == match_step::fired;
}

bool timed_match(const rule* r, char* call_text, std::size_t length, const char* function_name,
                 bool function_listed = false) {
    return timed(r, [&] { return rule_matches(r, call_text, length, function_name, function_listed); });
}

// The group walk through the rule index: the same rules in the same order,
// less those that cannot fire on the call: a detection that cannot match the
// call text (filed under other first bytes, or needing a byte the text
// lacks), a function the rule does not list, a script its script condition
// refuses (answered once per rule and script), parameters its conditions
// cannot match (their first or required bytes). The members filed under
// the text's first byte and those tried on every text are merged in walk
// order. A rule that marks the call upper-cases its first byte: the walk
// then goes on with the members filed under the new one.
// The walk's list of places for the function (see rule_index).
const std::vector<uint32_t>& function_places(const rule_index& index, const char* function_name) {
    if (function_name == nullptr) return index.unrestricted_places;
    auto& answer = index.function_answers[(reinterpret_cast<std::uintptr_t>(function_name) >> 3) %
                                          rule_index::FUNCTION_ANSWERS];
    if (answer.address == function_name && answer.places != nullptr &&
        std::strncmp(function_name, answer.name, answer.length + 1) == 0)
        return *answer.places;
    const std::string_view name(function_name);
    const std::vector<uint32_t>* places = &index.unrestricted_places;
    const auto found = index.function_numbers.find(name);
    if (found != index.function_numbers.end() && found->second < index.places_by_function.size())
        places = &index.places_by_function[found->second];
    if (name.size() < sizeof answer.name) {
        std::memcpy(answer.name, name.data(), name.size());
        answer.name[name.size()] = '\0';
        answer.length = name.size();
        answer.places = places;
        answer.address = function_name;
    } else {
        answer.address = nullptr;
    }
    return *places;
}

// The members filed under the call text's start slot (or under any start)
// that may fire for the function, in walk order, each tried unless a test
// the rule match would make first refuses it; a member's rule match may
// mark the call text, which changes the slot for the members after it.
const rule* walk_indexed_rules(const rule_index& index, const char* function_name, char* call_text,
                               std::size_t length, int level, int app_id, uint64_t group_id) {
    const auto slot_row = [&] {
        return index.slot_members.data() + static_cast<std::size_t>(start_slot(call_text, length)) * index.slot_words;
    };
    const uint64_t* in_slot = slot_row();
    if (index.script_answered != tavo_cur_script.name) {
        index.script_answered = tavo_cur_script.name;
        std::fill(index.script_condition_holds.begin(), index.script_condition_holds.end(), int8_t{-1});
    }
    uint32_t checked_group = UINT32_MAX;
    bool group_enabled = false;
    for (const uint32_t place : function_places(index, function_name)) {
        if ((in_slot[place / 64] >> (place % 64) & 1) == 0) continue;
        const indexed_rule& e = index.rules[place];
        if (e.group != checked_group) {
            checked_group = e.group;
            group_enabled = tavo_is_group_enabled(index.groups[e.group].group, app_id, group_id) != 0;
        }
        if (!group_enabled) continue;
        if (e.level < level || e.before_execution_negative) continue;
        // The rule match refuses such a rule on any other call before it
        // tests anything else.
        if (e.evaluated_only && !tavo_cur_script.evaluated) continue;
        if (e.required_byte != NO_REQUIRED_BYTE &&
            !text_holds_byte(call_text, length, e.required_byte, e.required_caseless))
            continue;
        if (e.script_conditioned) {
            int8_t& holds = index.script_condition_holds[place];
            if (holds < 0) holds = tavo_precheck_script_ext(e.record) != 0 ? 1 : 0;
            if (holds == 0) continue;
        }
        if (e.conditions != NO_FILTERS && !param_conditions_may_hold(e.record, index.condition_filters[e.conditions]))
            continue;
        if (timed_match(e.record, call_text, length, function_name, e.function_restricted)) return e.record;
        in_slot = slot_row();
    }
    return nullptr;
}

// The index skips rules without trying them, which a listener or the rule
// counters would notice: with either of them the walk tries every rule.
const rule_index* index_for_walk() {
    if (rule_match_observer != nullptr || tavo_counter_saver_is_active() != 0) return nullptr;
    return current_rule_index();
}

const rule* script_recognizer(const char* function_name, char* call_text, std::size_t length) {
    const char* keys[] = {tavo_cur_script.name, "*"};
    for (const char* key : keys) {
        const tavo_script_rules_entry* entry = tavo_get_script_rules(key, tavo_cur_script.host_name);
        if (entry == nullptr) continue;
        for (const rule* r = static_cast<const rule*>(entry->first_rule); r != nullptr; r = r->next)
            if (timed_match(r, call_text, length, function_name)) return r;
    }
    return nullptr;
}

}  // namespace

TAVO_API int tavo_default_recognizer_rule_match(const rule* r, char* call_text, size_t call_text_length,
                                                const char* function_name) {
    if (r == nullptr) return 0;
    return rule_matches(r, call_text, text_extent(call_text, call_text_length), function_name) ? 1 : 0;
}

TAVO_API const rule* tavo_script_default_recognizer(const char* function_name, char* call_text,
                                                    size_t call_text_length) {
    return script_recognizer(function_name, call_text, text_extent(call_text, call_text_length));
}

TAVO_API const rule* tavo_default_recognizer(const char* function_name, char* call_text, size_t call_text_length,
                                             int level, int app_id, uint64_t group_id) {
    // The text is measured once for the call: the rules only ever change its
    // first byte.
    return tavo::default_recognizer_measured(function_name, call_text, text_extent(call_text, call_text_length),
                                             level, app_id, group_id);
}

}  // extern "C"

namespace tavo {

const rule* default_recognizer_measured(const char* function_name, char* call_text, std::size_t length, int level,
                                        int app_id, uint64_t group_id) {
    const param_memo_call one_call;
    const rule* fired = nullptr;
    if (const rule_index* index = index_for_walk()) {
        fired = walk_indexed_rules(*index, function_name, call_text, length, level, app_id, group_id);
    } else {
        fired = walk_group_rules(level, app_id, group_id, [&](const rule* r) {
            if ((r->target & TARGET_BEFORE_EXECUTION_NEGATIVE) != 0) return false;
            return timed_match(r, call_text, length, function_name);
        });
    }
    return fired != nullptr ? fired : script_recognizer(function_name, call_text, length);
}

void check_chain_measured(tavo_recognizer_result* result, int log_mode, const char* function_name, char* call_text,
                          size_t length, int level, int group_id) {
    if (result == nullptr) return;
    std::memset(result, 0, sizeof *result);
    const rule* r = default_recognizer_measured(function_name, call_text, length, level, tavo_get_app_id(),
                                                static_cast<uint64_t>(static_cast<int64_t>(group_id)));
    if (r != nullptr) report_rule(result, r);
    finish_result(result, log_mode);
}

}  // namespace tavo

extern "C" {

TAVO_API const rule* tavo_default_recognizer_rinit(int level, int app_id, uint64_t group_id,
                                                   const char* script_path) {
    return walk_group_rules(level, app_id, group_id, [&](const rule* r) {
        if ((r->target & TARGET_BEFORE_EXECUTION_NEGATIVE) == 0) return false;
        return timed(r, [&] {
            return tavo_target_before_execution_negative(r, script_path) != 0 &&
                   (r->skip_fp == 1 || !false_positive("", 0, r));
        });
    });
}

TAVO_API void tavo_check_chain(uint64_t /*unused*/, tavo_recognizer_result* result, int log_mode,
                               const char* function_name, char* call_text, size_t call_text_length, int level,
                               int group_id) {
    tavo::check_chain_measured(result, log_mode, function_name, call_text, text_extent(call_text, call_text_length),
                               level, group_id);
}

TAVO_API void tavo_check_chain_rinit(tavo_recognizer_result* result, int log_mode, int level, int group_id,
                                     const char* script_path) {
    // A new request, whether or not the host wants the verdict: the danger
    // marks are read for it and the file system answers of the previous one
    // are forgotten.
    danger_marks_rinit();
    request_paths_rinit();
    reset_script_memos();
    param_memo_forget();
    build_pending_rule_index();
    if (result == nullptr) return;
    std::memset(result, 0, sizeof *result);
    if (pattern_db_check_rinit(result, level, group_id) == 0) {
        const rule* r = tavo_default_recognizer_rinit(level, tavo_get_app_id(),
                                                      static_cast<uint64_t>(static_cast<int64_t>(group_id)),
                                                      script_path);
        if (r != nullptr) report_rule(result, r);
    }
    finish_result(result, log_mode);
}

TAVO_API int tavo_result_action(const tavo_recognizer_result* result, int configured_action) {
    return result != nullptr && result->kind == TAVO_KIND_INTERNAL ? 0 : configured_action;
}

}  // extern "C"
