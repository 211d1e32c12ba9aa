// The pattern-database mode of the runtime: the reader of ".rules.v2" (the
// format is pattern_db_format.h). The host-facing operations are declared in
// section 11 of tavo_storage.h.
//
// The file is mapped private and read-only and used in place. It is not
// trusted: the attach refuses a file whose header, length word, check
// trailer (the checksum of every byte before it), word count N or Hyperscan
// database headers do not hold up, with a notice, and every other offset
// (confirmation records and their extra blocks, descriptors, names, rule,
// exclusion and group records, descriptions, list words) is checked against
// the mapping when it is followed; one that does not lie inside counts as
// absent, like 0 and all ones.
#pragma once

#include <hs/hs.h>

#include <cstddef>
#include <cstdint>

#include "install_paths.h"
#include "pattern_db_format.h"

// Candidate files, relative to the install root, in order of preference.
inline constexpr const char* TAVO_PD_SIGS_PATH = "sigs/PA_RULES_VERSION/.rules.v2";
inline constexpr const char* TAVO_PD_PATH = ".rules.v2";

// A Hyperscan database image is refused when fewer bytes than this remain
// after its offset: Hyperscan reads its header (far shorter) before it can
// say how long the image is, and no real database is this small.
inline constexpr uint64_t PD_MIN_DATABASE_BYTES = 256;
// Hyperscan keeps the bytecode of an image at a cache-line boundary, and
// reads its engine header (shorter than this) from there: no database
// Hyperscan compiles has less bytecode than this.
inline constexpr uint64_t PD_BYTECODE_ALIGN = 64;
inline constexpr uint64_t PD_MIN_BYTECODE_BYTES = 512;
// The same for a compiled PCRE pattern: PCRE reads a header of this size.
inline constexpr uint64_t PD_MIN_PCRE_BYTES = 64;

// The mapped database and what the attach learnt about it. All zero, fd -1,
// while no database is mapped.
struct tavo_pattern_db {
    const unsigned char* base;      // the private read-only mapping, or null
    uint64_t size;                  // its size in bytes
    int fd;                         // the open file, or -1
    hs_scratch_t* scratch;          // one scratch for every database, or null
    int32_t words;                  // N, 1 .. PD_MAX_WORDS
    uint32_t first_confirmed;       // Hyperscan ids from here need a confirmation
    uint64_t confirmation_table;    // offset of the table (checked), or 0
    uint64_t confirmation_count;    // entries the mapping can hold from there
    uint64_t* databases;            // sorted offsets of the checked databases (malloc)
    std::size_t database_count;
    // The split call-text databases the attach checked: whole database and
    // its split table, split_count pairs.
    uint64_t split_whole[PD_MAX_SPLITS];
    uint64_t split_table[PD_MAX_SPLITS];
    uint64_t split_count;
};
extern tavo_pattern_db tavo_pd;

// Why the last tavo_pd_database_init refused the file it mapped (the text
// of its notice), or null when it attached one or found none to map.
extern const char* pd_last_refusal;

// Candidate paths set by the host; "" uses the install root's.
struct tavo_pattern_db_paths {
    char first[TAVO_PATH_BUFFER];
    char second[TAVO_PATH_BUFFER];
};
extern tavo_pattern_db_paths tavo_pd_paths;

// Of the rce patterns a scan confirmed, the one first in the rce list: its
// place (from 1; 0 while none with a place matched) and the bit it sets.
struct pd_first_rce {
    uint32_t position;
    uint64_t bit;
};

// What a scan hands its match callback.
struct pd_scan_context {
    uint64_t* bits;          // the bit set of the check (N words)
    const char* text;        // the scanned text
    uint64_t length;         // its length
    pd_first_rce* first_rce; // kept up to date by match_set_index, or null
};

// Scans text[0 .. length) with the database at offset db: 0 when scanned to
// the end, HS_SCAN_TERMINATED when the callback stopped it, -1 when the
// offset names no checked database, another negative status on an error.
int match_scan(uint64_t db, const char* text, int length, match_event_handler callback, uint64_t* bits,
               pd_first_rce* first_rce = nullptr);

// The match callbacks (see the rule search): confirmation first, then a bit.
int match_set_index(unsigned int id, unsigned long long from, unsigned long long to, unsigned int flags,
                    void* context);
int match_set_index_exclude_list_args(unsigned int id, unsigned long long from, unsigned long long to,
                                      unsigned int flags, void* context);
int match_set_index_exclude_list_script(unsigned int id, unsigned long long from, unsigned long long to,
                                        unsigned int flags, void* context);
int match_set_index_domain_blak_list_args(unsigned int id, unsigned long long from, unsigned long long to,
                                          unsigned int flags, void* context);

// The confirmation record of index, inside the mapping, or null; its
// contents are checked where they are used.
const unsigned char* database_pcre(uint64_t index);

// The rule search of one check: the first pd rule whose mask the call's bit
// set contains, or null, with word 0 of the bit set through out when no
// rule fired.
const unsigned char* match_rules(const void* descriptor, const char* text, uint64_t length, int level,
                                 int group_id, uint64_t* out);

// Whether a pd group takes part in a check.
bool is_group_enabled(const unsigned char* group, int app_id, int group_id);

// One scratch for every database of the scratch list, or null.
hs_scratch_t* scratch_alloc();
