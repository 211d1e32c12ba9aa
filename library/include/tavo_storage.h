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

/* ---------------------------------------------------------------------------
 * 4. Queue buffer, path and string utilities
 * ------------------------------------------------------------------------- */

/* The queue buffer: the letters of the hooked calls of a request, newest
 * first, each followed by '|' (after calls b then a it reads "a|b|"). It is
 * the text that the rules' detection patterns are matched against.
 *
 * A record is one block: this 48-byte header, then a data area of
 * `capacity` bytes that holds the text right-aligned (a fresh text ends at
 * the area's last byte). It keeps at most TAVO_QUEUE_BUFFER_MAX_ENTRIES
 * entries, fewer when the area cannot hold that many. The library owns one
 * record of TAVO_QUEUE_BUFFER_SIZE bytes; the underscore-prefixed operations
 * work on any record the host supplies. */
#define TAVO_QUEUE_BUFFER_SIZE 4096
#define TAVO_QUEUE_BUFFER_MAX_ENTRIES 512

struct tavo_queue_buffer {
    uint64_t window;   /* repeat window given at initialisation */
    uint64_t entries;  /* entries held */
    uint64_t anyop;    /* operations counted since the last letter was added */
    uint64_t length;   /* text length with its terminator (1 when empty) */
    char* start;       /* first byte of the text, inside the data area */
    uint64_t capacity; /* data area size: block size minus this header */
};

#if defined(__cplusplus)
static_assert(sizeof(struct tavo_queue_buffer) == 48, "struct tavo_queue_buffer is 48 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(struct tavo_queue_buffer) == 48, "struct tavo_queue_buffer is 48 bytes");
#endif

/* Makes the block of `size` bytes at qb an empty queue buffer with the given
 * repeat window. A block too small for a data area (size below 49) becomes a
 * buffer that records nothing; null qb is ignored. */
TAVO_API void _tavo_queue_buffer_init(struct tavo_queue_buffer* qb, size_t size, uint64_t window);

/* Counts one operation; a repeated letter is merged only while fewer than
 * `window` operations were counted since the previous letter. */
TAVO_API void _tavo_queue_buffer_anyop(struct tavo_queue_buffer* qb);

/* Adds a letter in front of the text unless it repeats the newest entry
 * within the window; drops the oldest entry once the buffer is full. The
 * letter 0 is refused. Allocates nothing. */
TAVO_API void _tavo_queue_buffer_prepend(struct tavo_queue_buffer* qb, char letter);

/* Upper-cases the newest letter (a to z only) to mark the call. */
TAVO_API void _tavo_queue_buffer_uppercase_last(struct tavo_queue_buffer* qb);

/* The operations above on the library's own record. Before the first
 * tavo_queue_buffer_init() it is an empty buffer with window 0. */
TAVO_API void tavo_queue_buffer_init(uint64_t window);
TAVO_API void tavo_queue_buffer_anyop(void);
TAVO_API void tavo_queue_buffer_add(char letter);
TAVO_API void tavo_queue_buffer_uppercase_last(void);

/* The library's text, terminated; owned by the library, valid until the next
 * queue operation. */
TAVO_API const char* tavo_queue_buffer_string(void);

/* Length of the library's text without its terminator. */
TAVO_API uint64_t tavo_queue_buffer_string_len(void);

/* 1 | (low byte of a) << 16 | (low byte of b) << 24. */
TAVO_API uint32_t tavo_make_anyop_old(int a, int b);

/* Path buffers of the path operations: TAVO_PATH_MAX bytes, NUL included. */
#define TAVO_PATH_MAX 4096

/* Normalises src lexically into out (TAVO_PATH_MAX bytes): drops repeated
 * and trailing '/', "/./" becomes "/", "/../" removes the previous component
 * (never above the root; a relative path keeps its leading ".."). Links are
 * not followed. Returns out, or null (out holding "") when src is null or
 * the result needs more than TAVO_PATH_MAX - 1 bytes. */
TAVO_API char* tavo_resolve_path(const char* src, char* out);

/* Joins a relative path with base ("/" between them unless base normalises
 * to "") and normalises the result; an absolute path is only normalised.
 * Writes the result, terminated, into out (out_size bytes) and returns out;
 * null (out holding "" when it has room) when an argument is null or
 * out_size below 1, or when the joined path or its result does not fit. */
TAVO_API char* tavo_realpath_local(const char* path, const char* base, char* out, int out_size);

/* Joins as tavo_realpath_local, then resolves links with the system's
 * realpath. 0 with the resolved path in out; 1 when the join fails, the
 * path does not exist or its resolved form does not fit (out then keeps the
 * joined path, or "" when the join failed). */
TAVO_API int tavo_translate_to_real_path(const char* path, const char* base, char* out, int out_size);

/* Writes the SHA-256 of len bytes at data as 64 lower-case hex digits into
 * out, without a terminator. Null out, or null data with len > 0, writes
 * nothing. */
TAVO_API void tavo_make_sha256_ex(const void* data, size_t len, char* out);

/* Writes the SHA-256 of text (its strlen bytes) as 64 hex digits into out
 * and terminates it at byte 64 (out: 65 bytes). Null text writes "". */
TAVO_API void tavo_get_sha256(const char* text, char* out);

/* 1 when the malware directory open as dirfd holds an entry named by the
 * hex SHA-256 of path joined with the directory of ref_path, or, when that
 * joined path is a symbolic link, of its (joined) target; else 0. A
 * negative dirfd or a null argument gives 0. The file is never read. */
TAVO_API int tavo_check_if_file_marked_as_danger(const char* path, const char* ref_path, int dirfd);

/* Appends at most min(*room, len) bytes of text at buf + size - *room,
 * stopping early at a NUL in text, lowers *room by the count and, while
 * *room stays above 0, terminates there. Text that does not fit is cut;
 * with *room reaching 0 no terminator is written, so a caller keeps the last
 * byte of its buffer free. Null buf or room, null text, or *room above size
 * changes nothing. */
TAVO_API void tavo_strnadd(char* buf, const char* text, size_t len, size_t size, size_t* room);

/* 1 when the page holding addr is mapped in this process, else 0 (always 0
 * for page 0). Pages found mapped are cached in a small table; other pages
 * are asked of the kernel. */
TAVO_API int tavo_is_valid_ptr(const void* addr);

/* Writes v in lower-case hexadecimal without leading zeros, terminated, into
 * out (17 bytes); returns the digit count. 0 gives "" and 0. */
TAVO_API int tavo_hex(uint64_t v, char* out);

/* 1 when text begins with the whole prefix (an empty prefix always), 0 when
 * not, -1 when either is null. */
TAVO_API int tavo_has_prefix(const char* text, const char* prefix);

/* Write a positive value in base 2 to 36 (digits 0-9, then a-z), terminated,
 * into out and return the digit count; a value of 0 or below gives "0" and
 * 1. A base outside 2 to 36 gives "" and 0. out needs room for the digits in
 * that base and the terminator (65 bytes always suffice). */
TAVO_API int tavo_itoa(int value, char* out, int base);
TAVO_API int tavo_ltoa(long value, char* out, int base);
TAVO_API int tavo_lltoa(long long value, char* out, int base);

/* Reverses the first count bytes of text in place (nothing for null text or
 * a count below 2). */
TAVO_API void tavo_reverse(char* text, int count);

/* Swaps the bytes at a and b (nothing when either is null). */
TAVO_API void tavo_swap(char* a, char* b);

/* ---------------------------------------------------------------------------
 * 5. Counters and statistics
 * ------------------------------------------------------------------------- */

/* Optional timing of the detection engine, and request statistics.
 *
 * Counting is active only while both activity values are non-zero (both
 * start at 0); inactive, every counting operation returns at once without
 * reading the clock. Two tables of the same shape, the rule table and the
 * debug table, each hold up to TAVO_COUNTER_SLOTS ids with their time sums,
 * listed in the order the ids were first seen. Times are nanoseconds of the
 * monotonic clock. */
#define TAVO_COUNTER_SLOTS 1024

/* One counted id: the id (0 marks a free slot) and its total time. */
struct tavo_counter_slot {
    uint32_t id;
    uint32_t reserved; /* always 0 */
    uint64_t total;    /* nanoseconds */
};

#if defined(__cplusplus)
static_assert(sizeof(struct tavo_counter_slot) == 16, "struct tavo_counter_slot is 16 bytes");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(struct tavo_counter_slot) == 16, "struct tavo_counter_slot is 16 bytes");
#endif

