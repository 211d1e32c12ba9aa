/* tavo_call.c: the per-request and per-call sequence.
 *
 * Request start: the queue buffer is emptied; the request-start check runs on
 * the main script's path just before it compiles, and a verdict that blocks
 * keeps it from running.
 *
 * Every hooked call (a wrapped internal function, an eval, an include or
 * require): the current script is handed to the library when it changed, the
 * arguments go into the parameter registry, then one step of the library
 * puts the function's letter into the queue buffer, lets the fast list
 * checks of the function's mask mark the call and gives the verdict of the
 * chain check (or the pattern database), and the verdict is acted on:
 * logged (PHP's error log), blocked (an Error naming the rule, the call does
 * not run) or the request is killed. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"
#include "zend_exceptions.h"
#include "zend_compile.h"
#include "zend_strtod.h"
#include "zend_virtual_cwd.h"
#include "SAPI.h"

#include "php_tavo.h"

static zend_op_array* (*original_compile_file)(zend_file_handle* file_handle, int type);
static zend_op_array* (*original_compile_string)(zend_string* source, const char* filename,
                                                 zend_compile_position position);

/* ---- current script ---- */

/* Two buffers the library gets the script name from, used in turn: a new
 * script always comes with a new pointer, the same script keeps its pointer,
 * which is what the library's per-script memo keys on. */
static char script_names[2][TAVO_HOST_SCRIPT_MAX];
static int script_name_slot;

/* Hands the script name to the library when it is not the one it has. */
static void hand_script_name(zend_string* name) {
    if (name == TAVO_G(current_script)) {
        return; /* held since the last change, so the same string */
    }
    if (name != NULL && TAVO_G(current_script) != NULL && zend_string_equals(name, TAVO_G(current_script))) {
        zend_string_release(TAVO_G(current_script));
        TAVO_G(current_script) = zend_string_copy(name);
        return;
    }
    if (TAVO_G(current_script) != NULL) {
        zend_string_release(TAVO_G(current_script));
        TAVO_G(current_script) = NULL;
    }
    if (name == NULL) {
        tavo_set_cur_php_fname(NULL, NULL, 0);
        return;
    }
    TAVO_G(current_script) = zend_string_copy(name);
    if (ZSTR_LEN(name) >= TAVO_HOST_SCRIPT_MAX) {
        tavo_set_cur_php_fname(NULL, NULL, 0); /* no name that long is a script the rules can name */
        return;
    }
    script_name_slot ^= 1;
    char* buffer = script_names[script_name_slot];
    memcpy(buffer, ZSTR_VAL(name), ZSTR_LEN(name) + 1);
    tavo_set_cur_php_fname(buffer, NULL, 0);
}

/* The script a call is judged under: the file of the innermost PHP code
 * running, or with none (a callback PHP runs at request end: a shutdown
 * function, an output handler, an exception handler; an auto_prepend_file
 * as it compiles) the script that registered the callback, else the
 * request's main script, never no script at all. */
static zend_string* judged_script; /* while code about to run is judged: its file name */

static zend_string* responsible_script(void) {
    if (judged_script != NULL) {
        return judged_script;
    }
    zend_string* name = zend_get_executed_filename_ex();
    if (name == NULL) {
        name = tavo_callback_script();
    }
    return name != NULL ? name : TAVO_G(main_script);
}

/* Holds name as the request's main script. */
static void hold_main_script(zend_string* name) {
    if (TAVO_G(main_script) != NULL) {
        zend_string_release(TAVO_G(main_script));
    }
    TAVO_G(main_script) = name != NULL ? zend_string_copy(name) : NULL;
}

/* ---- the verdict ---- */

/* The script a message names. */
static const char* script_for_message(void) {
    const char* name = tavo_get_cur_php_fname();
    return name != NULL && name[0] != 0 ? name : "-";
}

static const char* text_or(const char* text, const char* fallback) {
    return text != NULL ? text : fallback;
}

