/* tavo_args.c: the arguments of a hooked call, as PHP will use them.
 *
 * Strings go to the parameter registry whole (every byte, NULs included, at
 * their whole length; the registry reads a long one in place). An object
 * passed where the function takes a string is converted here, once, and the
 * converted string replaces it in the call frame: the function receives the
 * very value that was judged, and __toString runs once. An array is judged
 * as the text PHP makes of it (file_put_contents writes its elements one
 * after the other, and receives that text instead; a command given as an
 * array is judged as the words joined by spaces), and its string elements
 * follow the arguments, each alone, while slots remain. A path or URL behind a
 * stream wrapper (compress.zlib://, phar://, file://, php://filter/.../
 * resource=) is judged as the path or URL it wraps, at the argument's place;
 * the whole text follows the call's arguments, so that rules on any
 * argument still see the wrapper itself.
 *
 * The common call (strings and numbers, no wrapper) allocates nothing. */
#ifdef HAVE_CONFIG_H
#include "config.h"
#endif

#include "php.h"
#include "zend_smart_str.h"
#include "zend_strtod.h"

#include "php_tavo.h"

/* ---- stream wrappers ---- */

struct wrapper_prefix {
    const char* text;
    size_t length;
};

/* The wrappers whose target is the rest of the text. */
static const struct wrapper_prefix plain_wrappers[] = {
    {"compress.zlib://", sizeof "compress.zlib://" - 1},
    {"compress.bzip2://", sizeof "compress.bzip2://" - 1},
    {"phar://", sizeof "phar://" - 1},
    {"file://", sizeof "file://" - 1},
};

/* Whether a text of length bytes may start with a wrapper's name: every
 * one starts with c, f or p, in either case, and is longer than 7 bytes. */
static inline bool may_name_wrapper(const char* text, size_t length) {
    if (length <= 7) {
        return false;
    }
    char first = (char)(text[0] | 0x20);
    return first == 'p' || first == 'c' || first == 'f';
}

/* The text a wrapper of text (length bytes) wraps, its length in *out: a
 * suffix of text, so NUL-terminated as text is; text itself when it names
 * no wrapper. Wrappers inside wrappers are seen through too. */
const char* tavo_unwrapped_path(const char* text, size_t length, size_t* out) {
    for (int depth = 0; depth < 8 && may_name_wrapper(text, length); depth++) {
        const char* next = NULL;
        if (length > 7 && (text[0] | 0x20) == 'p' && strncasecmp(text, "php://filter/", 13) == 0) {
            /* php://filter/read=.../resource=TARGET: the target is the rest */
            const char* resource = php_memnstr(text, "/resource=", 10, text + length);
            if (resource != NULL) {
                next = resource + 10;
            }
        } else if (length > 7) {
            for (size_t i = 0; i < sizeof plain_wrappers / sizeof plain_wrappers[0]; i++) {
                const struct wrapper_prefix* w = &plain_wrappers[i];
                if (length > w->length && (text[0] | 0x20) == w->text[0] &&
                    strncasecmp(text, w->text, w->length) == 0) {
                    next = text + w->length;
                    break;
                }
            }
        }
        if (next == NULL) {
            break;
        }
        length -= (size_t)(next - text);
        text = next;
    }
    *out = length;
    return text;
}

/* ---- conversions ---- */

/* Whether parameter i of f takes objects as objects (a class such as
 * CURLFile, or the type object), so that the hook leaves an object there
 * as it is; a string or mixed parameter does not. */
static bool takes_objects(const zend_function* f, uint32_t i) {
    if (f->common.arg_info == NULL) {
        return false;
    }
    uint32_t declared = f->common.num_args;
    if (i >= declared) {
        if (!(f->common.fn_flags & ZEND_ACC_VARIADIC)) {
            return false;
        }
        i = declared;
    }
    zend_type type = f->common.arg_info[i].type;
    if (ZEND_TYPE_IS_COMPLEX(type)) {
        return true;
    }
    uint32_t mask = ZEND_TYPE_PURE_MASK(type);
    return (mask & MAY_BE_OBJECT) != 0 && (mask & MAY_BE_ANY) != MAY_BE_ANY;
}

