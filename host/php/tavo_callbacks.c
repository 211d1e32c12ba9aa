/* tavo_callbacks.c: who registered the callbacks PHP runs at request end.
 *
 * A shutdown function, an output handler or an exception handler runs with
 * no PHP code on the stack, so nothing tells the script it came from. The
 * functions that register such callbacks are wrapped here (apart from the
 * rules' hooks, which judge calls; these only take note) and remember, per
 * request, the script that registered each callback given by name: a call
 * with no PHP code running is judged under the script that registered the
 * function it was called as (system itself, or the call_user_func that
 * called it), under the request's main script when none did. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"

#include "php_tavo.h"

/* The registering functions, and where each takes its callback. */
static const char* const registrar_names[] = {
    "register_shutdown_function", "ob_start", "set_exception_handler", "set_error_handler",
    "header_register_callback",   "register_tick_function",
};
#define REGISTRARS (sizeof registrar_names / sizeof registrar_names[0])

static struct {
    zend_function* function;
    zif_handler original;
} registrars[REGISTRARS];

/* Remembers the script that registers the callback named by the first
 * argument, then registers it. */
static ZEND_NAMED_FUNCTION(registrar_wrapper) {
    zif_handler original = NULL;
    for (size_t i = 0; i < REGISTRARS; i++) {
        if (registrars[i].function == execute_data->func) {
            original = registrars[i].original;
            break;
        }
    }
    if (original == NULL) {
        return; /* cannot happen: only the functions of the table point here */
    }
    if (tavo_host.attached && ZEND_CALL_NUM_ARGS(execute_data) > 0) {
        zval* callback = ZEND_CALL_ARG(execute_data, 1);
        ZVAL_DEREF(callback);
        zend_string* script = zend_get_executed_filename_ex();
        if (Z_TYPE_P(callback) == IS_STRING && script != NULL) {
            if (TAVO_G(callback_scripts) == NULL) {
                ALLOC_HASHTABLE(TAVO_G(callback_scripts));
                zend_hash_init(TAVO_G(callback_scripts), 8, NULL, ZVAL_PTR_DTOR, 0);
            }
            /* The first registration of a name is kept: a later one cannot
             * vouch for an earlier callback. */
            zend_string* given = Z_STR_P(callback);
            size_t skip = ZSTR_LEN(given) > 0 && ZSTR_VAL(given)[0] == '\\' ? 1 : 0; /* "\\system" */
            zend_string* name = zend_string_init(ZSTR_VAL(given) + skip, ZSTR_LEN(given) - skip, 0);
            zend_str_tolower(ZSTR_VAL(name), ZSTR_LEN(name));
            zval held;
            ZVAL_STR_COPY(&held, script);
            if (zend_hash_add(TAVO_G(callback_scripts), name, &held) == NULL) {
                zval_ptr_dtor(&held);
            }
            zend_string_release(name);
        }
    }
    original(execute_data, return_value);
}

void tavo_callbacks_watch(void) {
    for (size_t i = 0; i < REGISTRARS; i++) {
        zend_function* f = zend_hash_str_find_ptr(CG(function_table), registrar_names[i], strlen(registrar_names[i]));
        if (f == NULL || f->type != ZEND_INTERNAL_FUNCTION || registrars[i].function != NULL) {
            continue;
        }
        registrars[i].function = f;
        registrars[i].original = f->internal_function.handler;
        f->internal_function.handler = registrar_wrapper;
    }
}

void tavo_callbacks_unwatch(void) {
    for (size_t i = 0; i < REGISTRARS; i++) {
        if (registrars[i].function != NULL && registrars[i].function->internal_function.handler == registrar_wrapper) {
            registrars[i].function->internal_function.handler = registrars[i].original;
        }
        registrars[i].function = NULL;
    }
}

zend_string* tavo_callback_script(void) {
    HashTable* scripts = TAVO_G(callback_scripts);
    zend_execute_data* ex = EG(current_execute_data);
    if (scripts == NULL || ex == NULL) {
        return NULL;
    }
    /* The outermost frame: the function PHP itself called. */
    while (ex->prev_execute_data != NULL) {
        ex = ex->prev_execute_data;
    }
    if (ex->func == NULL || ex->func->common.function_name == NULL) {
        return NULL;
    }
    zend_string* name = zend_string_tolower(ex->func->common.function_name);
    zval* script = zend_hash_find(scripts, name);
    zend_string_release(name);
    return script != NULL ? Z_STR_P(script) : NULL;
}

void tavo_callbacks_request_end(void) {
    if (TAVO_G(callback_scripts) != NULL) {
        zend_hash_destroy(TAVO_G(callback_scripts));
        FREE_HASHTABLE(TAVO_G(callback_scripts));
        TAVO_G(callback_scripts) = NULL;
    }
}