/* The monotonic clock in nanoseconds. */
TAVO_API uint64_t tavo_rdtsc(void);

/* Sets both activity values. */
TAVO_API void tavo_counter_saver_set_active(int a, int b);

/* 1 when both activity values are non-zero, else 0. */
TAVO_API int tavo_counter_saver_is_active(void);

/* While active: empties both tables and zeroes both global sums. */
TAVO_API void tavo_counter_saver_reset(void);

/* While active, stores the clock in *t (null is ignored). */
TAVO_API void tavo_counter_saver_savetimer(uint64_t* t);

/* Stores the clock in *t whether active or not (null is ignored). */
TAVO_API void tavo_counter_saver_savetimer_alltime(uint64_t* t);

/* The clock minus t, or 0 when t is later than the clock. */
TAVO_API uint64_t tavo_counter_saver_get_differ(uint64_t t);

/* While active, adds the time since start (0 if start is later) to id's
 * slot of the rule table, taking a free slot for a new id. 1 when counted or
 * inactive; 0 when the table holds TAVO_COUNTER_SLOTS ids (even for a known
 * id) or for the id 0, which marks free slots. */
TAVO_API int tavo_counter_saver_add_rule(int id, uint64_t start);

/* The same on the debug table. */
TAVO_API int tavo_dbgcounter_saver_add_rule(int id, uint64_t start);

/* While active, add the time since *t to the global counter in the pattern
 * database (pd) or the global counter (script), and store the clock in *t.
 * Null t is ignored. */
TAVO_API void tavo_counter_saver_add_pd(uint64_t* t);
TAVO_API void tavo_counter_saver_add_script(uint64_t* t);

/* While active and 0 <= *i < items: the slot at list position *i, and *i
 * grows by one; else null. The slot stays owned by the library. */
