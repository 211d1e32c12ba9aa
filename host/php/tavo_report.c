/* tavo_report.c: what the extension tells the operator, in PHP's error log
 * (error_log, or the server's log without one): one line per attach (at
 * module start and at each reload), one line per notice of the library (a
 * file it did not use or dropped, and why), and one line per verdict that
 * detected something. Every line starts with "tavo: ".
 *
 * Under php-fpm the master attaches before php-fpm has opened any log of
 * its own, and its standard error is often discarded: a worker whose
 * error_log is not the one the master logged to (the pool's, or none in
 * the master) logs the attach line again at its first request. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"
#include "SAPI.h"

#include "php_tavo.h"

static const char* text_or(const char* text, const char* fallback) {
    return text != NULL ? text : fallback;
}

/* Each notice of the library, as it happens (set at the first attach
 * report; the notices of that first attach are logged from the list the
 * library keeps). */
static void log_notice(const char* line, void* arg) {
    (void)arg;
    char message[1024];
    snprintf(message, sizeof message, "tavo: %s", line);
    php_log_err(message);
}

static bool notice_hook_set;
/* The notices of the first attach, kept for a worker that logs it again. */
static char first_notices[4096];

static void log_notices(const char* notices) {
    while (notices != NULL && notices[0] != 0) {
        size_t n = strcspn(notices, "\n");
        char message[1024];
        snprintf(message, sizeof message, "tavo: %.*s", (int)n, notices);
        php_log_err(message);
        notices += n + (notices[n] == '\n' ? 1 : 0);
    }
}

static void log_notices_of_the_attach(void) {
    if (notice_hook_set) {
        return;
    }
    const char* notices = tavo_attach_notices();
    snprintf(first_notices, sizeof first_notices, "%s", notices != NULL ? notices : "");
    log_notices(first_notices);
    tavo_set_notice_hook(log_notice, NULL);
    notice_hook_set = true;
}

/* The last attach line (or its reason), and the error_log it went to. */
static char last_reason[512];
static bool last_failed;
static char logged_to[1024];
static bool logged_anywhere;

static const char* error_log_setting(void) {
    return PG(error_log) != NULL ? PG(error_log) : "";
}

static void log_attach_line(const char* reason) {
    char message[1024];
    if (reason != NULL) {
        snprintf(message, sizeof message, "tavo: %s; %s", reason,
                 TAVO_G(fail_closed) ? "no PHP code will run (tavo.fail_closed)"
                                     : "running without rules, every call is let through");
        php_log_err(message);
        return;
    }
    bool database = tavo_get_database_version() == 1;
    const char* path = tavo_get_attached_file();
    char rules[48] = "";
    int64_t count = tavo_count_rules();
    if (count >= 0) {
        snprintf(rules, sizeof rules, ", %lld rules", (long long)count);
    }
    char constructs[64] = "";
    if (tavo_host.eval_rules.info[0] != 0) {
        strcat(constructs, " eval");
    }
    for (int i = 0; i < 4; i++) {
        if (tavo_host.include_rules[i].info[0] != 0) {
            strcat(constructs, " ");
            strcat(constructs, tavo_include_names[i]);
        }
    }
    snprintf(message, sizeof message,
             "tavo: rules attached: %s %s, signature %lld%s, %u functions hooked (and %u aliases of them), "
             "constructs hooked:%s",
             database ? "pattern database" : tavo_attached_from_dump() ? "mapped dump" : "rules file",
             path != NULL && path[0] != 0 ? path : "(given by the library)", (long long)tavo_get_current_db_sig(),
             rules, tavo_host.wrapped, tavo_host.aliases, constructs[0] != 0 ? constructs : " none");
    php_log_err(message);
}

bool tavo_attached_from_dump(void) {
    const char* path = tavo_get_attached_file();
    size_t n = path != NULL ? strlen(path) : 0;
    return tavo_get_database_version() != 1 && n >= 4 && strcmp(path + n - 4, "dump") == 0;
}

void tavo_report_attach(const char* reason) {
    log_notices_of_the_attach();
    last_failed = reason != NULL;
    snprintf(last_reason, sizeof last_reason, "%s", reason != NULL ? reason : "");
    /* Without error_log, the command line would print the line on standard
     * error at every command: it is told there only when something is
     * wrong. */
    if (reason == NULL && strcmp(sapi_module.name, "cli") == 0 && error_log_setting()[0] == 0) {
        return;
    }
    log_attach_line(reason);
    snprintf(logged_to, sizeof logged_to, "%s", error_log_setting());
    logged_anywhere = logged_to[0] != 0;
}

void tavo_apply_rules_owner(void) {
    const char* owner = TAVO_G(rules_owner);
    if (owner == NULL || owner[0] == 0) {
        tavo_set_rules_owner(NULL);
        return;
    }
    if (tavo_set_rules_owner(owner) != 0) {
        tavo_set_rules_owner(NULL);
        char message[512];
        snprintf(message, sizeof message,
                 "tavo: tavo.rules_owner \"%s\" names no user: only root's rules files are trusted", owner);
        php_log_err(message);
    }
}

void tavo_report_attach_in_worker(void) {
    static bool done;
    if (done) {
        return;
    }
    done = true;
    if (strcmp(sapi_module.name, "fpm-fcgi") != 0 || tavo_host.bad_root || tavo_host.attach_result < 0) {
        return;
    }
    if (logged_anywhere && strcmp(logged_to, error_log_setting()) == 0) {
        return;
    }
    log_notices(first_notices);
    log_attach_line(last_failed ? last_reason : NULL);
}

void tavo_report_verdict(const struct tavo_recognizer_result* result, const char* what, const char* script,
                         enum tavo_outcome outcome) {
    tavo_event_write(result, what, script, (int)outcome);
    char message[1024];
    if (result->kind == TAVO_KIND_LOG) {
        snprintf(message, sizeof message, "tavo: %s: %s in %s", text_or(result->recognizer, "Log recognizer"), what,
                 script);
    } else {
        static const char* const outcome_names[] = {"logged", "blocked", "request killed"};
        snprintf(message, sizeof message, "tavo: %s: rule %d (%s) fired on %s in %s: %s",
                 text_or(result->recognizer, "Common recognizer"), result->rule_id,
                 text_or(result->description, "no description"), what, script, outcome_names[outcome]);
    }
    php_log_err(message);
}
