#include "script_memo.h"
#include "prechecks.h"

#include <pcre.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "current_script.h"
#include "exclude_pattern.h"
#include "global_copy.h"
#include "install_paths.h"
#include "call_params.h"
#include "map.h"
#include "param_memo.h"
#include "request_paths.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "stored_pcre.h"
#include "tavo_storage.h"

namespace tavo {

namespace {

// One parameter of the current call as the registry hands it out.
struct call_param {
    const char* value;
    int length;
};

// Calls visit(param) for each parameter of the current call, in order, until
// it returns true; returns whether one did.
template <typename Visit>
bool any_param(Visit visit) {
    int index = 0;
    int length = 0;
    for (;;) {
        const char* value = tavo_get_params_new(&index, &length);
        if (value == nullptr) return false;
        if (visit(call_param{value, length < 0 ? 0 : length})) return true;
        if (index < 0) return false;
    }
}

// Parameter n of the current call, or a null value.
call_param param_at(int n) {
    int index = n;
    int length = 0;
    const char* value = tavo_get_params_index_new(&index, &length);
    return call_param{value, value != nullptr && length > 0 ? length : 0};
}

bool present_not_empty(const call_param& p) { return p.value != nullptr && p.value[0] != '\0'; }

bool ends_with(const char* text, std::size_t text_len, const char* tail, std::size_t tail_len) {
    return text_len >= tail_len && std::memcmp(text + text_len - tail_len, tail, tail_len) == 0;
}

const char* current_script() { return tavo_cur_script.name[0] != '\0' ? tavo_cur_script.name : nullptr; }

const rev_ordered_set* as_set(const unsigned char* bytes) {
    return reinterpret_cast<const rev_ordered_set*>(bytes);
}

// The exclude files set of the attached root record, or null.
const rev_ordered_set* exclude_files_set() {
    return tavo_global_copy != nullptr ? as_set(tavo_global_copy->exclude_files) : nullptr;
}

// A parameter condition on one parameter: kind 1 a literal prefix, kind 2 an
// expression (no study data).
bool condition_holds(const rule_re* check, const call_param& p) {
    if (check->kind == RULE_RE_TEXT) {
        if (check->text == nullptr || check->len < 0) return false;
        const auto len = static_cast<std::size_t>(check->len);
        return static_cast<std::size_t>(p.length) >= len && std::memcmp(p.value, check->text, len) == 0;
    }
    return check->status > 0 && param_memo_search(check->expr, p.value, p.length);
}

bool has_condition(const rule_re* check) {
    return check != nullptr && (check->kind == RULE_RE_TEXT || check->kind == RULE_RE_REGEX);
}

// The port test of the mail heuristic: the text read as a decimal number the
// way atoi reads it (white space, a sign, digits), without atoi's overflow.
bool smtp_port(const char* text) {
    errno = 0;
    char* end = nullptr;
    const long port = std::strtol(text, &end, 10);
    if (errno == ERANGE) return false;
    for (long smtp : SMTP_PORTS)
        if (port == smtp) return true;
    return false;
}

bool in_block_band(int64_t id) { return id >= BLOCK_BAND_FIRST && id <= BLOCK_BAND_LAST; }

// A danger-file list is looked up with the parameters longer than 4 bytes.
constexpr int32_t DANGER_NAME_MIN_PARAM = 5;

// path resolved against the current script's directory into out; out holds
// the resolved path, or the function returns path itself.
const char* resolve_against_script(const char* path, char* out, bool slash_when_none) {
    char dir[TAVO_PATH_BUFFER];
    current_script_dir(dir, sizeof dir, slash_when_none);
    if (tavo::real_path_for_request(path, dir, out, static_cast<int>(TAVO_PATH_BUFFER)) == 0) return out;
    return path;
}

}  // namespace

void current_script_dir(char* out, std::size_t size, bool slash_when_none) {
    if (size == 0) return;
    const char* name = current_script();
    const char* slash = name != nullptr ? std::strrchr(name, '/') : nullptr;
    if (slash == nullptr) {
        std::strncpy(out, slash_when_none ? "/" : "", size - 1);
        out[size - 1] = '\0';
        return;
    }
    // A script directly under the root lives in "/", not in "".
    std::size_t len = slash == name ? 1 : static_cast<std::size_t>(slash - name);
    if (len >= size) len = size - 1;
    std::memcpy(out, name, len);
    out[len] = '\0';
}

}  // namespace tavo

using namespace tavo;