TAVO_API const struct tavo_counter_slot* tavo_counter_saver_iterate(int* i);
TAVO_API const struct tavo_counter_slot* tavo_dbgcounter_saver_iterate(int* i);

/* While active and 0 <= i < items: the slot at list position i; else null. */
TAVO_API const struct tavo_counter_slot* tavo_counter_saver_index(int i);
TAVO_API const struct tavo_counter_slot* tavo_dbgcounter_saver_index(int i);

/* The number of ids the table has seen. */
TAVO_API int tavo_counter_saver_get_items(void);
TAVO_API int tavo_dbgcounter_saver_get_items(void);

/* The global time sums. */
TAVO_API uint64_t tavo_counter_saver_global_counter_get(void);
TAVO_API uint64_t tavo_counter_saver_global_counter_in_pd_get(void);

/* The first slot probed for key, 0 to TAVO_COUNTER_SLOTS - 1. */
TAVO_API uint32_t tavo_counter_saver_hash_long(uint32_t key);

/* Counts a request start and zeroes the packets of the current request. */
TAVO_API void tavo_packets_stats_rinit(void);

/* Counts one packet sent, in the current request and in total. */
TAVO_API void tavo_packets_stats_new_sent(void);

/* The number of request starts. */
TAVO_API uint64_t tavo_packets_stats_get_rinit_cnt(void);

/* Packets sent in the current request (index 0) or in total (1); 0 for any
 * other index. */
TAVO_API uint64_t tavo_packets_stats_by_id(int index);

/* Counts one connection. */
TAVO_API void tavo_connections_stats_new_conn(void);

/* The number of connections. */
TAVO_API uint64_t tavo_connections_stats_get_total(void);

/* stat(path, st): 0, or -1 with errno set (EFAULT for a null argument). */
struct stat;
TAVO_API int stat_wrap(const char* path, struct stat* st);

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
/* Adds a value as PHP will use it to the next free slot: every byte up to
 * length, NULs included, recorded with its whole length (null reads as
 * empty). A value of 1024 bytes or fewer is copied; a longer one is read in
 * place, not copied: the caller keeps it unchanged, with a NUL after its
 * last byte, until the registry is emptied (the raw slot then holds its
 * first 1024 bytes). 0, or -1 when all ten slots are in use. */
TAVO_API int tavo_add_func_param_whole(const char* value, uint64_t length);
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

/* ---------------------------------------------------------------------------
 * 7. Server variables, environment filter, prepared buffer
 *
 * The environment filter knows 21 variable names (host, script, request and
 * document-root variables, their DEVU_ forms, a few test headers), matched
 * exactly and case-sensitively. The global server list holds the process
 * environment's entries ("NAME=value") of those names, in environment order,
 * as a parameter list (section 6) that the library owns.
 *
 * The prepared buffer holds up to 100 texts of at most 4095 bytes: a request
 * part of at most 80, fixed once per request, then dynamic texts that
 * tavo_restore_buffer_for_dynamic drops again.
 * ------------------------------------------------------------------------- */

/* Receives an environment entry, its length, the value given to the walk
 * (null for iter_environ) and the entry again. */
typedef void (*tavo_environ_callback)(const char* entry, size_t length, void* arg, const char* entry_again);

/* The filter's own copy of the name made of the first length bytes of name,
 * or null when that is not one of the 21 names. */
TAVO_API const char* tavo_env_filter_check(const char* name, unsigned length);
/* 1 when the name of entry ("NAME=value", the name ending at the first '='
 * within length, else at length) is one of the 21 names, else 0. */
TAVO_API int tavo_need_save_env_variable(const char* entry, size_t length);
/* Empties the global server list and refills it from environ, or from
 * "/proc/self/environ" when the process has no environ. */
TAVO_API void tavo_init_global_server(void);
/* Empties the global server list. */
TAVO_API void tavo_init_global_server_no_env(void);
/* Appends entry (length bytes) to the global server list when its name is
 * one of the 21 names. */
TAVO_API void tavo_init_global_server_cb(const char* entry, size_t length);
/* Appends value (length bytes, capped at 1024) to the global server list. */
TAVO_API void tavo_add_value_to_global_server(const char* value, int length);
/* Empties the global server list. */
TAVO_API void tavo_clean_global_server(void);
/* The global server list; it stays owned by the library. */
TAVO_API const struct tavo_param_list* tavo_get_global_server(void);
/* Reads the whole file at path into a malloc buffer given to *out (free it),
 * followed by a NUL not counted, and returns the bytes read; -1 with *out
 * null when the file cannot be opened or read or memory runs out. */
TAVO_API int64_t slurp_file(const char* path, char** out);
/* Calls callback for each NUL-separated entry of the file at path (the last
 * one may lack its NUL), passing arg; 0, or -1 when the file cannot be read. */
TAVO_API int iter_proc_self_environ(tavo_environ_callback callback, const char* path, void* arg);
/* Calls callback for each entry of the process environment. */
TAVO_API void iter_environ(tavo_environ_callback callback);

