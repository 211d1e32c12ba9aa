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

}  // namespace tavo
