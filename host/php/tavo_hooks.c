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

/* A hook record and what the host knows of the function it wraps; the
 * reserved slot points at the record, the first member. */
struct hook_entry {
    struct tavo_hook hook;
    int command_arg;   /* the argument sh reads as a command line, -1 none */
    bool object_first; /* a method on an object: the object's text goes first */
};

/* The hook records, in the order they were wrapped: hooks_capacity of them,
 * tavo_host.wrapped used. */
static struct hook_entry* hooks;
static uint32_t hooks_capacity;

/* PHP's functions that hand an argument to sh as a command line (popen's
 * "sh -c"), and which one. */
static const struct {
    const char* name;
    int arg;
} command_functions[] = {
    {"system", 0},   {"exec", 0}, {"shell_exec", 0}, {"passthru", 0},
    {"popen", 0},    {"proc_open", 0}, {"mail", 4}, {"mb_send_mail", 4},
};

static int command_argument(const zend_function* f) {
    if (f->common.scope != NULL) {
        return -1;
    }
    for (size_t i = 0; i < sizeof command_functions / sizeof command_functions[0]; i++) {
        if (zend_string_equals_cstr(f->common.function_name, command_functions[i].name,
                                    strlen(command_functions[i].name))) {
            return command_functions[i].arg;
        }
    }
    return -1;
}

/* The internal function or method a rules name gives ("fwrite",
 * "SplFileObject::fwrite"; case does not matter), or null. */
/* The entry of table under the lower-case form of the length bytes of name. */
static void* find_lower(HashTable* table, const char* name, size_t length) {
    char* key = zend_str_tolower_dup(name, length);
    void* found = zend_hash_str_find_ptr(table, key, length);
    efree(key);
    return found;
}

static zend_function* find_internal(const char* name) {
    const char* colons = strstr(name, "::");
    HashTable* table = CG(function_table);
    if (colons != NULL) {
        zend_class_entry* ce = find_lower(CG(class_table), name, (size_t)(colons - name));
        if (ce == NULL || ce->type != ZEND_INTERNAL_CLASS) {
            return NULL;
        }
        table = &ce->function_table;
        name = colons + 2;
    }
    zend_function* f = find_lower(table, name, strlen(name));
    return f != NULL && f->type == ZEND_INTERNAL_FUNCTION ? f : NULL;
}

static void wrap(zend_function* f, struct hook_entry* e) {
    f->internal_function.reserved[tavo_reserved_slot] = &e->hook;
    f->internal_function.handler = tavo_call_wrapper;
}

