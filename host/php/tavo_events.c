/* tavo_events.c: one JSON line per verdict that detected something, for log
 * pipelines (tavo.event_log: a file, or "syslog").
 *
 * The event is a PHP array encoded by PHP's own JSON encoder, so that every
 * text (an argument included: quotes, newlines, NUL bytes) stays inside its
 * field and no text can make a field or a line of its own; bytes that are
 * not UTF-8 become U+FFFD. Fields:
 *   time         RFC 3339, UTC, microseconds
 *   host, pid, sapi
 *   method, uri, remote_addr     of the request, null when the SAPI has none
 *   script       the executing script
 *   function     the hooked function or construct, "request start" for the
 *                request-start check
 *   rule_id, rule_description, recognizer (its text), kind ("common",
 *   "internal", "log")
 *   action       "logged", "blocked" or "killed"
 *   reason       why: "rule action", "rule action (log)", "tavo.action=log",
 *                "tavo.action=kill", "internal recognizer", "tavo.log_mode"
 *   signature    of the rules in use
 *   arguments    the call's arguments as PHP passed them (none for the
 *                request start), each cut to TAVO_EVENT_ARGUMENT_MAX bytes
 *                (arguments_cut: true then)
 *
 * The file is opened once per worker, by the worker itself (so as its own
 * user, at its first event), with O_APPEND, so that lines of several
 * workers never overwrite each other, and opened again when it was renamed
 * or removed (log rotation): each event compares the path's inode with the
 * open file's.
 *
 * An event the file does not take whole (it cannot be opened or written: no
 * permission, a directory, a full disk, a FIFO nobody reads) goes to syslog
 * instead. The first such loss is reported once in the error log with its
 * reason; the next event tries the file again, and when the file takes it,
 * one line says so. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <syslog.h>
#include <time.h>
#include <string.h>
#include <unistd.h>

#include "php.h"
#include "SAPI.h"
#include "ext/json/php_json.h"
#include "zend_smart_str.h"

#include "php_tavo.h"

#define TAVO_EVENT_ARGUMENT_MAX 1024

static int event_fd = -1;
static bool syslog_open;
static bool file_failing; /* reported: events go to syslog until the file takes one */

static void add_text(zval* event, const char* key, const char* text) {
    if (text != NULL) {
        add_assoc_string(event, key, (char*)text);
    } else {
        add_assoc_null(event, key);
    }
}

static const char* kind_name(int kind) {
    return kind == TAVO_KIND_LOG ? "log" : kind == TAVO_KIND_INTERNAL ? "internal" : "common";
}

/* Why the outcome is what it is: the rule's own action, or a setting. */
static const char* reason_for(const struct tavo_recognizer_result* result, int outcome) {
    if (result->kind == TAVO_KIND_LOG) {
        return "tavo.log_mode";
    }
    if (outcome == TAVO_KILLED) {
        return result->action_hint == 2 ? "rule action" : "tavo.action=kill";
    }
    if (outcome == TAVO_BLOCKED) {
        return "rule action";
    }
    if (result->kind == TAVO_KIND_INTERNAL) {
        return "internal recognizer";
    }
    return result->action_hint != 0 ? "tavo.action=log" : "rule action (log)";
}

static void add_time(zval* event) {
    struct timeval tv;
    gettimeofday(&tv, NULL);
    struct tm tm;
    gmtime_r(&tv.tv_sec, &tm);
    char text[40];
    size_t n = strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &tm);
    snprintf(text + n, sizeof text - n, ".%06ldZ", (long)tv.tv_usec);
    add_assoc_string(event, "time", text);
}

/* The call being judged: set by the per-call sequence around its verdict. */
static zend_execute_data* event_call;
static const char* event_arg;
static size_t event_arg_length;

void tavo_event_arguments(zend_execute_data* call, const char* arg, size_t arg_length) {
    event_call = call;
    event_arg = arg;
    event_arg_length = arg_length;
}

static void add_argument(zval* list, const char* bytes, size_t length, bool* cut) {
    if (length > TAVO_EVENT_ARGUMENT_MAX) {
        length = TAVO_EVENT_ARGUMENT_MAX;
        *cut = true;
    }
    add_next_index_stringl(list, bytes, length);
}

/* The call's arguments as PHP passed them (at most the ten the rules see):
 * strings as they are, numbers and booleans as their text, anything else
 * by its type name. */
static void add_arguments(zval* event) {
    zval list;
    array_init(&list);
    bool cut = false;
    if (event_call != NULL) {
        uint32_t count = ZEND_CALL_NUM_ARGS(event_call);
        for (uint32_t i = 0; i < count && i < 10; i++) {
            zval* a = ZEND_CALL_ARG(event_call, i + 1);
            ZVAL_DEREF(a);
            if (Z_TYPE_P(a) == IS_STRING) {
                add_argument(&list, Z_STRVAL_P(a), Z_STRLEN_P(a), &cut);
            } else if (Z_TYPE_P(a) <= IS_DOUBLE) {
                zend_string* s = zval_get_string(a);
                add_argument(&list, ZSTR_VAL(s), ZSTR_LEN(s), &cut);
                zend_string_release(s);
            } else {
                add_next_index_string(&list, zend_zval_type_name(a));
            }
        }
    } else if (event_arg != NULL) {
        add_argument(&list, event_arg, event_arg_length, &cut);
    }
    add_assoc_zval(event, "arguments", &list);
    add_assoc_bool(event, "arguments_cut", cut);
}

