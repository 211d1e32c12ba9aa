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
 *
 * One attach per process makes the newest usable rules of the installation
 * the process's rules: a mapped dump when it is as new as its rules file,
 * else the rules file read under a shared lock on ".tavo-lock". The signature
 * set ("sigs/PA_RULES_VERSION/") wins over the installation's own ".rules"
 * unless it is older. Files that are not regular files, or that other users
 * can write, are treated as absent.
 * ------------------------------------------------------------------------- */

/* Results of tavo_make_global_copy (and 0, 1, 4 of tavo_restore_dump). */
#define TAVO_ATTACH_OK 0
#define TAVO_ATTACH_NO_LOCK_FILE 1
#define TAVO_ATTACH_NO_STORAGE 2
#define TAVO_ATTACH_NO_ROOT 3
#define TAVO_ATTACH_LOCK_REFUSED 4

/* The host's attach options. The host's own record may hold more fields
 * after these two; the library reads only these. */
struct tavo_storage_options {
    const char* rules_path; /* a rules file to attach instead of the installation's, or null */
    const char* app_id;     /* application whose whitelist to load; null or "-1..." names none */
};
#ifdef __cplusplus
static_assert(sizeof(struct tavo_storage_options) == 16, "options record: 16 bytes");
static_assert(offsetof(struct tavo_storage_options, rules_path) == 0, "rules_path at 0");
static_assert(offsetof(struct tavo_storage_options, app_id) == 8, "app_id at 8");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(struct tavo_storage_options) == 16, "options record: 16 bytes");
_Static_assert(offsetof(struct tavo_storage_options, rules_path) == 0, "rules_path at 0");
_Static_assert(offsetof(struct tavo_storage_options, app_id) == 8, "app_id at 8");
#endif

/* Releases a storage area given its address. */
typedef void (*tavo_storage_release_fn)(void* area);

/* Attaches the rules (options may be null) and loads the whitelist and the
 * script list; a previous attach is released first. 0 attached; 1 the lock
 * file cannot be opened and 4 the lock is not granted (only with rules_path;
 * the state is left as it was); 2 no rules storage could be loaded; 3 the
 * storage has no root record. On 2 and 3 the library is detached. */
TAVO_API int tavo_make_global_copy(const struct tavo_storage_options* options);

/* Releases the attached storage, the whitelist, the script rules and the
 * pattern database; the library is detached afterwards. Safe when detached. */
TAVO_API void tavo_free_global_copy(void);

/* Loads the newest usable storage of the installation (checked and with its
 * expressions prepared), sets *release to the function that releases it and
 * records the chosen rules file as the current database path. The storage,
 * owned by the caller, or null. Leaves the attached state alone. */
TAVO_API void* tavo_restore_from_options(tavo_storage_release_fn* release);

/* Reads the rules file at path (key: the rules-file key) under the shared
 * lock and makes it the attached storage (null when it fails its checks),
 * releasing a previous attach first. 0, 1 (lock file cannot be opened) or 4
 * (lock not granted); on 1 and 4 nothing changes. */
TAVO_API int tavo_restore_dump(const char* path, unsigned char key);

/* The database version of the rules in use: 0 a rules storage, 1 a pattern
 * database. */
TAVO_API void tavo_set_database_version(int32_t version);
TAVO_API int32_t tavo_get_database_version(void);

/* The path of the rules in use (4096-byte buffer owned by the library; "" before any). */
TAVO_API const char* tavo_get_current_db_path(void);

/* Replaces the configuration with the "key = value" lines of the file at
 * path (blanks around both trimmed; the last line of a key wins). A file that
 * cannot be opened leaves the configuration empty. */
TAVO_API void tavo_read_internal_config(const char* path);

/* The value of key in the configuration (owned by the library, valid until
 * the next read or free), or null. */
TAVO_API const char* tavo_get_config_key(const char* key);

/* Empties the configuration. */
TAVO_API void tavo_free_internal_config(void);

/* A malloc copy of the environment variable name when it is set, not empty
 * and made only of letters, digits, '_' and '-'; otherwise a copy of
 * default_value when that is not empty; otherwise null. The caller frees it. */
TAVO_API char* tavo_getenv(const char* name, const char* default_value);

/* (end of section 8) */

/* ---------------------------------------------------------------------------
 * 9. Script rules, current script, exclude pattern
 *
 * The current script is the PHP file the host executes, kept cleaned of the
 * suffix PHP gives to evaluated code. Script rules apply to one script (or,
 * under the key "*", to every script); they are loaded from
 * "phptavorin.compiled.rules/" on the first check in a script and cached.
 * ------------------------------------------------------------------------- */