/* Wraps the internal function or method name. */
static void hook_function(const char* name, const struct tavo_function_rules* rules) {
    zend_function* f = find_internal(name);
    if (f == NULL) {
        tavo_host.not_present++;
        return;
    }
    if (f->internal_function.handler == tavo_call_wrapper || tavo_host.wrapped == hooks_capacity) {
        return; /* named twice (the count covers every name) */
    }
    struct hook_entry* e = &hooks[tavo_host.wrapped++];
    struct tavo_hook* h = &e->hook;
    h->original = f->internal_function.handler;
    /* A function by PHP's name of it; a method by the rules' name, which
     * says its class. */
    h->name = f->common.scope == NULL
                  ? zend_string_init(ZSTR_VAL(f->common.function_name), ZSTR_LEN(f->common.function_name), 1)
                  : zend_string_init(name, strlen(name), 1);
    h->rules = *rules;
    e->command_arg = command_argument(f);
    e->object_first = f->common.scope != NULL && !(f->common.fn_flags & ZEND_ACC_STATIC) &&
                      !zend_string_equals_literal_ci(f->common.function_name, "__construct");
    h->extra_arguments = e->object_first || e->command_arg >= 0;
    h->writes_files = tavo_provenance_watches(ZSTR_VAL(h->name));
    wrap(f, e);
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

/* Wraps the function f when it is not wrapped yet and its handler is a
 * wrapped function's own: an alias of it. */
static void hook_alias(HashTable* by_handler, zend_function* f) {
    if (f->type != ZEND_INTERNAL_FUNCTION || f->internal_function.handler == tavo_call_wrapper) {
        return;
    }
    struct hook_entry* e = zend_hash_index_find_ptr(by_handler, (zend_ulong)(uintptr_t)f->internal_function.handler);
    if (e != NULL) {
        wrap(f, e);
        tavo_host.aliases++;
    }
}

/* Wraps every alias of a wrapped function among the functions and the
 * methods of internal classes. */
static void hook_aliases(void) {
    HashTable by_handler;
    zend_hash_init(&by_handler, tavo_host.wrapped, NULL, NULL, 1);
    for (uint32_t i = 0; i < tavo_host.wrapped; i++) {
        zend_hash_index_add_ptr(&by_handler, (zend_ulong)(uintptr_t)hooks[i].hook.original, &hooks[i]);
    }
    zend_function* f;
    ZEND_HASH_FOREACH_PTR(CG(function_table), f) {
        hook_alias(&by_handler, f);
    }
    ZEND_HASH_FOREACH_END();
    zend_class_entry* ce;
    ZEND_HASH_FOREACH_PTR(CG(class_table), ce) {
        if (ce->type != ZEND_INTERNAL_CLASS) {
            continue;
        }
        ZEND_HASH_FOREACH_PTR(&ce->function_table, f) {
            hook_alias(&by_handler, f);
        }
        ZEND_HASH_FOREACH_END();
    }
    ZEND_HASH_FOREACH_END();
    zend_hash_destroy(&by_handler);
}

/* A class whose objects hand out their own copy of a method when it is
 * called on an instance: XMLReader::open and XMLReader::XML are static, and
 * an instance call gets a non-static copy the extension made when it started,
 * before the wrap, so $reader->open($url) would bypass it. The class's objects
 * get handlers whose get_method gives the wrapped form of such a copy, judged
 * by the rules of the method it copies. */
#define INSTANCE_COPIES 4
static zend_object* (*instance_create_original)(zend_class_entry*);
static zend_function* (*instance_get_method_original)(zend_object**, zend_string*, const zval*);
static const zend_object_handlers* instance_handlers_of;
static zend_object_handlers instance_handlers;
static struct {
    const zend_function* from;
    zend_internal_function copy;
} instance_copies[INSTANCE_COPIES];

static zend_function* instance_get_method(zend_object** obj, zend_string* name, const zval* key) {
    zend_function* fn = instance_get_method_original(obj, name, key);
    if (fn == NULL || fn->type != ZEND_INTERNAL_FUNCTION || fn->internal_function.handler == tavo_call_wrapper ||
        fn->common.scope == NULL) {
        return fn;
    }
    zend_function* declared = zend_hash_find_ptr_lc(&fn->common.scope->function_table, name);
    if (declared == NULL || declared == fn || declared->type != ZEND_INTERNAL_FUNCTION ||
        declared->internal_function.handler != tavo_call_wrapper) {
        return fn;
    }
    const struct tavo_hook* h = declared->internal_function.reserved[tavo_reserved_slot];
    if (h == NULL || h->original != fn->internal_function.handler) {
        return fn;
    }
    for (size_t i = 0; i < INSTANCE_COPIES; i++) {
        if (instance_copies[i].from == NULL) {
            instance_copies[i].from = fn;
            instance_copies[i].copy = fn->internal_function;
        } else if (instance_copies[i].from != fn) {
            continue;
        }
        /* the hook record of the rules now attached */
        instance_copies[i].copy.handler = tavo_call_wrapper;
        instance_copies[i].copy.reserved[tavo_reserved_slot] = declared->internal_function.reserved[tavo_reserved_slot];
        return (zend_function*)&instance_copies[i].copy;
    }
    return fn;
}

static zend_object* instance_create(zend_class_entry* ce) {
    zend_object* obj = instance_create_original(ce);
    if (instance_handlers_of == NULL) {
        instance_handlers = *obj->handlers;
        instance_get_method_original = obj->handlers->get_method;
        instance_handlers.get_method = instance_get_method;
        instance_handlers_of = obj->handlers;
    }
    if (obj->handlers == instance_handlers_of) {
        obj->handlers = &instance_handlers;
    }
    return obj;
}

static void watch_instance_copies(const char* class_name) {
    zend_class_entry* ce = zend_hash_str_find_ptr(CG(class_table), class_name, strlen(class_name));
    if (ce == NULL || ce->type != ZEND_INTERNAL_CLASS || ce->create_object == NULL ||
        ce->create_object == instance_create || instance_create_original != NULL) {
        return;
    }
    instance_create_original = ce->create_object;
    ce->create_object = instance_create;
}

static void find_object_texts(void);

void tavo_hook_functions(void) {
    find_object_texts();
    named_functions = 0;
    tavo_func_foreach(count_function);
    hooks_capacity = named_functions;
    hooks = hooks_capacity != 0 ? pecalloc(hooks_capacity, sizeof(*hooks), 1) : NULL;
    tavo_func_foreach(take_function);
    hook_aliases();
    watch_instance_copies("xmlreader");
}

static void unwrap_all(HashTable* table) {
    zend_function* f;
    ZEND_HASH_FOREACH_PTR(table, f) {
        if (f->type == ZEND_INTERNAL_FUNCTION && f->internal_function.handler == tavo_call_wrapper) {
            const struct tavo_hook* h = f->internal_function.reserved[tavo_reserved_slot];
            f->internal_function.handler = h->original;
            f->internal_function.reserved[tavo_reserved_slot] = NULL;
        }
    }
    ZEND_HASH_FOREACH_END();
}

void tavo_unhook_functions(void) {
    unwrap_all(CG(function_table));
    zend_class_entry* ce;
    ZEND_HASH_FOREACH_PTR(CG(class_table), ce) {
        if (ce->type == ZEND_INTERNAL_CLASS) {
            unwrap_all(&ce->function_table);
        }
    }
    ZEND_HASH_FOREACH_END();
    for (uint32_t i = 0; i < tavo_host.wrapped; i++) {
        zend_string_release(hooks[i].hook.name);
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
    zend_function* f = find_internal(name);
    if (f == NULL) {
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
        memset(&hooks[i].hook.rules, 0, sizeof hooks[i].hook.rules);
    }
    memset(&tavo_host.eval_rules, 0, sizeof tavo_host.eval_rules);
    memset(tavo_host.include_rules, 0, sizeof tavo_host.include_rules);
    not_wrapped_until_restart = 0;
    tavo_func_foreach(retake_function);
    return not_wrapped_until_restart;
}

/* ---- what the registry holds beside a call's arguments ---- */

/* How an object of a class reads as text: through that class's own
 * internal method (an override of a class the script declares is never
 * called) or its property. Found when the functions are wrapped. */
static struct {
    const char* class_name; /* lower case */
    const char* method;     /* lower case, or null */
    const char* property;   /* or null */
    zend_class_entry* ce;   /* null when this PHP lacks the class */
    zend_function* getter;
} object_texts[] = {
    {"splfileinfo", "getpathname", NULL, NULL, NULL},
    {"phardata", "getpath", NULL, NULL, NULL},
    {"phar", "getpath", NULL, NULL, NULL},
    {"ziparchive", NULL, "filename", NULL, NULL},
};

static void find_object_texts(void) {
    for (size_t i = 0; i < sizeof object_texts / sizeof object_texts[0]; i++) {
        zend_class_entry* ce = zend_hash_str_find_ptr(CG(class_table), object_texts[i].class_name,
                                                      strlen(object_texts[i].class_name));
        object_texts[i].ce = ce;
        object_texts[i].getter = NULL;
        if (ce != NULL && object_texts[i].method != NULL) {
            object_texts[i].getter =
                zend_hash_str_find_ptr(&ce->function_table, object_texts[i].method, strlen(object_texts[i].method));
            if (object_texts[i].getter == NULL || object_texts[i].getter->type != ZEND_INTERNAL_FUNCTION) {
                object_texts[i].ce = NULL;
            }
        }
    }
}

/* The hook of the wrapped call being judged. Its handler is not always the
 * wrapper's: a closure made of a wrapped function (strlen(...),
 * Closure::fromCallable) runs a copy whose handler calls the wrapper. */
static const struct hook_entry* entry_of(const zend_execute_data* call) {
    const zend_function* f = call->func;
    if (f == NULL || f->type != ZEND_INTERNAL_FUNCTION) {
        return NULL;
    }
    return (const struct hook_entry*)f->internal_function.reserved[tavo_reserved_slot];
}

/* The text of obj into *text (a new reference), or false when its class is
 * none of object_texts'. A getter that fails leaves no exception behind. */
static bool object_text(zend_object* obj, zval* text) {
    for (size_t i = 0; i < sizeof object_texts / sizeof object_texts[0]; i++) {
        if (object_texts[i].ce == NULL || !instanceof_function(obj->ce, object_texts[i].ce)) {
            continue;
        }
        zend_object* pending = EG(exception);
        ZVAL_UNDEF(text);
        if (object_texts[i].getter != NULL) {
            if (object_texts[i].getter->internal_function.handler == tavo_call_wrapper) {
                return false; /* never judge a call inside another */
            }
            zend_call_known_function(object_texts[i].getter, obj, obj->ce, text, 0, NULL, NULL);
        } else {
            zval rv;
            zval* value = zend_read_property(object_texts[i].ce, obj, object_texts[i].property,
                                             strlen(object_texts[i].property), true, &rv);
            ZVAL_COPY(text, value);
            if (value == &rv) {
                zval_ptr_dtor(&rv);
            }
        }
        if (EG(exception) != pending && pending == NULL) {
            zend_clear_exception();
        }
        return true;
    }
    return false;
}

void tavo_hook_object_argument(zend_execute_data* call) {
    const struct hook_entry* e = entry_of(call);
    if (e == NULL || !e->object_first) {
        return;
    }
    zval text;
    if (Z_TYPE(call->This) == IS_OBJECT && object_text(Z_OBJ(call->This), &text)) {
        if (Z_TYPE(text) == IS_STRING) {
            tavo_add_func_param_value_add_new(Z_STRVAL(text), Z_STRLEN(text));
        } else {
            tavo_add_func_param_value_add_new("", 0);
        }
        zval_ptr_dtor(&text);
        return;
    }
    tavo_add_func_param_value_add_new("", 0); /* the arguments keep their places */
}

#define TAVO_SHELL_READING_CAP ((size_t)8 << 20)

void tavo_hook_command_argument(zend_execute_data* call, zend_string** reading) {
    const struct hook_entry* e = entry_of(call);
    if (e == NULL || e->command_arg < 0 || (uint32_t)e->command_arg >= ZEND_CALL_NUM_ARGS(call)) {
        return;
    }
    zval* arg = ZEND_CALL_ARG(call, e->command_arg + 1);
    ZVAL_DEREF(arg);
    const char* text;
    size_t length;
    if (Z_TYPE_P(arg) == IS_STRING) {
        text = Z_STRVAL_P(arg);
        length = Z_STRLEN_P(arg);
    } else {
        /* what the registry recorded of it */
        int index = e->command_arg, recorded = 0;
        text = tavo_get_params_index_new(&index, &recorded);
        if (text == NULL) {
            return;
        }
        length = (size_t)recorded;
    }
    /* sh's reading writes each operator as a word of its own: at most three
     * bytes for each byte read, and the terminator; no command sh can be
     * handed is longer than the cap (the kernel's limits are far below). */
    size_t room = length < TAVO_SHELL_READING_CAP / 3 ? length * 3 + 2 : TAVO_SHELL_READING_CAP;
    zend_string* read = zend_string_alloc(room - 1, 0);
    size_t n = tavo_shell_read(text, length, ZSTR_VAL(read), room);
    if (n == length && memcmp(ZSTR_VAL(read), text, n) == 0) {
        zend_string_efree(read);
        return;
    }
    ZSTR_LEN(read) = n;
    /* whole: a long command must not hide its end from the rules */
    tavo_add_func_param_whole(ZSTR_VAL(read), n);
    *reading = read;
}
