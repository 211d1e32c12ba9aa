// Rule prechecks and targets: the single tests a rule must pass, after its
// detection matched, before it may fire. The operations are declared in
// tavo_storage.h (section 10); this header holds what the recognizers share
// with them.
//
// Each test reads, at the moment it runs: the call's parameters (the
// registry, visited from the first with their recorded lengths), the current
// script name, the exclude files set of the attached root record, the exclude
// pattern with its option, and the malware directory. None allocates; path
// buffers are on the stack.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

#include "expression_facts.h"

struct rule;
struct rule_re;

namespace tavo {

// Rule ids of the block band, inclusive.
inline constexpr int64_t BLOCK_BAND_FIRST = 80000;
inline constexpr int64_t BLOCK_BAND_LAST = 119999;

// The SMTP ports of the mail heuristic.
inline constexpr long SMTP_PORTS[] = {25, 587, 465};

// A text length as PCRE takes it; -1 (no match) for a text too long for it.
inline int pcre_length(std::size_t length) { return length <= INT_MAX ? static_cast<int>(length) : -1; }

// Writes the directory of the current script name into out (size bytes):
// the name cut before its last '/', "/" for a name directly under the root.
// A name without '/' (or no name) gives "/" when slash_when_none, else "".
void current_script_dir(char* out, std::size_t size, bool slash_when_none);

// What PCRE's analysis says a parameter condition needs of the parameter it
// is searched in: the byte it requires, and, for an expression PCRE finds
// anchored (a search then tries the parameter's start only), the bytes a
// match starts with and whether an empty parameter may match.
struct condition_filter {
    bool active = false;  // false: no expression, or nothing known
    bool anchored = false;
    expression_facts facts;
};

// The filters of a rule's parameter conditions (check_buf, file_op_name,
// file_op_content).
struct param_condition_filters {
    condition_filter check_buf, file_name, file_content;
};

// The filter of one condition; inactive unless it is a usable expression.
condition_filter condition_filter_of(const rule_re& condition);

// False only when the rule's parameter conditions cannot all hold on the
// current call's parameters, as tavo_precheck_params and
// tavo_precheck_param_fop would find; reads the registry, and runs no
// expression but two: a parameter condition of every parameter on the
// parameters it may hold on (the rule match runs it on all of them), and a
// file-content condition on a content shorter than the file name (the rule
// match runs it after the name's).
bool param_conditions_may_hold(const rule* r, const param_condition_filters& filters);

}  // namespace tavo