/* The text of a scalar or a convertible object as PHP makes it, a new
 * string; null for what PHP does not make a text of (arrays, resources,
 * objects without __toString) and, with an exception pending, when the
 * conversion threw. */
static zend_string* text_of(zval* v) {
    ZVAL_DEREF(v);
    switch (Z_TYPE_P(v)) {
    case IS_STRING:
        return zend_string_copy(Z_STR_P(v));
    case IS_NULL:
    case IS_FALSE:
    case IS_TRUE:
    case IS_LONG:
    case IS_DOUBLE:
        return zval_get_string_func(v);
    case IS_OBJECT:
        return Z_OBJCE_P(v)->__tostring != NULL ? zval_try_get_string_func(v) : NULL;
    default:
        return NULL;
    }
}

/* The elements of an array joined by separator, a new string; null with an
 * exception pending when an element's conversion threw. */
static zend_string* joined(HashTable* elements, const char* separator) {
    smart_str out = {0};
    size_t separator_length = strlen(separator);
    bool first = true;
    zval* element;
    ZEND_HASH_FOREACH_VAL(elements, element) {
        zend_string* text = text_of(element);
        if (text == NULL) {
            if (EG(exception) != NULL) {
                smart_str_free(&out);
                return NULL;
            }
            continue;
        }
        if (!first) {
            smart_str_appendl(&out, separator, separator_length);
        }
        first = false;
        smart_str_append(&out, text);
        zend_string_release(text);
    }
    ZEND_HASH_FOREACH_END();
    smart_str_0(&out);
    return out.s != NULL ? smart_str_extract(&out) : ZSTR_EMPTY_ALLOC();
}

/* ---- recording ---- */

/* Adds a scalar that is not a string, as PHP converts it to a string.
 * Numbers are written in a buffer of the stack, as PHP's own conversions
 * write them (zend_long_to_str, zend_double_to_str): the registry copies a
 * value that short. */
static void add_scalar(zval* arg) {
    switch (Z_TYPE_P(arg)) {
    case IS_LONG: {
        char buffer[MAX_LENGTH_OF_LONG + 1];
        char* end = buffer + sizeof buffer - 1;
        *end = 0;
        char* start = zend_print_long_to_buf(end, Z_LVAL_P(arg));
        tavo_add_func_param_whole(start, (uint64_t)(end - start));
        break;
    }
    case IS_DOUBLE: {
        char buffer[ZEND_DOUBLE_MAX_LENGTH];
        int precision = (int)EG(precision);
        zend_gcvt(Z_DVAL_P(arg), precision ? precision : 1, '.', 'E', buffer);
        tavo_add_func_param_whole(buffer, strlen(buffer));
        break;
    }
    case IS_TRUE:
        tavo_add_func_param_whole("1", 1);
        break;
    default:
        tavo_add_func_param_whole("", 0); /* null, false, resources, objects kept as objects */
        break;
    }
}