/* Acts on a verdict for the call of what (a function name, or "request
 * start") in script: logs it, and blocks or kills as the rule and
 * tavo.action say. */
static enum tavo_outcome act(const struct tavo_recognizer_result* result, const char* what, const char* script) {
    if (!result->detected) {
        return TAVO_RUN;
    }
    if (result->kind == TAVO_KIND_LOG) {
        tavo_report_verdict(result, what, script, TAVO_RUN);
        return TAVO_RUN;
    }
    /* The effective action is log for an internal result and for tavo.action
     * = log; a hit blocks only when its rule asks for it (hint 1: the BLOCK
     * action or the block band) and is killed when its rule asks for its
     * exclusive check (hint 2) or tavo.action is kill. */
    int effective = tavo_result_action(result, (int)TAVO_G(action));
    enum tavo_outcome outcome = TAVO_RUN;
    if (effective != TAVO_HOST_ACTION_LOG && result->action_hint != 0) {
        outcome = result->action_hint == 2 || effective == TAVO_HOST_ACTION_KILL ? TAVO_KILLED : TAVO_BLOCKED;
    }
    tavo_report_verdict(result, what, script, outcome);
    if (outcome == TAVO_BLOCKED) {
        zend_throw_error(NULL, "tavo: %s blocked by rule %d (%s)", what, result->rule_id,
                         text_or(result->description, "no description"));
    } else if (outcome == TAVO_KILLED) {
        EG(exit_status) = 255;
        if (EG(current_execute_data) == NULL) {
            zend_bailout(); /* before the main script runs: there is nothing to unwind */
        }
        zend_throw_unwind_exit();
    }
    return outcome;
}

static enum tavo_outcome judged_call(const char* function, const char* called, const struct tavo_function_rules* rules,
                                     zend_execute_data* call, const char* arg, size_t arg_length);

/* The per-call sequence for the call of function (the name the rules know it
 * by, with what they say of it; called is the name it was called by) whose
 * arguments are the call frame's (call not null) or the one text arg.
 * TAVO_RUN lets the call run; otherwise an Error or the request's end is
 * already under way. */
static enum tavo_outcome judge_call(const char* function, const char* called, const struct tavo_function_rules* rules,
                                    zend_execute_data* call, const char* arg, size_t arg_length) {
    /* First what may run PHP code (and so hooked calls of its own): the
     * conversions of the arguments. */
    struct tavo_call_texts texts;
    bool arguments = rules->arguments && call != NULL;
    if (arguments && !tavo_prepare_arguments(call, function, &texts)) {
        tavo_release_call_texts(call, &texts);
        return TAVO_BLOCKED; /* a conversion threw: the call does not run */
    }

    hand_script_name(responsible_script());

    zend_string* reading = NULL; /* a command as sh reads it, when recorded */
    tavo_free_func_params_new();
    if (!rules->arguments) {
        /* the registry stays empty */
    } else if (call != NULL) {
        const struct tavo_hook* hook =
            call->func->type == ZEND_INTERNAL_FUNCTION ? call->func->internal_function.reserved[tavo_reserved_slot] : NULL;
        bool extras = hook != NULL && hook->extra_arguments;
        if (extras) {
            tavo_hook_object_argument(call); /* a method's object, before its arguments */
        }
        tavo_record_arguments(call, &texts);
        if (extras) {
            tavo_hook_command_argument(call, &reading); /* a command as sh reads it, after them */
        }
    } else if (arg != NULL) {
        size_t length = arg_length;
        const char* path = rules == &tavo_host.eval_rules ? arg : tavo_unwrapped_path(arg, arg_length, &length);
        tavo_add_func_param_whole(path, length);
        if (path != arg) {
            tavo_add_func_param_whole(arg, arg_length); /* the wrapper too, for the rules on any argument */
        }
    }
    /* An include: strict mode may refuse it, a mark adds its writer. */
    enum tavo_outcome outcome;
    if (rules >= tavo_host.include_rules && rules < tavo_host.include_rules + 4 &&
        tavo_provenance_include(arg, arg_length)) {
        tavo_queue_buffer_add(rules->info[0]); /* refused, but called all the same */
        outcome = TAVO_BLOCKED;
    } else {
        outcome = judged_call(function, called, rules, call, arg, arg_length);
    }
    if (arguments) {
        tavo_release_call_texts(call, &texts);
    }
    tavo_free_func_params_new(); /* it may read texts just released */
    if (reading != NULL) {
        zend_string_efree(reading);
    }
    return outcome;
}

