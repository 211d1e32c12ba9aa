/* tavo_hooks.c: wrapping the internal functions the rules hook, and taking
 * them back at module end.
 *
 * Every wrapped function finds its hook record through a reserved slot of
 * its function entry, so the records never move once wrapped: they are
 * allocated once, for every function the rules name, before the first one is
 * wrapped. PHP's aliases (fputs of fwrite, join of implode, ...) are entries
 * of their own that share the aliased function's handler; each one is
 * wrapped too and points at the same record, so that every name of a hooked
 * function is judged as that function. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"

#include "php_tavo.h"

/* The hook records, in the order they were wrapped: hooks_capacity of them,
 * tavo_host.wrapped used. */
static struct tavo_hook* hooks;
static uint32_t hooks_capacity;

/* Wraps the internal function name. */
static void hook_function(const char* name, const struct tavo_function_rules* rules) {
    size_t len = strlen(name);
    zend_string* key = zend_string_tolower(zend_string_init(name, len, 0));
    zend_function* f = zend_hash_find_ptr(CG(function_table), key);
    zend_string_release(key);
    if (f == NULL || f->type != ZEND_INTERNAL_FUNCTION) {
        tavo_host.not_present++;
        return;
    }
    if (f->internal_function.handler == tavo_call_wrapper || tavo_host.wrapped == hooks_capacity) {
        return; /* named twice (the count covers every name) */
    }
    struct tavo_hook* h = &hooks[tavo_host.wrapped++];
    h->original = f->internal_function.handler;
    h->name = zend_string_init(ZSTR_VAL(f->common.function_name), ZSTR_LEN(f->common.function_name), 1);
    h->rules = *rules;
    f->internal_function.reserved[tavo_reserved_slot] = h;
    f->internal_function.handler = tavo_call_wrapper;
}

/* One function the rules name: a construct the compile hooks watch, or an
 * internal function to wrap. A pattern database names its functions by
 * descriptor, which gives the function info. */
/* What the rules say of one function they name, into *rules: false when
 * they only log it (or name nothing). */
static bool named_rules(const char* name, const char* info, int hooked, const void* descriptor,
                        struct tavo_function_rules* rules) {
    memset(rules, 0, sizeof *rules);
    rules->descriptor = descriptor;
    if (descriptor != NULL && info == NULL) {
        tavo_pd_database_make_info(descriptor, rules->info);
        info = rules->info;
    }
    if (name == NULL || !hooked || info == NULL || info[0] == 0) {
        return false;
    }
    memcpy(rules->info, info, 3);
    /* A pattern database may not look at this function's arguments. */
    rules->arguments = descriptor == NULL || tavo_pd_database_is_args_requirde(descriptor) != 0;
    rules->list_mask = descriptor == NULL ? tavo_get_params_flags(rules->info) : 0;
    return true;
}

/* Gives a construct the compile hooks watch its rules: false when name is
 * no construct. */
static bool take_construct(const char* name, const struct tavo_function_rules* rules) {
    if (strcmp(name, "eval") == 0) {
        tavo_host.eval_rules = *rules;
        return true;
    }
    for (int i = 0; i < 4; i++) {
        if (strcmp(name, tavo_include_names[i]) == 0) {
            tavo_host.include_rules[i] = *rules;
            return true;
        }
    }
    return false;
}

static void take_function(const char* name, const char* info, int hooked, int write_log, const void* descriptor) {
    (void)write_log;
    struct tavo_function_rules rules;
    if (!named_rules(name, info, hooked, descriptor, &rules)) {
        if (name != NULL) {
            tavo_host.logged_only++;
        }
        return;
    }
    if (!take_construct(name, &rules)) {
        hook_function(name, &rules);
    }
}

static uint32_t named_functions;

static void count_function(const char* name, const char* info, int hooked, int write_log, const void* descriptor) {
    (void)name, (void)info, (void)hooked, (void)write_log, (void)descriptor;
    named_functions++;
}

/* Wraps every internal function that is not wrapped yet and whose handler is
 * a wrapped function's own: an alias of it. */
