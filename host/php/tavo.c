/* tavo.c: module start and end, settings, the attach, and the phpinfo()
 * report. The hooking is in tavo_hooks.c, the per-request and per-call
 * sequence in tavo_call.c, the log lines in tavo_report.c. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"
#include "php_ini.h"
#include "ext/standard/info.h"
#include "zend_extensions.h"

#include "php_tavo.h"

/* Brings the extension up and down around the PHP process and shows its state in phpinfo(). Module
   start runs in a fixed order: settings, function slot, install root, rules owner, attach, then
   the wrapping of functions; when no rules attach it stops before the wrapping, yet still reports
   success to PHP. Module end takes the wrappers off before it frees the rules. Each request start
   looks for new rules first and then sets up the request. The outcome of the attach and the hook
   counts live in tavo_host, which the phpinfo() page reads back. */
ZEND_DECLARE_MODULE_GLOBALS(tavo)

struct tavo_host_state tavo_host = { .attach_result = -1 };
/* Stays -1 until module start asks the engine for a slot; a negative answer there means nothing is
   attached or wrapped. */
int tavo_reserved_slot = -1;

/* ---- settings ---- */

/* tavo.action: "log", "block" or "kill". */
static ZEND_INI_MH(on_update_action) {
    /* The address is that of the field named in the setting's entry, so this handler only fits an
       entry bound to a zend_long. */
    zend_long* action = (zend_long*)ZEND_INI_GET_ADDR();
    /* The whole value must match, in any case: "BLOCK" stores 1, while "block " with a trailing
       space matches nothing. */
    if (zend_string_equals_literal_ci(new_value, "log")) {
        *action = TAVO_HOST_ACTION_LOG;
    } else if (zend_string_equals_literal_ci(new_value, "block")) {
        *action = TAVO_HOST_ACTION_BLOCK;
    } else if (zend_string_equals_literal_ci(new_value, "kill")) {
        *action = TAVO_HOST_ACTION_KILL;
    } else {
        /* A refused value leaves the field untouched; when it came from php.ini, PHP then applies
           the entry's default, "block". */
        return FAILURE;
    }
    return SUCCESS;
}

/* tavo.queue_window: 0 or more. */
static ZEND_INI_MH(on_update_window) {
    /* PHP's quantity syntax applies, so "2K" gives 2048; malformed text raises a warning. */
    zend_long v = zend_ini_parse_quantity_warn(new_value, entry->name);
    if (v < 0) {
        return FAILURE;
    }
    *(zend_long*)ZEND_INI_GET_ADDR() = v;
    return SUCCESS;
}

/* Every setting is the server's alone (php.ini, the command line, or an
 * fpm pool's php_admin_value): a per-directory form (.user.ini, .htaccess)
 * or ini_set() could lower what is judged or what a hit does, and a
 * .user.ini is just what an attacker who can write an upload folder would
 * write. */