/* The open event file, opened (again) when the path names another file than
 * the one open. -1 when it cannot be opened. */
static int event_file(const char* path) {
    struct stat by_path, open_file;
    if (event_fd >= 0 && stat(path, &by_path) == 0 && fstat(event_fd, &open_file) == 0 &&
        by_path.st_dev == open_file.st_dev && by_path.st_ino == open_file.st_ino) {
        return event_fd;
    }
    if (event_fd >= 0) {
        close(event_fd);
    }
    event_fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
    return event_fd;
}

static void to_syslog(const char* line, size_t length) {
    if (!syslog_open) {
        openlog("tavo", LOG_PID, LOG_USER);
        syslog_open = true;
    }
    /* Without the line's newline. */
    int n = length > 0 && line[length - 1] == '\n' ? (int)length - 1 : (int)length;
    syslog(LOG_WARNING, "%.*s", n, line);
}

static void file_failed(const char* target, int error) {
    if (event_fd >= 0) {
        close(event_fd); /* opened again at the next event */
        event_fd = -1;
    }
    if (file_failing) {
        return;
    }
    file_failing = true;
    char message[1024];
    snprintf(message, sizeof message,
             "tavo: event log %s cannot be written (%s): events go to syslog until it can", target,
             error == 0 ? "the line was cut" : strerror(error));
    php_log_err(message);
}

static void emit(const char* line, size_t length) {
    const char* target = TAVO_G(event_log);
    if (strcmp(target, "syslog") == 0) {
        to_syslog(line, length);
        return;
    }
    int fd = event_file(target);
    if (fd < 0) {
        file_failed(target, errno);
        to_syslog(line, length);
        return;
    }
    /* One write per line: with O_APPEND the line lands whole at the end. */
    ssize_t written = write(fd, line, length);
    if (written != (ssize_t)length) {
        file_failed(target, written < 0 ? errno : 0);
        to_syslog(line, length);
        return;
    }
    if (file_failing) {
        file_failing = false;
        char message[1024];
        snprintf(message, sizeof message, "tavo: event log %s is written again", target);
        php_log_err(message);
    }
}

void tavo_event_write(const struct tavo_recognizer_result* result, const char* what, const char* script,
                      int outcome) {
    if (TAVO_G(event_log) == NULL || TAVO_G(event_log)[0] == 0) {
        return;
    }
    char function[128];
    snprintf(function, sizeof function, "%s", what);
    size_t flen = strlen(function);
    if (flen > 2 && strcmp(function + flen - 2, "()") == 0) {
        function[flen - 2] = 0;
    }
    char host[256] = "";
    gethostname(host, sizeof host - 1);

    zval event;
    array_init(&event);
    add_time(&event);
    add_assoc_string(&event, "host", host);
    add_assoc_long(&event, "pid", (zend_long)getpid());
    add_text(&event, "sapi", sapi_module.name);
    add_text(&event, "method", SG(request_info).request_method);
    add_text(&event, "uri", SG(request_info).request_uri);
    char* remote = sapi_getenv("REMOTE_ADDR", sizeof "REMOTE_ADDR" - 1); /* a copy, or null */
    add_text(&event, "remote_addr", remote);
    if (remote != NULL) {
        efree(remote);
    }
    add_text(&event, "script", script);
    add_assoc_string(&event, "function", function);
    add_assoc_long(&event, "rule_id", result->rule_id);
    add_text(&event, "rule_description", result->description);
    add_text(&event, "recognizer", result->recognizer);
    add_assoc_string(&event, "kind", (char*)kind_name(result->kind));
    static const char* const actions[] = {"logged", "blocked", "killed"};
    add_assoc_string(&event, "action", (char*)actions[outcome >= 0 && outcome <= 2 ? outcome : 0]);
    add_assoc_string(&event, "reason", (char*)reason_for(result, outcome));
    add_assoc_long(&event, "signature", (zend_long)tavo_get_current_db_sig());
    add_arguments(&event);

    smart_str line = {0};
    php_json_encode(&line, &event,
                    PHP_JSON_UNESCAPED_SLASHES | PHP_JSON_UNESCAPED_UNICODE | PHP_JSON_INVALID_UTF8_SUBSTITUTE);
    smart_str_appendc(&line, '\n');
    smart_str_0(&line);
    if (line.s != NULL) {
        emit(ZSTR_VAL(line.s), ZSTR_LEN(line.s));
    }
    smart_str_free(&line);
    zval_ptr_dtor(&event);
}

void tavo_event_close(void) {
    if (event_fd >= 0) {
        close(event_fd);
        event_fd = -1;
    }
    if (syslog_open) {
        closelog();
        syslog_open = false;
    }
}