/* The verdict on a call whose script and arguments are handed: its letter,
 * the fast list checks of the rules storage and the check of the attached
 * form, in one step of the library. */
static enum tavo_outcome judged_call(const char* function, const char* called, const struct tavo_function_rules* rules,
                                     zend_execute_data* call, const char* arg, size_t arg_length) {
    struct tavo_recognizer_result result;
    tavo_judge_hooked_call(&result, rules->info[0], function, rules->list_mask, rules->descriptor, TAVO_G(log_mode),
                           (int)TAVO_G(level), (int)TAVO_G(group_id));
    if (!result.detected) {
        return TAVO_RUN; /* the common case: nothing to name, log or act on */
    }
    char what[128];
    snprintf(what, sizeof what, "%s()", called);
    tavo_event_arguments(call, arg, arg_length);
    enum tavo_outcome outcome = act(&result, what, script_for_message());
    tavo_event_arguments(NULL, NULL, 0);
    return outcome;
}

ZEND_NAMED_FUNCTION(tavo_call_wrapper) {
    zend_function* f = execute_data->func;
    const struct tavo_hook* hook = f->internal_function.reserved[tavo_reserved_slot];
    if (hook->rules.info[0] == 0) { /* the rules reloaded since do not hook it */
        hook->original(execute_data, return_value);
        return;
    }
    /* a method is called by the name that says its class */
    const char* called = f->common.scope != NULL ? ZSTR_VAL(hook->name) : ZSTR_VAL(f->common.function_name);
    if (judge_call(ZSTR_VAL(hook->name), called, &hook->rules, execute_data, NULL, 0) == TAVO_RUN) {
        hook->original(execute_data, return_value);
        if (hook->writes_files) {
            tavo_provenance_after_call(ZSTR_VAL(hook->name), execute_data, return_value);
        }
    }
}

/* ---- compile hooks ---- */

/* Without rules and with tavo.fail_closed, no PHP code compiles. */
static bool refused_without_rules(void) {
    if (tavo_host.attached || !TAVO_G(fail_closed)) {
        return false;
    }
    zend_throw_error(NULL, "tavo: no rules attached and tavo.fail_closed is on: PHP code is not run");
    return true;
}

/* The file a file handle names, as the engine resolves it (a new
 * reference), or null: rules see one path however the script named it. */
static zend_string* resolved_path(zend_file_handle* file_handle) {
    if (file_handle->opened_path != NULL) {
        return zend_string_copy(file_handle->opened_path);
    }
    if (file_handle->filename == NULL) {
        return NULL;
    }
    zend_string* path = zend_resolve_path(file_handle->filename);
    return path != NULL ? path : zend_string_copy(file_handle->filename);
}

/* The resolution of an absolute file name that PHP's realpath cache holds,
 * copied into buffer (MAXPATHLEN bytes): what zend_resolve_path would give
 * for it, since for a name that starts with a slash it asks the same cache
 * with the name as it is (a name that is not in its final form, with "//",
 * "." or "..", is no key of the cache), and what the engine's own open of
 * the file is about to find there. False when the cache does not hold it;
 * the caller resolves it then. */