/* Zeroes every slot and empties the prepared buffer, request part included. */
TAVO_API void tavo_clear_prepared_buffer(void);
/* Stores at most 4095 bytes of text in the next slot: 1; 0 for a null text;
 * -1 when 80 slots are in use. */
TAVO_API int tavo_add_prepared_buffer_req_data(const char* text);
/* Ends the request part: the slots in use now are kept by every restore. */
TAVO_API void tavo_fix_prepared_buffer(void);
/* As tavo_add_prepared_buffer_req_data, but up to 100 slots. */
TAVO_API int tavo_add_prepared_buffer_dyn_data(const char* text);
/* Drops the dynamic texts: the number in use goes back to the request part. */
TAVO_API void tavo_restore_buffer_for_dynamic(void);
/* The number of slots of the request part (non-zero once fixed with data). */
TAVO_API int tavo_is_prepared_buffer_fixed(void);
/* The number of slots in use. */
TAVO_API int tavo_prepared_buffer_length(void);
/* The text of slot n, or null when n is negative or not below the number in
 * use. It stays owned by the library. */
TAVO_API const char* tavo_prepared_buffer_get(int n);

/* ---------------------------------------------------------------------------
 * 8. Attach and release, configuration
 *
 * One attach per process makes the newest usable rules of the installation
 * the process's rules: a mapped dump when it is as new as its rules file,
 * else the rules file read under a shared lock on ".tavo-lock". The signature
 * set ("sigs/PA_RULES_VERSION/") wins over the installation's own ".rules"
 * unless it is older. A file is used only under the trust rule: it and every
 * directory from "/" down to it are owned by root or the rules owner
 * (tavo_set_rules_owner), writable by neither group nor others (a sticky
 * directory of root's excepted), and no symbolic link is on the way; anything
 * else is treated as absent, with a notice. When the newest rules file is
 * refused, the newest sound set left is attached: its older dump, else the
 * other candidate.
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

/* The file the rules in use were read or mapped from: the mapped dump when
 * the dump is what is mapped, else the rules file, or the pattern database
 * (owned by the library; "" while detached). */
TAVO_API const char* tavo_get_attached_file(void);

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

/* 1 while the current script is code compiled from a string (eval,
 * create_function, assert): the name the host gave carried PHP's suffix
 * "(N) : ..." after the file that evaluated it, which is the name kept. */
TAVO_API int tavo_is_cur_php_evaluated(void);

/* The whitelist entry selected for the current script (its id list), or null. */
TAVO_API const unsigned char* tavo_get_cur_php_whitelist(void);

/* Cuts an evaluated-code suffix ("(12) : eval()'d code") off name in place;
 * any other ':' stays ("phar:///tmp/x.tar/a.php" is a name as it is). */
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

/* ---------------------------------------------------------------------------
 * 10. Call checks, prechecks and targets
 * ------------------------------------------------------------------------- */

/* The records the checks read in place inside the attached storage; hosts
 * only pass them by address. */
struct rule;
struct rule_re;
struct fp_set;
struct rules_group;
struct rev_ordered_set;

#if defined(__cplusplus)
#define TAVO_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define TAVO_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define TAVO_STATIC_ASSERT(cond, msg) __extension__ _Static_assert(cond, msg)
#endif

/* The verdict on one hooked call or request start, filled by the checks (all
 * 40 bytes cleared first). Little-endian, natural alignment:
 *   off  width  field        meaning
 *   0    4      detected     1 when the result names a hit or a log entry
 *   4    4      kind         TAVO_KIND_COMMON, _INTERNAL, _LOG, or 0 (nothing)
 *   8    4      rule_id      low 32 bits of the fired rule's id; 0 for a log entry
 *   12   4      reserved     0
 *   16   8      description  the rule's description inside the storage, or null
 *   24   8      recognizer   "Common recognizer", "Internal recognizer",
 *                            "Log recognizer" (library-owned), or null
 *   32   4      action_hint  0, 1 (block: BLOCK action or a block-band id),
 *                            2 (a given action with check_block_excl)
 *   36   4      pad          0 */
struct tavo_recognizer_result {
    uint32_t detected;
    uint32_t kind;
    int32_t rule_id;
    uint32_t reserved;
    const char* description;
    const char* recognizer;
    uint32_t action_hint;
    uint32_t pad;
};

TAVO_STATIC_ASSERT(sizeof(struct tavo_recognizer_result) == 40, "recognizer result is 40 bytes");
TAVO_STATIC_ASSERT(offsetof(struct tavo_recognizer_result, detected) == 0, "detected at 0");
TAVO_STATIC_ASSERT(offsetof(struct tavo_recognizer_result, kind) == 4, "kind at 4");
TAVO_STATIC_ASSERT(offsetof(struct tavo_recognizer_result, rule_id) == 8, "rule_id at 8");
TAVO_STATIC_ASSERT(offsetof(struct tavo_recognizer_result, reserved) == 12, "reserved at 12");
TAVO_STATIC_ASSERT(offsetof(struct tavo_recognizer_result, description) == 16, "description at 16");
TAVO_STATIC_ASSERT(offsetof(struct tavo_recognizer_result, recognizer) == 24, "recognizer at 24");
TAVO_STATIC_ASSERT(offsetof(struct tavo_recognizer_result, action_hint) == 32, "action_hint at 32");