bool tavo_prepare_arguments(zend_execute_data* call, const char* function, struct tavo_call_texts* texts) {
    texts->any = false; /* joined[] is read only once an array was joined */
    const zend_function* f = call->func;
    uint32_t count = ZEND_CALL_NUM_ARGS(call);
    if (count > TAVO_CALL_TEXTS) {
        count = TAVO_CALL_TEXTS;
    }
    for (uint32_t i = 0; i < count; i++) {
        zval* slot = ZEND_CALL_ARG(call, i + 1);
        zval* arg = slot;
        ZVAL_DEREF(arg);
        if (Z_TYPE_P(arg) == IS_OBJECT && arg == slot && Z_OBJCE_P(arg)->__tostring != NULL &&
            !takes_objects(f, i)) {
            /* Converted once: the function gets the judged string. */
            zend_string* text = zval_try_get_string_func(arg);
            if (text == NULL) {
                return false;
            }
            zval_ptr_dtor(slot);
            ZVAL_STR(slot, text);
        } else if (Z_TYPE_P(arg) == IS_ARRAY && arg == slot) {
            /* (an array passed by reference is one the function fills, such
             * as exec's output: nothing PHP uses) */
            bool data = i == 1 && strcmp(function, "file_put_contents") == 0;
            zend_string* text = joined(Z_ARRVAL_P(arg), data ? "" : " ");
            if (text == NULL) {
                return false;
            }
            if (data) {
                /* what PHP would write, written from the judged text */
                zval_ptr_dtor(slot);
                ZVAL_STR(slot, text);
            } else {
                if (!texts->any) {
                    memset(texts->joined, 0, sizeof texts->joined);
                    texts->any = true;
                }
                texts->joined[i] = text;
            }
        }
    }
    return true;
}

void tavo_record_arguments(zend_execute_data* call, const struct tavo_call_texts* texts) {
    uint32_t count = ZEND_CALL_NUM_ARGS(call);
    if (count > TAVO_CALL_TEXTS) {
        count = TAVO_CALL_TEXTS;
    }
    /* The whole texts of the arguments given through a wrapper, added after
     * the arguments. */
    const zend_string* wrapped[TAVO_CALL_TEXTS];
    uint32_t wrapped_count = 0;
    const bool joined = texts->any;
    for (uint32_t i = 0; i < count; i++) {
        if (joined && texts->joined[i] != NULL) {
            tavo_add_func_param_whole(ZSTR_VAL(texts->joined[i]), ZSTR_LEN(texts->joined[i]));
            continue;
        }
        zval* arg = ZEND_CALL_ARG(call, i + 1);
        ZVAL_DEREF(arg);
        if (Z_TYPE_P(arg) != IS_STRING) {
            add_scalar(arg);
            continue;
        }
        const char* text = Z_STRVAL_P(arg);
        size_t length = Z_STRLEN_P(arg);
        if (may_name_wrapper(text, length)) {
            text = tavo_unwrapped_path(text, length, &length);
            if (text != Z_STRVAL_P(arg)) {
                wrapped[wrapped_count++] = Z_STR_P(arg);
            }
        }
        tavo_add_func_param_whole(text, length);
    }
    for (uint32_t i = 0; i < wrapped_count && count + i < TAVO_CALL_TEXTS; i++) {
        tavo_add_func_param_whole(ZSTR_VAL(wrapped[i]), ZSTR_LEN(wrapped[i]));
    }
    /* Then the string elements of the arrays judged joined, each alone, in
     * the slots left (rules on any argument then see an element as they see
     * an argument). */
    for (uint32_t i = 0; joined && i < count; i++) {
        if (texts->joined[i] == NULL) {
            continue;
        }
        zval* arg = ZEND_CALL_ARG(call, i + 1);
        ZVAL_DEREF(arg);
        zval* element;
        ZEND_HASH_FOREACH_VAL(Z_ARRVAL_P(arg), element) {
            ZVAL_DEREF(element);
            if (Z_TYPE_P(element) == IS_STRING &&
                tavo_add_func_param_whole(Z_STRVAL_P(element), Z_STRLEN_P(element)) != 0) {
                return; /* every slot in use */
            }
        }
        ZEND_HASH_FOREACH_END();
    }
}

void tavo_release_call_texts(zend_execute_data* call, struct tavo_call_texts* texts) {
    if (!texts->any) {
        return;
    }
    uint32_t count = call != NULL ? ZEND_CALL_NUM_ARGS(call) : 0;
    for (uint32_t i = 0; i < count && i < TAVO_CALL_TEXTS; i++) {
        if (texts->joined[i] != NULL) {
            zend_string_release(texts->joined[i]);
            texts->joined[i] = NULL;
        }
    }
}
