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
 * ------------------------------------------------------------------------- */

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
