/* tavo_storage.h: the runtime library's interface for the host extension.
 *
 * Plain C: every operation here has C linkage, takes and returns only C types,
 * and never lets a C++ exception escape. The library reports through return
 * values and prints nothing on its own (dump operations write only to the
 * descriptor they are given).
 *
 * Every operation is marked TAVO_API: the shared library exports exactly
 * these and hides everything else.
 *
 * Sections:
 *   1. Shared types
 *   2. Rules whitelist files
 *   3. Install root and paths
 *   4. Queue buffer, path and string utilities
 *   5. Counters and statistics
 *   6. Call parameters and fast list checks
 *   7. Server variables, environment filter, prepared buffer
 *   8. Attach and release, configuration
 *   9. Script rules, current script, exclude pattern
 *  10. Call checks, prechecks and targets
 *  11. Pattern database
 *  12. Listings and debug log
 */
#ifndef TAVO_STORAGE_H
#define TAVO_STORAGE_H

#include <stddef.h>
#include <stdint.h>

/* Version of this interface and of the library built from it. The major
 * number is the shared library's SONAME version: it changes when an
 * operation or a shared type changes incompatibly; the minor number grows
 * when operations are added. */
#define TAVO_STORAGE_VERSION_MAJOR 0
#define TAVO_STORAGE_VERSION_MINOR 1
#define TAVO_STORAGE_VERSION_PATCH 0
#define TAVO_STORAGE_VERSION                                          \
    (TAVO_STORAGE_VERSION_MAJOR * 10000 + TAVO_STORAGE_VERSION_MINOR * 100 + \
     TAVO_STORAGE_VERSION_PATCH)

#if defined(__GNUC__)
#define TAVO_API __attribute__((visibility("default")))
#else
#define TAVO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------
 * 1. Shared types
 * ------------------------------------------------------------------------- */

/* A string-keyed heap map that the library fills for the host. The host
 * allocates it (32 bytes, any alignment), zeroes it (all zero is an empty
 * map) and passes it by address; its bytes belong to the library. */
struct tavo_map {
    unsigned char opaque[32];
};