static void hook_aliases(void) {
    HashTable by_handler;
    zend_hash_init(&by_handler, tavo_host.wrapped, NULL, NULL, 1);
    for (uint32_t i = 0; i < tavo_host.wrapped; i++) {
        zend_hash_index_add_ptr(&by_handler, (zend_ulong)(uintptr_t)hooks[i].original, &hooks[i]);
    }
    zend_function* f;
    ZEND_HASH_FOREACH_PTR(CG(function_table), f) {
        if (f->type != ZEND_INTERNAL_FUNCTION || f->internal_function.handler == tavo_call_wrapper) {
            continue;
        }
        struct tavo_hook* h = zend_hash_index_find_ptr(&by_handler, (zend_ulong)(uintptr_t)f->internal_function.handler);
        if (h != NULL) {
            f->internal_function.reserved[tavo_reserved_slot] = h;
            f->internal_function.handler = tavo_call_wrapper;
            tavo_host.aliases++;
        }
    }
    ZEND_HASH_FOREACH_END();
    zend_hash_destroy(&by_handler);
}

void tavo_hook_functions(void) {
    named_functions = 0;
    tavo_func_foreach(count_function);
    hooks_capacity = named_functions;
    hooks = hooks_capacity != 0 ? pecalloc(hooks_capacity, sizeof(*hooks), 1) : NULL;
    tavo_func_foreach(take_function);
    hook_aliases();
}

void tavo_unhook_functions(void) {
    zend_function* f;
    ZEND_HASH_FOREACH_PTR(CG(function_table), f) {
        if (f->type == ZEND_INTERNAL_FUNCTION && f->internal_function.handler == tavo_call_wrapper) {
            const struct tavo_hook* h = f->internal_function.reserved[tavo_reserved_slot];
            f->internal_function.handler = h->original;
            f->internal_function.reserved[tavo_reserved_slot] = NULL;
        }
    }
    ZEND_HASH_FOREACH_END();
    for (uint32_t i = 0; i < tavo_host.wrapped; i++) {
        zend_string_release(hooks[i].name);
    }
    if (hooks != NULL) {
        pefree(hooks, 1);
    }
    hooks = NULL;
    hooks_capacity = 0;
    tavo_host.wrapped = 0;
    tavo_host.aliases = 0;
}

/* Sets the rules of a function that is wrapped already; one the old rules
 * did not hook is wrapped only at the next start, since hook records never
 * move once a function points at them. */
static uint32_t not_wrapped_until_restart;

static void retake_function(const char* name, const char* info, int hooked, int write_log, const void* descriptor) {
    (void)write_log;
    struct tavo_function_rules rules;
    if (!named_rules(name, info, hooked, descriptor, &rules) || take_construct(name, &rules)) {
        return;
    }
    zend_string* key = zend_string_tolower(zend_string_init(name, strlen(name), 0));
    zend_function* f = zend_hash_find_ptr(CG(function_table), key);
    zend_string_release(key);
    if (f == NULL || f->type != ZEND_INTERNAL_FUNCTION) {
        return;
    }
    if (f->internal_function.handler != tavo_call_wrapper) {
        not_wrapped_until_restart++;
        return;
    }
    struct tavo_hook* h = f->internal_function.reserved[tavo_reserved_slot];
    h->rules = rules;
}

uint32_t tavo_rehook_functions(void) {
    if (hooks == NULL) {
        tavo_hook_functions();
        return 0;
    }
    /* What the old rules said goes first: a function the new rules do not
     * name runs unjudged (its letter 0), and its pattern-database descriptor,
     * which lay in the old mapping, is forgotten. */
    for (uint32_t i = 0; i < tavo_host.wrapped; i++) {
        memset(&hooks[i].rules, 0, sizeof hooks[i].rules);
    }
    memset(&tavo_host.eval_rules, 0, sizeof tavo_host.eval_rules);
    memset(tavo_host.include_rules, 0, sizeof tavo_host.include_rules);
    not_wrapped_until_restart = 0;
    tavo_func_foreach(retake_function);
    return not_wrapped_until_restart;
}
