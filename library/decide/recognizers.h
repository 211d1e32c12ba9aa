// The verdict on a hooked call when the rules come from the rules storage:
// the chain checks, the recognizers over groups and script rules, the rule
// match, group selection, the whitelist test, the false-positive checks and
// the per-thread rce logger flag. The operations are declared in
// tavo_storage.h (section 10).
//
// The recognizers keep no state between calls: they read the attached root
// record (groups, global false-positive set), the current script name with
// its whitelist entry, the call's parameters and the prechecks' state. The
// only writes are the result record, the upper-casing of the call text's
// first byte when a rule marks the call, and the per-rule timing counters.
#pragma once

#include "tavo_storage.h"

namespace tavo {

// The three recognizer texts of a result record.
inline constexpr const char* COMMON_RECOGNIZER = "Common recognizer";
inline constexpr const char* INTERNAL_RECOGNIZER = "Internal recognizer";
inline constexpr const char* LOG_RECOGNIZER = "Log recognizer";

// Rule ids above this make a result internal.
inline constexpr int32_t LAST_COMMON_RULE_ID = 119999;

// The tests of a rule match, in the order they are tried, and how a rule
// that passed them all ends (fired).
enum class match_step : int {
    unusable_detection,  // an expression detection that did not compile
    whitelist,
    detection,
    evaluated_code,    // the rule is for calls of evaluated code, the call is not one
    check_block_excl,  // function name, inclusion or exclude pattern, danger files
    check_block,       // function name, inclusion, danger files
    mail_heuristic,
    script_ext,
    params_ext,
    params,        // check_buf
    file_name,     // file_op_name
    file_content,  // file_op_content
    function_name,
    danger_files,
    target,
    false_positive,
    fired,
};

// A listener to the decision: told, for every rule match, the rule and the
// step that ended it. For tools that explain a verdict; the library sets none.
struct match_observer {
    void (*rule_tried)(void* context, const rule* r, match_step ended_at);
    void* context;
};

// The observer, or null. Unset, a rule match only tests this pointer.
extern const match_observer* rule_match_observer;

// Fills result for a rule of the storage that fired (kind, id, description,
// the common recognizer and the action hint); the pattern-database check
// reports the script rules it falls back to through it too.
void report_rule(tavo_recognizer_result* result, const rule* r);

// The internal and log steps that close every call check.
void finish_result(tavo_recognizer_result* result, int log_mode);

// tavo_check_chain on a text whose length is exact (no NUL before it), as
// the queue buffer's own record is: the text is not measured again.
const rule* default_recognizer_measured(const char* function_name, char* call_text, size_t length, int level,
                                        int app_id, uint64_t group_id);
void check_chain_measured(tavo_recognizer_result* result, int log_mode, const char* function_name, char* call_text,
                          size_t length, int level, int group_id);

}  // namespace tavo
