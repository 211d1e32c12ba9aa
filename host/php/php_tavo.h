/* php_tavo.h: the tavo extension, a PHP host of the tavo-storage runtime.
 *
 * The extension attaches the installation's rules once per process, wraps
 * the internal functions the rules name, watches eval and include/require
 * through the engine's compile hooks, and asks the library for a verdict on
 * every hooked call: log it, block it (an Error is thrown and the call does
 * not run) or kill the request. */
#ifndef PHP_TAVO_H
#define PHP_TAVO_H

#include "php.h"
#include "tavo_storage.h"

/* The runtime library keeps the rules and the current request's state (call
 * queue, parameters, script) per process, and so does this extension outside
 * its module globals: a process serves one request at a time. config.m4
 * refuses a thread-safe PHP; so does any other build. */
#ifdef ZTS
#error "tavo needs a PHP built without thread safety (NTS): the state of a request is kept per process"
#endif

extern zend_module_entry tavo_module_entry;
#define phpext_tavo_ptr &tavo_module_entry

#define PHP_TAVO_VERSION "0.1.0"

/* What a hit that asks for action does (tavo.action), in the codes of the
 * rules' own actions. */
#define TAVO_HOST_ACTION_LOG 0
#define TAVO_HOST_ACTION_BLOCK 1
#define TAVO_HOST_ACTION_KILL 2

/* The settings (php.ini), and the per-request state. */
ZEND_BEGIN_MODULE_GLOBALS(tavo)
    char* install_root;    /* tavo.install_root: "" is the library's default */
    char* malware_dir;     /* tavo.malware_dir: folder of danger marks, "" none */
    char* written_code_dir;/* tavo.written_code_dir: folder of written-code marks, null: the root's, "" none */
    zend_long level;       /* tavo.level: rules below it are skipped */
    zend_long group_id;    /* tavo.group_id: 0 every enabled group, else this group */
    zend_long queue_window;/* tavo.queue_window: a call repeating the newest letter is merged when > 0 */
    zend_long action;      /* tavo.action: TAVO_HOST_ACTION_* */
    bool log_mode;         /* tavo.log_mode: log every hooked call nothing fired on */
    bool fail_closed;      /* tavo.fail_closed: without rules, run no PHP code */
    double reload_interval;/* tavo.reload_interval: seconds between checks for new rules, 0 never */
    char* event_log;       /* tavo.event_log: file of JSON events, "syslog", or "" for none */
    char* rules_owner;     /* tavo.rules_owner: the user besides root whose rules are trusted, "" none */
    zend_long strict_code; /* tavo.strict_code: TAVO_STRICT_* */

    /* The executing script's file name as last handed to the library, held
     * so that its address cannot be reused for another name in this request;
     * null when none. */
    zend_string* current_script;
    /* The request-start check ran for this request's main script. */
    bool start_checked;
    /* The request's main script (held): the script a call is judged under
     * when no PHP code of the request is running (shutdown functions, output
     * handlers, auto_prepend_file); null when the SAPI names none. */
    zend_string* main_script;
    /* Lower-case callback name -> the script that registered it (held), for
     * the callbacks PHP runs with no PHP code running; null until one is
     * registered by name. */
    HashTable* callback_scripts;
ZEND_END_MODULE_GLOBALS(tavo)

ZEND_EXTERN_MODULE_GLOBALS(tavo)
#define TAVO_G(v) ZEND_MODULE_GLOBALS_ACCESSOR(tavo, v)

#if defined(ZTS) && defined(COMPILE_DL_TAVO)
ZEND_TSRMLS_CACHE_EXTERN()
#endif

/* The longest script name handed to the library, terminator included. */
#define TAVO_HOST_SCRIPT_MAX 4096

/* What the rules say of one hooked function or construct. */
struct tavo_function_rules {
    char info[3];           /* letter, danger mark, '0' + list mask; info[0] == 0: not hooked */
    const void* descriptor; /* its pattern-database descriptor, or null with a rules storage */
    /* Read once from the above when the rules are taken, not on every call: */
    bool arguments;         /* the checks look at the call's arguments */
    unsigned list_mask;     /* the fast list checks of the rules storage to make, 0 none */
};

/* ---- process-wide state of the host (tavo.c) ---- */