/* Values of tavo_recognizer_result.kind. */
#define TAVO_KIND_NONE 0
#define TAVO_KIND_LOG 2
#define TAVO_KIND_COMMON 4
#define TAVO_KIND_INTERNAL 5

/* Judges one hooked call against the storage rules: the enabled groups (or
 * group_id when not 0) at level or above, then the script rules. Call text
 * is the queue buffer's text; only its first length bytes (and never past a
 * NUL) are read, and its first byte may be upper-cased to mark the call.
 * With log_mode set, a call nothing fired on is reported as a log entry.
 * The first argument is not used. Fills result; detached, nothing fires. */
TAVO_API void tavo_check_chain(uint64_t unused, struct tavo_recognizer_result* result, int log_mode,
                               const char* function_name, char* call_text, size_t call_text_length,
                               int level, int group_id);

/* The request-start check: the pattern database decides when one is mapped;
 * otherwise the rules marked before_execution_negative, judged on
 * script_path. Fills result as tavo_check_chain does. */
TAVO_API void tavo_check_chain_rinit(struct tavo_recognizer_result* result, int log_mode, int level,
                                     int group_id, const char* script_path);

/* The effective action: 0 for an internal result, else configured_action. */
TAVO_API int tavo_result_action(const struct tavo_recognizer_result* result, int configured_action);

/* The first rule of the enabled groups, then of the script rules, that fires
 * on the call, or null. */
TAVO_API const struct rule* tavo_default_recognizer(const char* function_name, char* call_text,
                                                    size_t call_text_length, int level, int app_id,
                                                    uint64_t group_id);

/* The first before_execution_negative rule that fires for script_path, or
 * null. */
TAVO_API const struct rule* tavo_default_recognizer_rinit(int level, int app_id, uint64_t group_id,
                                                          const char* script_path);

/* The first rule of the current script's rules, then of the rules for every
 * script ("*"), that fires on the call, or null. */
TAVO_API const struct rule* tavo_script_default_recognizer(const char* function_name, char* call_text,
                                                           size_t call_text_length);

/* 1 when the rule fires on the call: usable detection, not whitelisted,
 * detection matches, prechecks and targets hold, no false positive. May
 * upper-case the call text's first byte. */
TAVO_API int tavo_default_recognizer_rule_match(const struct rule* r, char* call_text, size_t call_text_length,
                                                const char* function_name);

/* 1 when the group takes part: requested by a nonzero group_id equal to its
 * id, or enabled and of the application (any application when app_id is 0). */
TAVO_API int tavo_is_group_enabled(const struct rules_group* group, int app_id, uint64_t group_id);

/* The application id the checks use: always 0 (every enabled group). */
TAVO_API int tavo_get_app_id(void);

/* 1 when the rule id (low 32 bits) is whitelisted for the current script,
 * by its own entry (a first id of 0 whitelists the whole script) or by the
 * common entry. */
TAVO_API int tavo_is_file_white_listed(int rule_id);

/* 1 when an exception of the global false-positive set for the current
 * script matches the text; with wildcard set, also those under "***". */
TAVO_API int tavo_check_fp(const char* text, size_t length, int wildcard);

/* As tavo_check_fp over the given set (null: 0). */
TAVO_API int tavo_check_fp_inner(const char* text, size_t length, int wildcard, const struct fp_set* set);

/* The calling thread's rce logger flag: while set, every hit is internal. */
TAVO_API void tavo_set_logger_rce(void);
TAVO_API void tavo_reset_logger_rce(void);
TAVO_API int tavo_is_rce_logger_log_mode(void);

/* Prechecks and targets: single tests a rule must pass after its detection
 * matched. Each returns 1 (the rule may fire) or 0; they read the call's
 * parameters, the current script name and the attached storage, and
 * allocate nothing. */

/* The current script name has the rule's script extension (text or
 * expression); 1 when the rule names none. */
TAVO_API int tavo_precheck_script_ext(const struct rule* r);
/* Some parameter ends with the rule's check_ext; 1 when it names none. */
TAVO_API int tavo_precheck_params_ext(const struct rule* r);
/* Some parameter (only the first with target bits) meets the condition;
 * 1 when the condition is none. */
TAVO_API int tavo_precheck_params(int target, const struct rule_re* check);
/* Parameter index meets the condition; 1 when the condition is none. */
TAVO_API int tavo_precheck_param_fop(const struct rule_re* check, int index);
/* The function is one of the rule's functions; 1 when it names none. */
TAVO_API int tavo_precheck_function_name(const struct rule* r, const char* function_name);
/* Some parameter ends with a name of the rule's danger files; 1 when the
 * rule has none. */
TAVO_API int tavo_precheck_susp_file_list(const struct rule* r);
/* Some parameter names a file marked as danger in the malware directory. */
TAVO_API int tavo_precheck_params_for_inclusion(void);
/* path (not an index.php) is marked as danger in the malware directory. */
TAVO_API int tavo_precheck_params_for_inclusion_rinit(const char* path);
/* The exclude pattern matches some parameter resolved against the current
 * script's directory (the option on and a pattern loaded). */