static bool resolved_by_cache(const zend_string* name, char* buffer, size_t* length) {
    if (name == NULL || ZSTR_LEN(name) == 0 || ZSTR_VAL(name)[0] != '/' || ZSTR_LEN(name) >= MAXPATHLEN - 1) {
        return false;
    }
    const realpath_cache_bucket* bucket = realpath_cache_lookup(ZSTR_VAL(name), ZSTR_LEN(name), time(NULL));
    if (bucket == NULL || bucket->realpath_len >= MAXPATHLEN) {
        return false;
    }
    memcpy(buffer, bucket->realpath, bucket->realpath_len);
    buffer[bucket->realpath_len] = 0;
    *length = bucket->realpath_len;
    return true;
}

/* The request-start check, on the main script's path just before it
 * compiles: a verdict that blocks keeps the script from running. */
static bool refused_at_start(zend_file_handle* file_handle) {
    if (refused_without_rules()) {
        return true;
    }
    zend_string* path = tavo_host.attached ? resolved_path(file_handle) : NULL;
    if (path == NULL) {
        return false;
    }
    hand_script_name(path); /* the script the check is about */
    hold_main_script(path);
    tavo_reset_logger_rce();
    struct tavo_recognizer_result result;
    tavo_check_chain_rinit(&result, TAVO_G(log_mode), (int)TAVO_G(level), (int)TAVO_G(group_id), ZSTR_VAL(path));
    bool refused = act(&result, "request start", ZSTR_VAL(path)) != TAVO_RUN;
    /* A script PHP wrote, run as a request's script, is judged as its include. */
    if (!refused && tavo_provenance_judge_run(ZSTR_VAL(path))) {
        refused = tavo_host.include_rules[0].info[0] != 0
                      ? judge_call("include", "include", &tavo_host.include_rules[0], NULL, ZSTR_VAL(path),
                                   ZSTR_LEN(path)) != TAVO_RUN
                      : tavo_provenance_include(ZSTR_VAL(path), ZSTR_LEN(path));
    }
    zend_string_release(path);
    return refused;
}

/* The construct an include compiles for: the engine compiles include_once
 * and require_once with the type of include and require, so the including
 * opcode says which one it was. */
static int include_index(int type) {
    zend_execute_data* ex = EG(current_execute_data);
    if (ex != NULL && ex->func != NULL && ZEND_USER_CODE(ex->func->type) && ex->opline != NULL &&
        ex->opline->opcode == ZEND_INCLUDE_OR_EVAL) {
        type = (int)ex->opline->extended_value;
    }
    switch (type) {
    case ZEND_INCLUDE: return 0;
    case ZEND_INCLUDE_ONCE: return 1;
    case ZEND_REQUIRE: return 2;
    case ZEND_REQUIRE_ONCE: return 3;
    default: return -1;
    }
}

/* Whether the file is the main script of the request, compiled for the
 * first time in it: compiled with no PHP code running (so neither an
 * include nor an auto_prepend_file, which the engine compiles before the
 * main script) and named as the SAPI names the request's script, or marked
 * as the primary script by the SAPI that sets the mark (php-cli does;
 * php-fpm does not). */
static bool is_main_script(const zend_file_handle* file_handle) {
    if (TAVO_G(start_checked) || EG(current_execute_data) != NULL) {
        return false;
    }
    if (file_handle->primary_script) {
        return true;
    }
    const char* main_script = SG(request_info).path_translated;
    return main_script != NULL && file_handle->filename != NULL &&
           strcmp(ZSTR_VAL(file_handle->filename), main_script) == 0;
}