/* What the attach at module start gave. The library itself keeps one rules
 * attach per process; this mirrors what the host needs of it. */
struct tavo_host_state {
    int attach_result;      /* tavo_make_global_copy's result, -1 before it ran */
    bool attached;          /* rules attached: calls are judged */
    bool bad_root;          /* tavo.install_root was refused */
    uint32_t wrapped;       /* internal functions wrapped (hook records) */
    uint32_t aliases;       /* further names of them wrapped (PHP's aliases) */
    uint32_t not_present;   /* hooked names this PHP does not define */
    uint32_t logged_only;   /* names the rules log but do not hook */
    /* The constructs hooked through the compile hooks. */
    struct tavo_function_rules eval_rules;
    struct tavo_function_rules include_rules[4]; /* include, include_once, require, require_once */
};
extern struct tavo_host_state tavo_host;

/* The names of include_rules' constructs, in its order. */
extern const char* const tavo_include_names[4];

/* ---- the per-call sequence (tavo_call.c) ---- */

/* A wrapped internal function: its own handler and what the rules say of it. */
struct tavo_hook {
    zif_handler original;
    zend_string* name;      /* persistent copy, to find the function again */
    struct tavo_function_rules rules;
    bool extra_arguments;   /* a method's object or a command as sh reads it joins the arguments */
    bool writes_files;      /* what it writes may be code to mark (tavo_provenance_watches) */
};

/* The reserved slot of zend_internal_function that points at its hook. */
extern int tavo_reserved_slot;

/* ---- hooking (tavo_hooks.c) ---- */

/* Wraps every function the attached rules hook, and its aliases; fills the
 * constructs' rules and the counts of tavo_host. */
void tavo_hook_functions(void);
/* Gives every wrapped function its own handler back. */
void tavo_unhook_functions(void);
/* After a reload: gives the wrapped functions and the constructs what the
 * new rules say of them (wrapping them all when nothing was wrapped yet);
 * returns how many functions the new rules hook that stay unwrapped until
 * the next start. */
uint32_t tavo_rehook_functions(void);
/* Into the parameter registry of a wrapped call: before its arguments, a
 * method's object as text (its file, its archive), when the method works on
 * one; after them, the command of a function that hands one to sh, as sh
 * reads it, when that differs from the text as written. The command's
 * reading is recorded whole, however long: *reading then holds it, for the
 * caller to release (zend_string_efree) once the registry is emptied. */
void tavo_hook_object_argument(zend_execute_data* call);
void tavo_hook_command_argument(zend_execute_data* call, zend_string** reading);

/* ---- live reload (tavo_reload.c) ---- */

/* At request start, before anything is judged: attaches rules installed
 * since the attach, at most once per tavo.reload_interval. */
void tavo_reload_at_request_start(void);

/* ---- the event log (tavo_events.c) ---- */

/* One JSON line per verdict that detected something, to tavo.event_log
 * (a file, or "syslog"); nothing when it is "". The arguments are those of
 * tavo_event_arguments (none for the request start). */
void tavo_event_write(const struct tavo_recognizer_result* result, const char* what, const char* script,
                      int outcome);
/* The arguments of the call being judged, for its event: the call frame's,
 * or the one text arg of arg_length bytes (include, eval); both null
 * outside a call. */
void tavo_event_arguments(zend_execute_data* call, const char* arg, size_t arg_length);
/* Closes the event log file (module end). */
void tavo_event_close(void);

/* ---- what the extension reports (tavo_report.c) ---- */

/* What the host does with a call after the verdict. */
enum tavo_outcome { TAVO_RUN, TAVO_BLOCKED, TAVO_KILLED };

/* The log line of the attach at module start: what was attached (not on
 * the command line without error_log), or why the process runs without
 * rules and what that means. reason is null when attached. */
void tavo_report_attach(const char* reason);
/* At a php-fpm worker's first request: the attach line again, when the
 * master's went to another error_log than the worker's (or to none). */
void tavo_report_attach_in_worker(void);
/* Whether the attached rules storage is a mapped dump. */
bool tavo_attached_from_dump(void);
/* Hands tavo.rules_owner to the library before the attach; a name that is
 * no user is logged and names none. */
void tavo_apply_rules_owner(void);
/* The log line of a verdict that detected something: on what (a function
 * call "name()" or "request start") in script, with the outcome. */