/* The rules of one script key, loaded and cached by the library. */
struct tavo_script_rules_entry {
    void* first_rule;                /* first rule record of the key's list */
    void* storage;                   /* the storage area holding it */
    tavo_storage_release_fn release; /* releases storage */
};
#ifdef __cplusplus
static_assert(sizeof(struct tavo_script_rules_entry) == 24, "script rules entry: 24 bytes");
static_assert(offsetof(struct tavo_script_rules_entry, first_rule) == 0, "first_rule at 0");
static_assert(offsetof(struct tavo_script_rules_entry, storage) == 8, "storage at 8");
static_assert(offsetof(struct tavo_script_rules_entry, release) == 16, "release at 16");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(struct tavo_script_rules_entry) == 24, "script rules entry: 24 bytes");
_Static_assert(offsetof(struct tavo_script_rules_entry, first_rule) == 0, "first_rule at 0");
_Static_assert(offsetof(struct tavo_script_rules_entry, storage) == 8, "storage at 8");
_Static_assert(offsetof(struct tavo_script_rules_entry, release) == 16, "release at 16");
#endif

/* Makes name the current script and selects its whitelist entry from
 * whitelist (or from the attached whitelist when null). A name starting with
 * '[' is ignored unless force is set, when it clears the current script; the
 * same name again is ignored unless force is set; null clears it. A name of
 * 4096 bytes or more clears it too. The library keeps the name pointer only
 * as a cache key and never reads it after the call. */
TAVO_API void tavo_set_cur_php_fname(const char* name, struct tavo_map* whitelist, int force);

/* The first byte of the current script name: non-zero while one is set. */
TAVO_API int tavo_isset_cur_php_fname(void);

/* Clears the current script name (its whitelist entry stays). */
TAVO_API void tavo_reset_cur_php_fname(void);

/* Clears the current script name; returns 0. */
TAVO_API int tavo_free_cur_php_fname(void);

/* The current script name ("" when none), owned by the library. */
TAVO_API const char* tavo_get_cur_php_fname(void);

/* The whitelist entry selected for the current script (its id list), or null. */
TAVO_API const unsigned char* tavo_get_cur_php_whitelist(void);

/* Cuts an evaluated-code suffix ("(12) : eval()'d code") off name in place. */
TAVO_API void tavo_extract_correct_php_script_name(char* name);

/* Loads the script list of the installation (done by every attach). */
TAVO_API void tavo_load_script_rules(void);

/* The rules of key (a script name or "*") while host_name, the host's
 * pointer to the current script name, is not null; null when the key has no
 * rules. Consecutive calls with the same host pointer answer from a memo.
 * The entry stays owned by the library until the rules are reset. */
TAVO_API const struct tavo_script_rules_entry* tavo_get_script_rules(const char* key, const char* host_name);

/* Releases every loaded script rules file and forgets the cache and memos. */
TAVO_API void tavo_reset_script_rules(void);
/* The same as tavo_reset_script_rules. */
TAVO_API void tavo_free_queue(void);
/* tavo_reset_script_rules, then releases the script list (done at release). */
TAVO_API void tavo_free_script_rules(void);

/* Reloads the exclude pattern "pd-combined-compiled" of the installation when
 * its modification time advanced (path is not used). A file that is not a
 * compiled pattern PCRE accepts leaves no pattern loaded. */
TAVO_API void tavo_load_exclude_list(const char* path);
/* Drops the loaded exclude pattern. */
TAVO_API void tavo_free_exclude_list(void);
/* Turns the exclude pattern check on (non-zero, the default) or off. */
TAVO_API void tavo_set_exclude_list_opt(int on);

/* Compares two times given as seconds and nanoseconds: 1 when b is earlier
 * than a, -1 when a is earlier than b, 0 when equal. */
TAVO_API int tavo_compare_timespec_queue(int64_t a_sec, int64_t a_nsec, int64_t b_sec, int64_t b_nsec);

/* Opens path as the malware directory (the library keeps the host's
 * pointer), closing the previous one. The new handle, -1 when it cannot be
 * opened or path is null, 0 for an empty path (none is open then). */
TAVO_API int tavo_set_malware_directory_config(const char* path);

/* Clears the test flag. */
TAVO_API void tavo_check_test_enabled(void);
/* The test flag. */
TAVO_API int tavo_is_test_env_enabled(void);

/* (end of section 9) */

/* ---------------------------------------------------------------------------
 * 10. Call checks, prechecks and targets
 * ------------------------------------------------------------------------- */

/* (end of section 10) */

/* ---------------------------------------------------------------------------
 * 11. Pattern database
 * ------------------------------------------------------------------------- */

/* 1 when a pattern database is mapped and usable, else 0. The library
 * knows no pattern database yet: always 0. */
TAVO_API int tavo_pd_database_init(void);
/* Releases the pattern database, if any. */
TAVO_API void tavo_pd_database_deinit(void);

/* (end of section 11) */

/* ---------------------------------------------------------------------------
 * 12. Listings and debug log
 * ------------------------------------------------------------------------- */

/* (end of section 12) */

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVO_STORAGE_H */
