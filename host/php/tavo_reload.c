/* tavo_reload.c: picking up rules installed while the workers run.
 *
 * At the start of each request, before the main script compiles, the
 * library is asked whether other rules were installed (at most once per
 * tavo.reload_interval; one stat of each file it may attach). When they
 * attach, the whole request runs under them; when they fail to attach, the
 * rules in use stay and one line says so. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"

#include "php_tavo.h"

void tavo_reload_at_request_start(void) {
    tavo_report_attach_in_worker();
    double seconds = TAVO_G(reload_interval);
    if (!(seconds > 0) || tavo_host.bad_root) {
        return;
    }
    double ms = seconds * 1000.0;
    unsigned interval = ms >= 4e9 ? 4000000000u : ms < 1 ? 1u : (unsigned)ms;
    int rc = tavo_reload_if_newer(interval);
    if (rc == TAVO_RELOAD_FAILED) {
        /* The library's notices, logged as they came, say which file and
         * why, one line each. */
        char message[1024];
        snprintf(message, sizeof message,
                 "tavo: rules installed under %s failed to attach; the rules in use stay (signature %lld)",
                 tavo_get_install_root(), (long long)tavo_get_current_db_sig());
        php_log_err(message);
        return;
    }
    if (rc != TAVO_RELOAD_DONE) {
        return;
    }
    bool was_attached = tavo_host.attached;
    tavo_host.attach_result = TAVO_ATTACH_OK;
    tavo_host.attached = true;
    if (!was_attached && TAVO_G(malware_dir)[0] != 0) {
        tavo_set_malware_directory_config(TAVO_G(malware_dir));
    }
    if (!was_attached) {
        tavo_provenance_open_marks(false);
    }
    uint32_t unwrapped = tavo_rehook_functions();
    tavo_report_attach(NULL);
    if (unwrapped != 0) {
        char message[256];
        snprintf(message, sizeof message,
                 "tavo: the new rules hook %u functions the old ones did not: they are judged from the next start",
                 unwrapped);
        php_log_err(message);
    }
}