void tavo_report_verdict(const struct tavo_recognizer_result* result, const char* what, const char* script,
                         enum tavo_outcome outcome);

/* ---- the arguments as PHP will use them (tavo_args.c) ---- */

/* Texts the hook made for one call: per argument (the first ten), the
 * array it joined, or null. */
#define TAVO_CALL_TEXTS 10
struct tavo_call_texts {
    zend_string* joined[TAVO_CALL_TEXTS];
    bool any; /* an array was joined; joined[] is unset while false */
};

/* Makes the arguments of call to function (the name the rules know it by)
 * what PHP will use: converts in the frame the objects the function would
 * convert, joins arrays into texts. It may run PHP code (__toString), so it
 * runs before anything of the call is handed to the library. False, with an
 * exception pending, when a conversion threw: the call must not run. */
bool tavo_prepare_arguments(zend_execute_data* call, const char* function, struct tavo_call_texts* texts);
/* Fills the parameter registry with the prepared arguments; the registry
 * may read texts of the frame and of texts in place, so both must outlive
 * the verdict. Runs no PHP code. */
void tavo_record_arguments(zend_execute_data* call, const struct tavo_call_texts* texts);
/* Releases what tavo_prepare_arguments made. */
void tavo_release_call_texts(zend_execute_data* call, struct tavo_call_texts* texts);
/* The path or URL a stream wrapper wraps (a suffix of text, its length in
 * *out), or text itself. */
const char* tavo_unwrapped_path(const char* text, size_t length, size_t* out);

/* ---- who registered a callback (tavo_callbacks.c) ---- */

/* Wraps the functions that register end-of-request callbacks (module start,
 * after the rules' hooks), and gives them their handlers back. */
void tavo_callbacks_watch(void);
void tavo_callbacks_unwatch(void);
/* With no PHP code running: the script that registered the function PHP
 * is calling (the outermost frame's), or null. */
zend_string* tavo_callback_script(void);
/* Request end: forgets the request's registrations. */
void tavo_callbacks_request_end(void);

/* ---- where code came from (tavo_provenance.c) ---- */

/* tavo.strict_code: off; report (each worker tells once whether it can
 * write the script it runs); on (a PHP file the worker can write is neither
 * run nor included). */
#define TAVO_STRICT_OFF 0
#define TAVO_STRICT_REPORT 1
#define TAVO_STRICT_ON 2
ZEND_INI_MH(tavo_on_update_strict_code);

/* Whether function (the hook's name) writes files whose code is marked:
 * asked once, when it is wrapped. */
bool tavo_provenance_watches(const char* function);
/* After the hooked function returned return_value: marks the file it wrote
 * when PHP could run it. Only for the functions it watches. */
void tavo_provenance_after_call(const char* function, zend_execute_data* call, zval* return_value);
/* The include of path (length bytes, resolved) is being judged: true when
 * tavo.strict_code refuses it (an Error is thrown); otherwise the fact of
 * its mark, if any, joins the arguments. */
bool tavo_provenance_include(const char* path, size_t length);
/* A file PHP compiles that no rule judges (auto_prepend_file,
 * auto_append_file, an include the rules do not hook): true when
 * tavo.strict_code refuses it (an Error is thrown). */
bool tavo_provenance_strict_refuses(zend_file_handle* file_handle);
/* The request's script path is about to run: true when it is also judged
 * as an include of itself (it carries the mark, or tavo.strict_code). */
bool tavo_provenance_judge_run(const char* path);

/* Opens the folder of written-code marks (tavo.written_code_dir, by default
 * written-code/ of the install root); at module start a root process makes
 * it when it is missing. Closed with tavo_provenance_close_marks. */
void tavo_provenance_open_marks(bool at_start);
void tavo_provenance_close_marks(void);

/* The handler that replaces a hooked function's own. */
ZEND_NAMED_FUNCTION(tavo_call_wrapper);

/* Installs the compile hooks (once per process; again does nothing) and
 * removes them. */
void tavo_compile_hooks_install(void);
void tavo_compile_hooks_remove(void);

/* Request start: the compile hooks (the first time), the queue buffer, the
 * request-start check to come. */
void tavo_request_start(void);
/* Request end: lets go of the request's script name. */
void tavo_request_end(void);

#endif /* PHP_TAVO_H */
