/* tavo_report.c: what the extension tells the operator, in PHP's error log
 * (error_log, or the server's log without one): one line per attach at
 * module start, and one line per verdict that detected something. Every
 * line starts with "tavo: ". */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"
#include "SAPI.h"

#include "php_tavo.h"

static const char* text_or(const char* text, const char* fallback) {
    return text != NULL ? text : fallback;
}

void tavo_report_attach(const char* reason) {
    char message[1024];
    if (reason != NULL) {
        snprintf(message, sizeof message, "tavo: %s; %s", reason,
                 TAVO_G(fail_closed) ? "no PHP code will run (tavo.fail_closed)"
                                     : "running without rules, every call is let through");
        php_log_err(message);
        return;
    }
    /* Without error_log, the command line would print the line on standard
     * error at every command: it is told there only when something is
     * wrong. */
    if (strcmp(sapi_module.name, "cli") == 0 && (PG(error_log) == NULL || PG(error_log)[0] == 0)) {
        return;
    }
    bool database = tavo_get_database_version() == 1;
    const char* path = tavo_get_current_db_path();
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
             database ? "pattern database" : "rules storage",
             path != NULL && path[0] != 0 ? path : "(given by the library)", (long long)tavo_get_current_db_sig(),
             rules, tavo_host.wrapped, tavo_host.aliases, constructs[0] != 0 ? constructs : " none");
    php_log_err(message);
}

void tavo_report_verdict(const struct tavo_recognizer_result* result, const char* what, const char* script,
                         enum tavo_outcome outcome) {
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