TAVO_API int tavo_check_exclude_list(void);
/* The call sends mail: mail, or a socket call to port 25, 587 or 465. */
TAVO_API int tavo_check_mail_heuristic(const char* function_name);
/* path, resolved against the current script's directory, or its parent
 * directory ends with a name of set. */
TAVO_API int tavo_target_detection_by_map_reverse(const char* path, const struct rev_ordered_set* set);
/* The rule's script extension holds and path is not in the exclude files. */
TAVO_API int tavo_target_fpa_positive(const struct rule* r, const char* path);
/* Some parameter longer than 4 bytes is in the exclude files. */
TAVO_API int tavo_target_fpa_postivie_detection_by_map_reverse(void);
/* An fopen-family call with the mode r or rb. */
TAVO_API int tavo_target_wp_core_check_fopen(const char* function_name);
/* The rule's target bits allow it to fire on this call. */
TAVO_API int tavo_target_wp_core_protect(const struct rule* r, const char* function_name);
/* As tavo_target_fpa_positive. */
TAVO_API int tavo_target_before_execution_negative(const struct rule* r, const char* path);
/* 1 when path is missing, empty, names no file, or an empty file. */
TAVO_API int tavo_check_null_file_size(const char* path);
/* 1 for a read-only file open (file_get_contents, fopen in r/rb/rt mode) by
 * a block-band rule whose action is not given; the second argument is not
 * read. */
TAVO_API int tavo_check_open_read(const char* function_name, char unused, int action, int rule_id);

/* ---------------------------------------------------------------------------
 * 11. Pattern database
 * ------------------------------------------------------------------------- */

/* The pattern database ".rules.v2": compiled Hyperscan databases, PCRE
 * confirmations and rules as bit masks, mapped read-only and read in place.
 * The attach (tavo_make_global_copy) maps it when one is usable and then
 * restores no rules storage; the host judges a hooked call with
 * tavo_pd_database_check and the function descriptors it gets from
 * tavo_pd_database_func_foreach. A descriptor is an address inside the
 * mapping, valid until the next attach or release; one that does not lie
 * inside it reads as an empty descriptor. */

struct tavo_recognizer_result;

/* Sets the candidate files of the next attach (the first is preferred unless
 * it is older). A null argument leaves that path as it is; "" restores the
 * install root's default ("sigs/PA_RULES_VERSION/.rules.v2", ".rules.v2");
 * a path of 4096 bytes or more is ignored. */
TAVO_API void tavo_pd_set_v2_database_paths(const char* first, const char* second);

/* Maps the newer candidate file: 1 when it is mapped and usable, else 0. A
 * file that is foreign, damaged (its length word or check trailer does not
 * match, N outside 1..256, a database Hyperscan refuses), not a regular
 * file or writable by other users is refused; a damaged one with a notice.
 * A confirmation PCRE would not run safely rejects its matches. With no
 * candidate or an unsupported platform the previous database stays; any
 * later failure leaves none. */
TAVO_API int tavo_pd_database_init(void);
/* Releases the pattern database, if any. */
TAVO_API void tavo_pd_database_deinit(void);

/* The address of offset inside the mapping, or null (none, outside, or no
 * database mapped). */
TAVO_API const void* tavo_pd_database_ptr(uint64_t offset);

/* The database signature while a pattern database is mapped; else the
 * attached rules storage's signs value; else 0. */
TAVO_API int64_t tavo_get_current_db_sig(void);

/* Judges one hooked call (the queue buffer's text, the parameter registry
 * and the current script) with the descriptor's databases and rules, falling
 * back to the script rules when no rule fired and the fallback bit survived.
 * Fills result as tavo_check_chain does; allocates nothing. */
TAVO_API void tavo_pd_database_check(struct tavo_recognizer_result* result, const void* descriptor,
                                     char* call_text, size_t call_text_length, int log_mode, int level,
                                     int group_id);

/* The request-start check: 0 when no database is mapped; else 1, with result
 * naming the request-start rule that fired (result is cleared and finished
 * by the caller). */
TAVO_API int tavo_pd_database_check_rinit(struct tavo_recognizer_result* result, int level, int group_id,
                                          const char* text, size_t length);

/* 1 when the descriptor's checks need the call's arguments, else 0. */
TAVO_API int tavo_pd_database_is_args_requirde(const void* descriptor);
/* The descriptor's write-log flag bit (0x1), or 0. */
TAVO_API int tavo_pd_database_is_write_log(const void* descriptor);
/* Writes the descriptor's 3-byte function info into out: its letter, "d"
 * when it has flags else "0", and 0x30 + 0x10 per "arguments required" and
 * "write log". */
TAVO_API void tavo_pd_database_make_info(const void* descriptor, char* out);

/* Calls callback(name, null, has a letter, write log, descriptor) for the
 * file-open descriptor, then for each descriptor of the list in order
 * (descriptors without a readable name are left out). 0 when no database is
 * mapped, else 1. */
TAVO_API int tavo_pd_database_func_foreach(void (*callback)(const char* name, const char* info, int has_letter,
                                                            int write_log, const void* descriptor));

/* ---------------------------------------------------------------------------
 * 12. Listings and debug log
 * ------------------------------------------------------------------------- */