static zend_op_array* tavo_compile_file(zend_file_handle* file_handle, int type) {
    if (is_main_script(file_handle)) {
        TAVO_G(start_checked) = true;
        return refused_at_start(file_handle) ? NULL : original_compile_file(file_handle, type);
    }
    if (refused_without_rules()) {
        return NULL;
    }
    if (EG(current_execute_data) == NULL && tavo_provenance_strict_refuses(file_handle)) {
        return NULL;
    }
    /* With no PHP code running, a file that is not the main script is an
     * auto_prepend_file or auto_append_file, which PHP requires. */
    int i = include_index(type);
    if (tavo_host.attached && i >= 0 && tavo_host.include_rules[i].info[0] != 0) {
        char cached[MAXPATHLEN];
        size_t length = 0;
        zend_string* path = NULL;
        const char* text = NULL;
        if (file_handle->opened_path == NULL && resolved_by_cache(file_handle->filename, cached, &length)) {
            text = cached;
        } else if ((path = resolved_path(file_handle)) != NULL) {
            text = ZSTR_VAL(path);
            length = ZSTR_LEN(path);
        }
        enum tavo_outcome outcome =
            judge_call(tavo_include_names[i], tavo_include_names[i], &tavo_host.include_rules[i], NULL, text, length);
        if (path != NULL) {
            zend_string_release(path);
        }
        if (outcome != TAVO_RUN) {
            return NULL;
        }
    } else if (tavo_host.attached && i >= 0 && tavo_provenance_strict_refuses(file_handle)) {
        return NULL; /* strict mode holds where the rules do not judge includes */
    }
    return original_compile_file(file_handle, type);
}

/* ---- what evaluated code calls ---- */

/* The hooked functions that evaluated code calls by constant name, each
 * once, as the compiler resolved them. */
struct named_calls {
    const struct tavo_hook* hooks[64];
    uint32_t count;
};

/* The hook of the function called by name (lower case), or null. */
static const struct tavo_hook* hook_of(const zend_string* name) {
    const zend_function* f = zend_hash_find_ptr(CG(function_table), name);
    if (f == NULL || f->type != ZEND_INTERNAL_FUNCTION || f->internal_function.handler != tavo_call_wrapper) {
        return NULL;
    }
    return f->internal_function.reserved[tavo_reserved_slot];
}

static void add_named_call(struct named_calls* calls, const zval* name) {
    if (Z_TYPE_P(name) != IS_STRING) {
        return;
    }
    const struct tavo_hook* hook = hook_of(Z_STR_P(name));
    if (hook == NULL || hook->rules.info[0] == 0) {
        return;
    }
    for (uint32_t i = 0; i < calls->count; i++) {
        if (calls->hooks[i] == hook) {
            return;
        }
    }
    if (calls->count < sizeof calls->hooks / sizeof calls->hooks[0]) {
        calls->hooks[calls->count++] = hook;
    }
}

/* Collects the calls by constant name of op_array and of the functions and
 * closures it declares: the name as the compiler stored it, lower case, a
 * namespaced name falling back to the global function as PHP does. */
static void collect_named_calls(const zend_op_array* op_array, struct named_calls* calls, int depth) {
    for (uint32_t i = 0; i < op_array->last; i++) {
        const zend_op* opline = &op_array->opcodes[i];
        switch (opline->opcode) {
        case ZEND_INIT_FCALL:
            add_named_call(calls, RT_CONSTANT(opline, opline->op2));
            break;
        case ZEND_INIT_FCALL_BY_NAME:
            add_named_call(calls, RT_CONSTANT(opline, opline->op2) + 1);
            break;
        case ZEND_INIT_NS_FCALL_BY_NAME: {
            const zval* qualified = RT_CONSTANT(opline, opline->op2) + 1;
            if (Z_TYPE_P(qualified) == IS_STRING && zend_hash_exists(CG(function_table), Z_STR_P(qualified))) {
                add_named_call(calls, qualified);
            } else {
                add_named_call(calls, RT_CONSTANT(opline, opline->op2) + 2);
            }
            break;
        }
        case ZEND_INIT_USER_CALL: /* call_user_func('name', ...) */
            if (opline->op2_type == IS_CONST) {
                const zval* callable = RT_CONSTANT(opline, opline->op2);
                if (Z_TYPE_P(callable) == IS_STRING) {
                    zend_string* lower = zend_string_tolower(Z_STR_P(callable));
                    zval name;
                    ZVAL_STR(&name, lower);
                    add_named_call(calls, &name);
                    zend_string_release(lower);
                }
            }
            break;
        default:
            break;
        }
    }
    if (depth < 8) {
        for (uint32_t i = 0; i < op_array->num_dynamic_func_defs; i++) {
            collect_named_calls(op_array->dynamic_func_defs[i], calls, depth + 1);
        }
    }
}