extern "C" {

TAVO_API int tavo_precheck_script_ext(const rule* r) {
    if (r == nullptr) return 0;
    const int32_t kind = r->script_ext_kind;
    if (kind != RULE_RE_TEXT && kind != RULE_RE_REGEX) return 1;
    const char* name = current_script();
    if (kind == RULE_RE_TEXT) {
        const char* ext = r->script_ext;
        const uint64_t ext_len = r->script_ext_len;
        if (name == nullptr || ext == nullptr || ext_len == 0) return 0;
        return ends_with(name, std::strlen(name), ext, ext_len) ? 1 : 0;
    }
    if (r->script_ext_status <= 0) return 0;
    int known = 0;
    if (tavo::script_memo_get(&r->script_ext_expr, &known)) return known;
    const char* subject = name != nullptr ? name : "";
    const int found = tavo_stored_pcre_search(r->script_ext_expr, subject, pcre_length(std::strlen(subject))) > 0 ? 1 : 0;
    tavo::script_memo_put(&r->script_ext_expr, found);
    return found;
}

TAVO_API int tavo_precheck_params_ext(const rule* r) {
    if (r == nullptr) return 0;
    const char* ext = r->check_ext;
    const uint64_t ext_len = r->check_ext_len;
    if (ext == nullptr || ext_len == 0) return 1;
    return any_param([&](const call_param& p) {
               return ends_with(p.value, static_cast<std::size_t>(p.length), ext, ext_len);
           })
               ? 1
               : 0;
}

TAVO_API int tavo_precheck_params(int target, const rule_re* check) {
    if (!has_condition(check)) return 1;
    if (target > 0) {
        const call_param first = param_at(0);
        return first.value != nullptr && condition_holds(check, first) ? 1 : 0;
    }
    return any_param([&](const call_param& p) { return condition_holds(check, p); }) ? 1 : 0;
}

TAVO_API int tavo_precheck_param_fop(const rule_re* check, int index) {
    if (!has_condition(check)) return 1;
    if (index < 0 || tavo_get_params_new_numb() <= index) return 0;
    const call_param p = param_at(index);
    return p.value != nullptr && condition_holds(check, p) ? 1 : 0;
}

TAVO_API int tavo_precheck_function_name(const rule* r, const char* function_name) {
    if (r == nullptr) return 0;
    if (r->has_functions == 0) return 1;
    const auto* functions = static_cast<const map*>(r->functions);
    if (function_name == nullptr || functions == nullptr) return 0;
    return map_get_(&functions->base, function_name) != nullptr ? 1 : 0;
}

TAVO_API int tavo_precheck_susp_file_list(const rule* r) {
    if (r == nullptr) return 0;
    if (r->has_danger_files == 0) return 1;
    const rev_ordered_set* set = as_set(r->danger_files);
    const param_registry& registry = tavo_param_registry;
    if (set == nullptr || registry.in_use <= 0) return 0;
    // tavo_fast_bad_syscall_detection_by_map_reverse's test, each
    // parameter's answer kept for the request.
    for (int32_t i = 0; i < registry.in_use && i < PARAM_SLOT_COUNT; ++i) {
        const char* value = registry.values[i];
        const int32_t length = registry.lengths[i];
        if (length < DANGER_NAME_MIN_PARAM) continue;
        if (param_memo_answer(set, value, length, [&] {
                return tavo_rev_ordered_find_partial(set, value, static_cast<uint32_t>(length)) >= 0;
            }))
            return 1;
    }
    return 0;
}

TAVO_API int tavo_precheck_params_for_inclusion(void) {
    const char* dir = tavo_malware_dir.path;
    const char* script = current_script();
    if (dir == nullptr || script == nullptr || tavo_get_params_new_numb() < 1) return 0;
    const int handle = tavo_malware_dir.fd;
    return any_param([&](const call_param& p) {
               return p.length > 0 && tavo_check_if_file_marked_as_danger(p.value, script, handle) != 0;
           })
               ? 1
               : 0;
}

TAVO_API int tavo_precheck_params_for_inclusion_rinit(const char* path) {
    if (tavo_malware_dir.path == nullptr || path == nullptr) return 0;
    if (std::strstr(path, "index.php") != nullptr) return 0;
    return tavo_check_if_file_marked_as_danger(path, path, tavo_malware_dir.fd) != 0 ? 1 : 0;
}

TAVO_API int tavo_check_exclude_list(void) {
    if (tavo_exclude_pattern.enabled == 0 || tavo_exclude_pattern.pattern == nullptr ||
        tavo_get_params_new_numb() <= 0)
        return 0;
    const compiled_expr pattern_expr = {tavo_exclude_pattern.pattern, tavo_exclude_pattern.size, nullptr, 0};
    char dir[TAVO_PATH_BUFFER];
    current_script_dir(dir, sizeof dir, true);
    return any_param([&](const call_param& p) {
               if (p.length <= 0) return false;
               char resolved[TAVO_PATH_BUFFER];
               const char* subject = p.value;
               if (tavo::real_path_for_request(p.value, dir, resolved, static_cast<int>(sizeof resolved)) == 0)
                   subject = resolved;
               return tavo_stored_pcre_search(pattern_expr, subject, pcre_length(std::strlen(subject))) > 0;
           })
               ? 1
               : 0;
}

TAVO_API int tavo_check_mail_heuristic(const char* function_name) {
    if (function_name == nullptr) return 0;
    if (std::strcmp(function_name, "mail") == 0) return 1;
    const int count = tavo_get_params_new_numb();
    if (std::strcmp(function_name, "fsockopen") == 0 || std::strcmp(function_name, "pfsockopen") == 0) {
        if (count < 2) return 0;
        const call_param port = param_at(1);
        return present_not_empty(port) && smtp_port(port.value) ? 1 : 0;
    }
    if (std::strcmp(function_name, "stream_socket_client") == 0) {
        if (count < 1) return 0;
        const call_param address = param_at(0);
        if (!present_not_empty(address)) return 0;
        char copy[256] = {};
        std::strncpy(copy, address.value, sizeof copy - 1);
        const char* colon = std::strchr(copy, ':');
        return colon != nullptr && smtp_port(colon + 1) ? 1 : 0;
    }
    if (std::strcmp(function_name, "socket_connect") == 0) {
        if (count < 3) return 0;
        const call_param port = param_at(2);
        return present_not_empty(port) && smtp_port(port.value) ? 1 : 0;
    }
    return 0;
}

TAVO_API int tavo_target_detection_by_map_reverse(const char* path, const rev_ordered_set* set) {
    if (path == nullptr || set == nullptr) return 0;
    char buffer[TAVO_PATH_BUFFER];
    const char* resolved = resolve_against_script(path, buffer, true);
    const std::size_t len = std::strlen(resolved);
    if (len > UINT32_MAX) return 0;
    if (tavo_rev_ordered_find_partial(set, resolved, static_cast<uint32_t>(len)) >= 0) return 1;
    const char* slash = std::strrchr(resolved, '/');
    if (slash == nullptr) return 0;
    return tavo_rev_ordered_find_partial(set, resolved, static_cast<uint32_t>(slash - resolved)) >= 0 ? 1 : 0;
}

TAVO_API int tavo_target_fpa_postivie_detection_by_map_reverse(void) {
    const rev_ordered_set* set = exclude_files_set();
    if (set == nullptr || tavo_get_params_new_numb() <= 0) return 0;
    return any_param([&](const call_param& p) {
               return p.length > 4 && tavo_target_detection_by_map_reverse(p.value, set) != 0;
           })
               ? 1
               : 0;
}

TAVO_API int tavo_target_fpa_positive(const rule* r, const char* path) {
    return tavo_precheck_script_ext(r) != 0 && tavo_target_detection_by_map_reverse(path, exclude_files_set()) == 0
               ? 1
               : 0;
}

TAVO_API int tavo_target_before_execution_negative(const rule* r, const char* path) {
    return tavo_target_fpa_positive(r, path);
}

TAVO_API int tavo_target_wp_core_check_fopen(const char* function_name) {
    if (function_name == nullptr || std::strncmp(function_name, "fopen", 5) != 0) return 0;
    if (tavo_get_params_new_numb() < 2) return 0;
    const call_param mode = param_at(1);
    if (mode.value == nullptr) return 0;
    if (mode.length == 1) return mode.value[0] == 'r' ? 1 : 0;
    if (mode.length == 2) return mode.value[0] == 'r' && mode.value[1] == 'b' ? 1 : 0;
    return 0;
}

TAVO_API int tavo_target_wp_core_protect(const rule* r, const char* function_name) {
    if (r == nullptr) return 0;
    const int32_t target = r->target;
    if (target <= 0) return 1;
    if ((target & TARGET_FPA_NEGATIVE) != 0) return tavo_target_fpa_postivie_detection_by_map_reverse() == 0 ? 1 : 0;
    if ((target & TARGET_FPA_NOTBLOCK_POSITIVE_SCRIPT_NEGATIVE) != 0) {
        if (tavo_target_wp_core_check_fopen(function_name) != 0) return 0;
        if (tavo_target_fpa_postivie_detection_by_map_reverse() == 0) return 1;
        const char* script = current_script();
        if (script == nullptr) return 0;
        return tavo_target_detection_by_map_reverse(script, exclude_files_set()) == 0 ? 1 : 0;
    }
    if ((target & TARGET_FPA_NEGATIVE_ONLY) != 0) {
        if (tavo_target_wp_core_check_fopen(function_name) != 0) return 0;
        return tavo_target_fpa_postivie_detection_by_map_reverse() == 0 ? 1 : 0;
    }
    return 0;
}

TAVO_API int tavo_check_null_file_size(const char* path) {
    if (path == nullptr || path[0] == '\0') return 1;
    char buffer[TAVO_PATH_BUFFER];
    const char* resolved = resolve_against_script(path, buffer, false);
    struct stat st;
    if (stat(resolved, &st) != 0) return 1;
    return st.st_size == 0 ? 1 : 0;
}

TAVO_API int tavo_check_open_read(const char* function_name, char /*unused*/, int action, int rule_id) {
    if (action != RULE_ACTION_NO_ACTION || !in_block_band(rule_id) || function_name == nullptr) return 0;
    if (std::strcmp(function_name, "file_get_contents") == 0) return 1;
    if (std::strcmp(function_name, "fopen") != 0) return 0;
    if (tavo_get_params_new_numb() < 2) return 0;
    const call_param mode = param_at(1);
    if (mode.value == nullptr || (mode.length != 1 && mode.length != 2)) return 0;
    const bool read = (mode.value[0] | 0x20) == 'r';
    return read && (mode.length == 1 || mode.value[1] != '+') ? 1 : 0;
}

}  // extern "C"