/* Debug log: each message is appended to the file named by prefix, ".",
 * and the process id, opened for that message only. The file is created
 * with mode 0600 and must be a regular file of the process's user: a
 * symbolic link or another user's file is not written. Mode 1 writes
 * "[seconds.milliseconds] text\n", 2 the same without the new line, 0 the
 * text alone, any other the text and a new line. A message that cannot be
 * written is lost. Returns 0. */
TAVO_API int tavo_write_debug_log(const char* prefix, int mode, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

/* Writes "FUNC PARAMS title:" and the value of each node of list, each
 * followed by ",", as one line of the debug log; nothing when prefix is
 * null. */
TAVO_API void tavo_print_params(const struct tavo_param_list* list, const char* title, const char* prefix);

/* Writes "FUNC PARAMS title:" and the values of the call's parameters, each
 * followed by ",", as one line of the debug log; nothing when the registry
 * is empty or prefix is null. */
TAVO_API void tavo_print_params_new(const char* title, const char* prefix);

/* Prints every hooked function with its letter ("letter\tname\n"), then the
 * function groups whose name is not a hooked function, on standard output. */
TAVO_API void tavo_print_func_dict_letter(void);

/* Prints each letter of the hooked functions once, with its group name or
 * else the first function's name, on standard output. */
TAVO_API void tavo_print_func_dict(void);

/* Prints "id\tname\n" for every enabled rules group on standard output. */
TAVO_API void tavo_print_groups_dict(void);

/* Receives one function: its name, its 3-byte function info or null, 1 when
 * it is hooked, 1 when its calls are logged, its pattern-database
 * descriptor or null. */
typedef void (*tavo_func_callback)(const char* name, const char* info, int hooked, int write_log,
                                   const void* descriptor);

/* Calls cb for every hooked function, then for every logged-only function;
 * with a pattern database, for each of its function descriptors instead. */
TAVO_API void tavo_func_foreach(tavo_func_callback cb);

/* The number of rules attached: of the rules storage (its rules list) or of
 * the pattern database (the distinct rule ids its descriptors list); -1
 * while detached. */
TAVO_API int64_t tavo_count_rules(void);

/* The root record of the attached storage, or null while detached. */
struct global_data;
TAVO_API struct global_data* tavo_get_global_data(void);

/* ---------------------------------------------------------------------------
 * 13. Notices
 *
 * The library prints nothing. What a host should log about the installation
 * comes as notices, one line each, "<path>: <reason>": a file that is not
 * used (not a regular file, a symbolic link, owned by neither root nor the
 * rules' owner, writable by group or others, below a directory that is one
 * of these), a mapped dump refused at attach
 * (its checksum or its records; the rules file is used instead), a rules
 * file refused, a damaged per-script file (reported once per process), a
 * damaged or oversized whitelist. A file that does not exist is no notice.
 */

/* Receives one notice line (no newline; valid during the call only). */
typedef void (*tavo_notice_fn)(const char* line, void* arg);

/* Names the one user besides root whose installation files (and the
 * directories above them) are trusted: a user name or a number; null or ""
 * names none, the default. The workers' own user is trusted only when named
 * here, which lets any code running as the workers install rules of its
 * own. 0 done; -1 no such user (the setting is left as it was). */
TAVO_API int tavo_set_rules_owner(const char* user);

/* Sets the hook that receives every notice as it happens (null: none). */
TAVO_API void tavo_set_notice_hook(tavo_notice_fn fn, void* arg);

/* The notices of the last tavo_make_global_copy, each line ending in a
 * newline, "" when there were none; valid until the next attach. */
TAVO_API const char* tavo_attach_notices(void);

/* ---------------------------------------------------------------------------
 * 14. Live reload
 *
 * A host calls tavo_reload_if_newer between requests (at the start of
 * each, before anything is judged) so that rules installed after the attach
 * are picked up without a restart. The attach records the status of every
 * file it may read; the check compares one stat of each with it.
 * ------------------------------------------------------------------------- */

/* Results of tavo_reload_if_newer. */
#define TAVO_RELOAD_UNCHANGED 0 /* not checked yet, or nothing installed changed */
#define TAVO_RELOAD_DONE 1      /* other rules were installed and are now attached */
#define TAVO_RELOAD_FAILED 2    /* they failed to attach: the old rules stay (said once per change) */

/* At most once per interval_ms (0: on every call), checks whether the files
 * an attach reads (rules files, dumps, pattern databases, whitelist, script
 * list) differ from those of the last attach and, when they do, attaches them
 * with the options of that attach; the old rules, whitelist and script rules
 * are released only once the new storage is attached, and stay in use when
 * it fails. Pointers the host took from the old rules (pattern-database
 * descriptors, function info) are void after TAVO_RELOAD_DONE. */
TAVO_API int tavo_reload_if_newer(unsigned interval_ms);

/* ---------------------------------------------------------------------------
 * 15. Commands as the shell reads them
 *
 * A host records, beside a command text a PHP function hands to sh, that
 * text as sh reads it, so that rules see the command however it is quoted:
 * quotes and backslashes removed as sh removes them ($'..' decoded), $IFS and
 * ${IFS} read as a blank, doubled slashes as one (not a URL's "//"), words
 * separated by one space and operators (| ; & && || ( ) $( ` < > ...) as
 * words of their own, and in command position the folder of a command
 * dropped and wrapper commands (env, command, exec, nohup, nice, timeout,
 * sudo, busybox, ...) dropped with their options. Expansions that only hide
 * text (${VAR:1:2}, ${VAR/x/y}, ${!x}, ${#x}, ...) are written as the byte
 * TAVO_SHELL_HIDDEN; positional parameters ($1, $@, $*) as nothing. Inside
 * single quotes, which a nested shell (sh -c '...') reads again, $IFS and
 * the hiding expansions are read so as well.
 * ------------------------------------------------------------------------- */

/* The byte that stands for a hiding expansion in a command read by sh. */
#define TAVO_SHELL_HIDDEN '\x1a'

/* Writes the length bytes of text as sh reads them into out (out_size bytes,
 * always NUL-terminated when out_size > 0; cut when longer) and returns the
 * number of bytes written before the terminator. */
TAVO_API size_t tavo_shell_read(const char* text, size_t length, char* out, size_t out_size);

/* ---------------------------------------------------------------------------
 * 16. Code provenance
 *
 * A file that a PHP worker writes and that PHP could run carries a mark in
 * the folder of written-code marks (tavo_set_written_code_directory) or, in
 * older set-ups, the malware directory (tavo_set_malware_directory_config): an entry named
 * by the hex SHA-256 of "written-code:" and the file's resolved path, which
 * holds the name of the script that wrote it. These marks are apart from the
 * danger marks (an operator's malware marks): the host turns them into a
 * fact of the include (or run) of the file that the rules test.
 * ------------------------------------------------------------------------- */

/* 1 when PHP could run a file of this name (a PHP extension as its last
 * one, or ".user.ini" or ".htaccess", which make other files run) or whose
 * first head_len bytes at head hold a PHP open tag ("<?php" in any case,
 * "<?=", or "<?" then a space when short_tags is non-zero); else 0. Null
 * arguments count as empty. */
TAVO_API int tavo_is_php_runnable(const char* name, size_t name_len, const char* head, size_t head_len,
                                  int short_tags);

/* Marks the file at path (absolute, as the system resolves it) as code PHP
 * wrote, recording writer (the script name, "" when none): the mark is
 * written under a temporary name and renamed into place, and the marks of
 * this request see it at once. 0 done; -1 when no folder of marks is open
 * (see tavo_set_written_code_directory), an argument is null or the mark
 * cannot be written (errno says why). */
TAVO_API int tavo_mark_code_written(const char* path, const char* writer);

/* 1 when the file at path (absolute, resolved) carries the mark of code PHP
 * wrote, with the writer's name copied into out (size bytes, terminated,
 * cut to fit; "" when it cannot be read); 0 when it is not marked or no
 * folder of marks is open. The folder of written-code marks is looked in
 * first, then the malware directory. A mark counts only when it is a
 * regular file (not a link, one name) owned by root or by the owner of the
 * file at path. */
TAVO_API int tavo_code_writer(const char* path, char* out, size_t size);

/* Opens the folder of written-code marks: path (absolute), or with a null
 * path "written-code" of the install root; "" switches these marks off. The
 * folder is used when it is a directory (not a link) owned by root or the
 * rules owner with mode 1733 (sticky; every user may add and search, none
 * may list), below folders that hold as those of the rules files do. With
 * create non-zero, a process running as root makes a missing folder so.
 * New marks are written there (into the malware directory only while no
 * such folder is open). The folder's handle, or -1 when it is switched off
 * or not used (tavo_written_code_directory_refusal says why). */
TAVO_API int tavo_set_written_code_directory(const char* path, int create);

/* Why the configured folder of written-code marks is not used ("PATH: not
 * used: ..."), or "" when it is used or switched off. Owned by the library,
 * valid until the next tavo_set_written_code_directory. */
TAVO_API const char* tavo_written_code_directory_refusal(void);

/* 1 when marks of written code can be written (the folder of written-code
 * marks or the malware directory is open), else 0. */
TAVO_API int tavo_code_marks_open(void);

/* ---------------------------------------------------------------------------
 * 17. One hooked call in one step
 *
 * The steps a host makes for every hooked call once the current script is
 * set and the call's arguments are in the parameter registry (section 6),
 * made behind one entry, so that a call crosses into the library once.
 * ------------------------------------------------------------------------- */

/* Judges the hooked call of function, whose letter is letter and whose
 * arguments are in the parameter registry: adds letter to the queue buffer,
 * clears the rce logger flag, runs the fast list checks of list_mask (which
 * may upper-case the letter), then the pattern database's check of
 * descriptor or, with a null descriptor, the storage rules' chain check, on
 * the queue buffer's text. Fills result as those steps made one by one
 * would; null result does nothing. Allocates nothing. */
TAVO_API void tavo_judge_hooked_call(struct tavo_recognizer_result* result, char letter, const char* function,
                                     unsigned list_mask, const void* descriptor, int log_mode, int level,
                                     int group_id);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* TAVO_STORAGE_H */