/* Before evaluated code runs: each hooked function it calls by name is
 * judged as a call of that function made by the evaluated code (its letter
 * in the queue, no arguments), so that a rule on what evaluated code does
 * stops it before any of it runs. TAVO_RUN lets it run. */
static enum tavo_outcome judge_named_calls(const zend_op_array* op_array) {
    struct named_calls calls; /* hooks[] is read below count only: not zeroed for every eval */
    calls.count = 0;
    collect_named_calls(op_array, &calls, 0);
    enum tavo_outcome outcome = TAVO_RUN;
    judged_script = op_array->filename; /* "file(N) : eval()'d code" */
    for (uint32_t i = 0; i < calls.count && outcome == TAVO_RUN; i++) {
        const struct tavo_hook* hook = calls.hooks[i];
        outcome = judge_call(ZSTR_VAL(hook->name), ZSTR_VAL(hook->name), &hook->rules, NULL, NULL, 0);
    }
    judged_script = NULL;
    return outcome;
}

static zend_op_array* tavo_compile_string(zend_string* source, const char* filename, zend_compile_position position) {
    if (refused_without_rules()) {
        return NULL;
    }
    if (EG(current_execute_data) == NULL) {
        /* Top-level code without a file, such as php -r: no eval. */
        return original_compile_string(source, filename, position);
    }
    if (tavo_host.attached && tavo_host.eval_rules.info[0] != 0 &&
        judge_call("eval", "eval", &tavo_host.eval_rules, NULL, ZSTR_VAL(source), ZSTR_LEN(source)) != TAVO_RUN) {
        return NULL;
    }
    zend_op_array* op_array = original_compile_string(source, filename, position);
    if (op_array != NULL && tavo_host.attached && op_array->filename != NULL &&
        judge_named_calls(op_array) != TAVO_RUN) {
        destroy_op_array(op_array);
        efree_size(op_array, sizeof(zend_op_array));
        return NULL;
    }
    return op_array;
}

void tavo_compile_hooks_install(void) {
    if (original_compile_file != NULL) {
        return;
    }
    original_compile_file = zend_compile_file;
    zend_compile_file = tavo_compile_file;
    original_compile_string = zend_compile_string;
    zend_compile_string = tavo_compile_string;
}

void tavo_compile_hooks_remove(void) {
    if (original_compile_file != NULL) {
        zend_compile_file = original_compile_file;
        zend_compile_string = original_compile_string;
        original_compile_file = NULL;
        original_compile_string = NULL;
    }
}

/* ---- request ---- */

void tavo_request_start(void) {
    /* The compile hooks go in at the first request of the process, once
     * every extension has started: they wrap OPcache's (which goes in after
     * the extensions start), so that a script or include that OPcache serves
     * from its cache is judged like one it compiles. */
    tavo_compile_hooks_install();
    TAVO_G(current_script) = NULL;
    TAVO_G(start_checked) = false;
    TAVO_G(main_script) = NULL;
    TAVO_G(callback_scripts) = NULL;
    if (!tavo_host.attached) {
        return;
    }
    /* Until the start check resolves it: the script as the SAPI names it. */
    const char* main_script = SG(request_info).path_translated;
    if (main_script != NULL && main_script[0] != 0) {
        TAVO_G(main_script) = zend_string_init(main_script, strlen(main_script), 0);
    }
    tavo_set_cur_php_fname(NULL, NULL, 0);
    tavo_queue_buffer_init((uint64_t)TAVO_G(queue_window));
}

void tavo_request_end(void) {
    hold_main_script(NULL);
    tavo_callbacks_request_end();
    if (TAVO_G(current_script) != NULL) {
        zend_string_release(TAVO_G(current_script));
        TAVO_G(current_script) = NULL;
    }
    if (tavo_host.attached) {
        tavo_set_cur_php_fname(NULL, NULL, 0);
    }
}