PHP_INI_BEGIN()
    STD_PHP_INI_ENTRY("tavo.install_root", "", PHP_INI_SYSTEM, OnUpdateString, install_root,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.malware_dir", "", PHP_INI_SYSTEM, OnUpdateString, malware_dir,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.written_code_dir", NULL, PHP_INI_SYSTEM, OnUpdateString, written_code_dir,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_BOOLEAN("tavo.fail_closed", "0", PHP_INI_SYSTEM, OnUpdateBool, fail_closed,
                        zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.queue_window", "0", PHP_INI_SYSTEM, on_update_window, queue_window,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.level", "0", PHP_INI_SYSTEM, OnUpdateLong, level,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.group_id", "0", PHP_INI_SYSTEM, OnUpdateLong, group_id,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_BOOLEAN("tavo.log_mode", "0", PHP_INI_SYSTEM, OnUpdateBool, log_mode,
                        zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.action", "block", PHP_INI_SYSTEM, on_update_action, action,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.reload_interval", "1", PHP_INI_SYSTEM, OnUpdateReal, reload_interval,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.event_log", "", PHP_INI_SYSTEM, OnUpdateString, event_log,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.rules_owner", "", PHP_INI_SYSTEM, OnUpdateString, rules_owner,
                      zend_tavo_globals, tavo_globals)
    STD_PHP_INI_ENTRY("tavo.strict_code", "off", PHP_INI_SYSTEM, tavo_on_update_strict_code, strict_code,
                      zend_tavo_globals, tavo_globals)
PHP_INI_END()

static void tavo_init_globals(zend_tavo_globals* g) {
    /* Leaves the string settings null and the held request strings and table empty until something
       sets them. */
    memset(g, 0, sizeof(*g));
}

const char* const tavo_include_names[4] = {"include", "include_once", "require", "require_once"};

/* ---- module ---- */

static PHP_MINIT_FUNCTION(tavo) {
    /* Must come before the settings are registered: their handlers write into these globals, and
       zeroing afterwards would wipe the values just read. */
    ZEND_INIT_MODULE_GLOBALS(tavo, tavo_init_globals, NULL);
    REGISTER_INI_ENTRIES();

    /* A missing or unusable installation never stops PHP from starting. */
    char reason[512];
    const char* root = TAVO_G(install_root);
    /* Taken before the attach, because a wrapped function finds its hook through this slot. If it
       fails, or the root is refused, attach_result keeps its -1. */
    tavo_reserved_slot = zend_get_resource_handle("tavo");
    if (tavo_reserved_slot < 0) {
        snprintf(reason, sizeof reason, "no reserved function slot is left for the extension");
    } else if (root != NULL && root[0] != 0 && tavo_set_install_root(root) != 0) {
        tavo_host.bad_root = true;
        snprintf(reason, sizeof reason, "tavo.install_root \"%s\" is not an absolute folder path", root);
    } else {
        tavo_apply_rules_owner();
        tavo_host.attach_result = tavo_make_global_copy(NULL);
        tavo_host.attached = tavo_host.attach_result == TAVO_ATTACH_OK;
        /* Written whatever the attach gave, but read only when it failed. */
        snprintf(reason, sizeof reason, "no usable rules under %s (attach result %d)", tavo_get_install_root(),
                 tavo_host.attach_result);
    }

    /* Leaves before any function is wrapped; a later reload that finds rules can still do the
       wrapping. */
    if (!tavo_host.attached) {
        tavo_report_attach(reason); /* fail-closed is enforced by the compile hooks */
        return SUCCESS;
    }

    if (TAVO_G(malware_dir)[0] != 0) {
        tavo_set_malware_directory_config(TAVO_G(malware_dir));
    }
    tavo_provenance_open_marks(true);

    tavo_hook_functions();
    tavo_callbacks_watch();
    tavo_report_attach(NULL);
    return SUCCESS;
}

static PHP_MSHUTDOWN_FUNCTION(tavo) {
    tavo_compile_hooks_remove();
    tavo_event_close();
    /* Wrappers come off in the reverse order of module start: the callback watch went on after the
       rules' hooks, so it goes first and each layer gets back the handler it had found. */
    tavo_callbacks_unwatch();
    tavo_unhook_functions();
    /* The flag is read here, not remembered from module start, so rules attached by a later reload
       are freed too. */
    if (tavo_host.attached) {
        tavo_set_malware_directory_config(NULL);
        tavo_provenance_close_marks();
        tavo_free_global_copy();
        tavo_host.attached = false;
    }
    /* Comes last, since the string settings in the globals point into the entries' own values and
       the steps above may still use them. */
    UNREGISTER_INI_ENTRIES();
    return SUCCESS;
}

static PHP_RINIT_FUNCTION(tavo) {
#if defined(ZTS) && defined(COMPILE_DL_TAVO)
    ZEND_TSRMLS_CACHE_UPDATE();
#endif
    /* Runs before the request is set up, so that the request begins with the rules it will be
       judged by. */
    tavo_reload_at_request_start();
    tavo_request_start();
    return SUCCESS;
}

static PHP_RSHUTDOWN_FUNCTION(tavo) {
    tavo_request_end();
    return SUCCESS;
}

static PHP_MINFO_FUNCTION(tavo) {
    /* Reused for every number below; the longest, a signed 64-bit value, takes 20 characters and
       the terminator. */
    char number[32];
    php_info_print_table_start();
    php_info_print_table_row(2, "tavo hardening", "enabled");
    php_info_print_table_row(2, "Extension version", PHP_TAVO_VERSION);
    snprintf(number, sizeof number, "%d.%d.%d", TAVO_STORAGE_VERSION_MAJOR, TAVO_STORAGE_VERSION_MINOR,
             TAVO_STORAGE_VERSION_PATCH);
    php_info_print_table_row(2, "Library interface", number);
    php_info_print_table_row(2, "Install root", tavo_get_install_root());
    if (tavo_host.attached) {
        php_info_print_table_row(2, "Rules", "attached");
        php_info_print_table_row(2, "Form", tavo_get_database_version() == 1 ? "pattern database"
                                            : tavo_attached_from_dump()         ? "mapped dump"
                                                                                : "rules file");
        const char* path = tavo_get_attached_file();
        php_info_print_table_row(2, "Rules file", path != NULL && path[0] != 0 ? path : "(given by the library)");
        snprintf(number, sizeof number, "%lld", (long long)tavo_get_current_db_sig());
        php_info_print_table_row(2, "Signature", number);
        /* A negative count means there is none to show, and the row is left out. */
        int64_t rules = tavo_count_rules();
        if (rules >= 0) {
            snprintf(number, sizeof number, "%lld", (long long)rules);
            php_info_print_table_row(2, "Number of rules", number);
        }
    } else if (tavo_host.bad_root) {
        php_info_print_table_row(2, "Rules", "none: tavo.install_root refused");
    } else {
        /* Reads -1 when the attach was never tried, as when no function slot was left. */
        snprintf(number, sizeof number, "%d", tavo_host.attach_result);
        php_info_print_table_row(2, "Rules", "none");
        php_info_print_table_row(2, "Attach result", number);
    }
    /* Shown with rules attached as well, as it tells what would happen without them. */
    php_info_print_table_row(2, "Without rules", TAVO_G(fail_closed) ? "fail-closed: no PHP code runs"
                                                                     : "fail-open: every call runs");
    snprintf(number, sizeof number, "%u", tavo_host.wrapped);
    php_info_print_table_row(2, "Hooked functions", number);
    snprintf(number, sizeof number, "%u", tavo_host.aliases);
    php_info_print_table_row(2, "Aliases of hooked functions", number);
    snprintf(number, sizeof number, "%u", tavo_host.not_present);
    php_info_print_table_row(2, "Hooked functions this PHP lacks", number);
    snprintf(number, sizeof number, "%u", tavo_host.logged_only);
    php_info_print_table_row(2, "Logged-only functions", number);
    /* With all five constructs hooked the text is 5 + 8 + 13 + 8 + 13 = 47 characters plus the
       terminator. strcat checks no bound, so adding a construct means redoing this sum. */
    char constructs[64] = "";
    if (tavo_host.eval_rules.info[0] != 0) {
        strcat(constructs, "eval ");
    }
    for (int i = 0; i < 4; i++) {
        if (tavo_host.include_rules[i].info[0] != 0) {
            strcat(constructs, tavo_include_names[i]);
            strcat(constructs, " ");
        }
    }
    php_info_print_table_row(2, "Hooked constructs", constructs[0] != 0 ? constructs : "none");
    php_info_print_table_end();
    DISPLAY_INI_ENTRIES();
}

/* Names no globals constructor, because module start initialises the globals itself. */
zend_module_entry tavo_module_entry = {
    STANDARD_MODULE_HEADER,
    "tavo",
    NULL,
    PHP_MINIT(tavo),
    PHP_MSHUTDOWN(tavo),
    PHP_RINIT(tavo),
    PHP_RSHUTDOWN(tavo),
    PHP_MINFO(tavo),
    PHP_TAVO_VERSION,
    STANDARD_MODULE_PROPERTIES
};

#ifdef COMPILE_DL_TAVO
#ifdef ZTS
ZEND_TSRMLS_CACHE_DEFINE()
#endif
ZEND_GET_MODULE(tavo)
#endif