namespace tavo {

namespace {

bool param_may_satisfy(const condition_filter& f, const call_param& p) {
    if (!f.active) return true;
    const auto length = static_cast<std::size_t>(p.length);
    if (!f.facts.text_holds_required(p.value, length)) return false;
    if (!f.anchored) return true;
    return length == 0 ? f.facts.may_match_empty_text : f.facts.may_start_with(static_cast<unsigned char>(p.value[0]));
}

}  // namespace

condition_filter condition_filter_of(const rule_re& condition) {
    condition_filter f;
    const unsigned char* compiled = condition.expr.compiled;  // packed fields: read, not bound
    const char* text = condition.text;
    if (condition.kind != RULE_RE_REGEX || condition.status <= 0 || compiled == nullptr) return f;
    unsigned long options = 0;
    if (pcre_fullinfo(reinterpret_cast<const pcre*>(compiled), nullptr, PCRE_INFO_OPTIONS, &options) != 0) return f;
    if (!expression_facts_of(compiled, text, &f.facts)) return f;
    f.anchored = (options & PCRE_ANCHORED) != 0;
    f.active = true;
    return f;
}

bool param_conditions_may_hold(const rule* r, const param_condition_filters& filters) {
    if (filters.check_buf.active) {
        if (r->target > 0) {
            const call_param first = param_at(0);
            if (first.value == nullptr || !param_may_satisfy(filters.check_buf, first)) return false;
        } else if (!any_param([&](const call_param& p) {
                       // The condition itself, on the parameters it may hold
                       // on only: the rule match tries it on every one.
                       return param_may_satisfy(filters.check_buf, p) && condition_holds(&r->check_buf, p);
                   })) {
            return false;
        }
    }
    const struct {
        const condition_filter& filter;
        int index;
    } fops[] = {{filters.file_name, 0}, {filters.file_content, 1}};
    for (const auto& fop : fops) {
        if (!fop.filter.active) continue;
        if (tavo_get_params_new_numb() <= fop.index) return false;
        const call_param p = param_at(fop.index);
        if (p.value == nullptr || !param_may_satisfy(fop.filter, p)) return false;
    }
    // The rule match tries the file name before the content; where the
    // content is the shorter text (an open mode beside a path), its test is
    // the cheaper one to fail on, and the order of the two changes nothing.
    // The name's own test follows: its answer is kept for the request, so
    // the rule match that tries it again finds it, and a path that a rule
    // cannot hold on (most paths for most file rules) costs no rule match.
    if (filters.file_name.active) {
        const call_param name = param_at(0);
        if (filters.file_content.active) {
            const call_param content = param_at(1);
            if (content.length < name.length && !condition_holds(&r->file_op_content, content)) return false;
        }
        if (!condition_holds(&r->file_op_name, name)) return false;
    }
    return true;
}

}  // namespace tavo