#if defined(__cplusplus)
static_assert(sizeof(struct tavo_map) == 32, "struct tavo_map is 32 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(struct tavo_map) == 32, "struct tavo_map is 32 bytes");
#endif

/* (end of section 1) */

/* ---------------------------------------------------------------------------
 * 2. Rules whitelist files
 *
 * A whitelist file names, per PHP script path, rule ids that must not fire for
 * that script, plus at most one common list for every script. The whole file
 * is read into one process-wide buffer and the map's values point into it: a
 * whitelist map stays valid until the next read or tavo_free_wl_buffer().
 *
 * Id lists, as the map's values and the common entry point at them:
 *   version 3: 32 unsigned 32-bit ids, slots without an id hold 0;
 *   version 4: a count byte N, then N unsigned 32-bit ids at any alignment.
 * A list holding a nonzero id is sorted largest first (zeros last).
 * ------------------------------------------------------------------------- */

/* Reads the whitelist file at path into m (an all-zero or emptied map).
 * A file that cannot be opened or measured, of an unknown version, of a wrong
 * size (version 3) or too large for a read buffer to be had adds nothing; of a
 * version 4 file, the records before the first one that does not fit are
 * added; a null m or path reads nothing. Release m with
 * tavo_free_rules_whitelist() before the next read. */
TAVO_API void tavo_read_whitelist_from_file(struct tavo_map* m, const char* path);

/* As tavo_read_whitelist_from_file; when fd >= 0 also writes the file's
 * content as YAML to fd. */
TAVO_API void tavo_read_whitelist_from_file2(struct tavo_map* m, const char* path, int fd);

/* Empties and releases m (null is fine) and clears the common whitelist
 * entry. The read buffer is kept for the next read. */
TAVO_API void tavo_free_rules_whitelist(struct tavo_map* m);

/* Returns the reader to its static buffer, releasing a heap buffer. Call only
 * once no whitelist map refers to the buffer any more. */
TAVO_API void tavo_free_wl_buffer(void);

/* The API version of the last file read (its first four bytes), 3 before any
 * file has been read; it tells how to read an id list. */
TAVO_API uint32_t tavo_whitelist_api_version(void);

/* The id list of the common whitelist record, or null. It points into the
 * read buffer. */
TAVO_API const unsigned char* tavo_common_whitelist_entry(void);

/* (end of section 2) */

/* ---------------------------------------------------------------------------
 * 3. Install root and paths
 * ------------------------------------------------------------------------- */

/* Every installation path of the runtime (rules, dumps, lock file,
 * whitelists, applications, script rules, exclude pattern, pattern databases)
 * lies under one root, "/usr/share/tavo-php-opts/" unless the build chose
 * another default. */

/* Sets the root for this process; call it before attaching. Null restores the
 * build's default. A root that is empty, not absolute, or too long for the
 * path buffers is refused with -1 and changes nothing; 0 otherwise. A missing
 * trailing '/' is added. */
TAVO_API int tavo_set_install_root(const char* dir);

/* The current root, ending with '/'. It stays owned by the library. */
TAVO_API const char* tavo_get_install_root(void);

/* (end of section 3) */

/* ---------------------------------------------------------------------------
 * 4. Queue buffer, path and string utilities
 * ------------------------------------------------------------------------- */

/* (end of section 4) */

/* ---------------------------------------------------------------------------
 * 5. Counters and statistics
 * ------------------------------------------------------------------------- */

/* (end of section 5) */

/* ---------------------------------------------------------------------------
 * 6. Call parameters and fast list checks
 *
 * The parameter registry holds the arguments of the current hooked call: ten
 * slots, each an 8-byte prefix "PHPFP_A=" .. "PHPFP_J=" followed by the value,
 * so that a slot reads as a whole like an environment assignment. The host
 * empties it for each call and adds the arguments in order; the checks walk
 * it with an index that starts at 0 and reads -1 at the end. Values are cut
 * to 1023 bytes when longer than 1024; a value always ends with a NUL at its
 * recorded length (or earlier, at its own NUL), and the bytes between are
 * zero.
 *
 * The parameter list is the older, linked form (the host owns the record,
 * the library the nodes). Both records have their natural C layout:
 *   tavo_param_node (40 bytes): value 0, name 8, index 16, next 24, length 32
 *   tavo_param_list (24 bytes): head 0, tail 8, count 16, error 20
 * ------------------------------------------------------------------------- */

struct tavo_param_node {
    char* value;                   /* heap copy of the value */
    char* name;                    /* heap copy of the name, or null */
    int32_t index;                 /* 1 for the first node, then one more each */
    struct tavo_param_node* next;  /* next node, or null */
    int32_t length;                /* recorded length (the given one, at most 1024) */
};

struct tavo_param_list {
    struct tavo_param_node* head;  /* first node, or null */
    struct tavo_param_node* tail;  /* last node, or null */
    int32_t count;                 /* number of nodes */
    int32_t error;                 /* 1 once an addition failed; never cleared here */
};

/* Adds a value (null reads as empty) to the next free slot: 0, or -1 when all
 * ten slots are in use (nothing changes). A length above 1024 is recorded as
 * 1023; the value is copied up to its NUL or its recorded length. */
TAVO_API int tavo_add_func_param_value_add_new(const char* value, uint64_t length);
/* The same as tavo_add_func_param_value_add_new. */
TAVO_API int tavo_add_func_param_value_new(const char* value, uint64_t length);
/* The same as tavo_add_func_param_value_add_new. */
TAVO_API int tavo_add_func_param_new(const char* value, uint64_t length);
/* Empties the registry (the number in use becomes 0). */
TAVO_API void tavo_free_func_params_new(void);
/* The value of slot *index with its recorded length in *length; null, with
 * *index = -1 and *length = 0, when *index is negative, above 9 or not below
 * the number in use. The value stays owned by the registry. */
TAVO_API const char* tavo_get_params_index_new(int* index, int* length);
/* As tavo_get_params_index_new, then advances *index unless it became -1. */
TAVO_API const char* tavo_get_params_new(int* index, int* length);
/* The number of slots in use. */
TAVO_API int tavo_get_params_new_numb(void);
/* Slot n as a whole (prefix and value, NUL-terminated), or null when n is
 * negative, above 9 or not below the number in use. */
TAVO_API const char* tavo_get_params_new_raw(int n);

/* Appends a node: a copy of at most length bytes of value (null reads as
 * empty) up to its NUL, recorded with length capped at 1024, and a copy of
 * name when not null. 0; -1 with list->error = 1 when memory runs out or the
 * length is negative (the list is otherwise unchanged); -1 for a null list.
 * The last argument is not read. */
TAVO_API int tavo_add_func_param_value_add(struct tavo_param_list* list, const char* value, const char* name,
                                           int length, int unused);
/* As tavo_add_func_param_value_add with no name; the third argument is not
 * read. */
TAVO_API int tavo_add_func_param_value(struct tavo_param_list* list, const char* value, const char* unused,
                                       int length);
/* As tavo_add_func_param_value_add with no name. */
TAVO_API int tavo_add_func_param(struct tavo_param_list* list, const char* value, int length);
/* Frees every node with its value and name and empties the list (error keeps
 * its value). Returns list, or null when it was already empty or is null. */
TAVO_API struct tavo_param_list* tavo_free_func_params(struct tavo_param_list* list);

/* Copies the three function-info bytes of a hooked function (its letter, 'd'
 * or 's', '0' plus its list mask) from the attached storage into out and
 * returns out; null when no storage is attached or the name is not hooked. */
TAVO_API char* tavo_is_function_hooked(const char* name, char* out);
/* The list mask of a function info: byte 2 minus '0' (unsigned); 0 for null.
 * Bits: 1 suspicious files, 2 black URLs, 4 rce patterns, 8 log check. */
TAVO_API unsigned tavo_get_params_flags(const char* info);
/* 1 when no storage is attached or "eval" is hooked, else 0. */
TAVO_API int tavo_is_eval_in_func_list(void);

/* 1 when a stored rce pattern (head: the first record of the attached
 * storage's rce pattern list, or null) matches a parameter of 2 bytes or more
 * from its start; a match of a pattern marked for logging also sets the rce
 * logger flag. text is not read. */
TAVO_API int tavo_fast_bad_syscall_detection_files(const char* text, const void* head);
/* 1 when the domain of a parameter of 5 bytes or more is a key of domains
 * (a storage map, or null). text is not read. */
TAVO_API int tavo_fast_bad_syscall_detection_by_map_domain(const char* text, const struct tavo_map* domains);
/* 1 when a parameter longer than 4 bytes ends with a name of set (a stored
 * reverse-ordered set, or null). */
TAVO_API int tavo_fast_bad_syscall_detection_by_map_reverse(const void* set);
/* Writes the host name of url into out (size bytes, always NUL-terminated
 * when size > 0): after the first "://", without a leading "www.", up to the
 * first ':' or '/'; a rest of at most 3 bytes is taken as it is. Null url
 * reads as empty; nothing is written for a null out or a size below 1. */
TAVO_API void tavo_extract_domain_name(const char* url, char* out, int size);
/* Upper-cases *letter (a-z) when mask has bit 4 and a stored rce pattern
 * matches a parameter, or else when mask has bit 2 and a parameter's domain is
 * a black-listed one. text is handed to the checks unchanged. */
TAVO_API void tavo_param_check(char* letter, const char* text, int mask);

/* (end of section 6) */

/* ---------------------------------------------------------------------------
 * 7. Server variables, environment filter, prepared buffer
 * ------------------------------------------------------------------------- */

/* (end of section 7) */

/* ---------------------------------------------------------------------------
 * 8. Attach and release, configuration
 * ------------------------------------------------------------------------- */

/* (end of section 8) */

/* ---------------------------------------------------------------------------
 * 9. Script rules, current script, exclude pattern
 * ------------------------------------------------------------------------- */

/* (end of section 9) */

/* ---------------------------------------------------------------------------
 * 10. Call checks, prechecks and targets
 * ------------------------------------------------------------------------- */

/* (end of section 10) */

/* ---------------------------------------------------------------------------
 * 11. Pattern database
 * ------------------------------------------------------------------------- */

/* (end of section 11) */

/* ---------------------------------------------------------------------------
 * 12. Listings and debug log
 * ------------------------------------------------------------------------- */

/* (end of section 12) */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVO_STORAGE_H */
