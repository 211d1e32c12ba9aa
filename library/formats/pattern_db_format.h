// The pattern-database file ".rules.v2": one read-only file holding compiled
// Hyperscan block-mode databases, PCRE confirmation patterns and rules
// expressed as bit masks. The runtime maps it and reads it in place; the tool
// lays it out. Integers are little-endian; records are read and written
// through the packed structs below (alignment 1), never through typed
// pointers into the mapping.
//
// Every reference is a u64 offset from the first byte of the file; 0 and all
// ones mean none.
//
// The file ends with a pd_check_trailer (16 bytes) whose checksum covers
// every byte before its own checksum word: the header, every record the
// reader follows, the confirmations with their PCRE blocks and extra block,
// the Hyperscan images. The reader refuses a file whose trailer is missing
// or does not match before it follows anything; the header's length word
// counts the trailer.
//
// pd_file_header (96 bytes), then the descriptor list:
//   off  width  field               meaning
//   0    8      magic               PD_MAGIC
//   8    8      format              PD_FORMAT
//   16   4      signature           i32: the database signature
//   20   4      words               i32 N: u64 words of every bit set and mask,
//                                   1 .. PD_MAX_WORDS
//   24   4      first_confirmed     u32: Hyperscan ids at or above it are
//                                   confirmed by a PCRE pattern
//   28   4      split_directory     u32: offset of this writer's split
//                                   directory (below), or 0: none
//   32   8      initial_bits        offset of the initial bit set (N words)
//   40   8      length              u64: the file's length in bytes, the
//                                   trailer included (a cheap test against
//                                   a truncated or grown file)
//   48   8      confirmation_table  offset of an array of offsets of
//                                   confirmation records indexed by
//                                   (id - first_confirmed); it has no end
//                                   marker: an index is bounded by the file,
//                                   and an entry of 0 or all ones is a hole
//   56   8      scratch_list        offset of an array of database offsets,
//                                   ended by 0: one scratch serves them all
//   64   8      exclude_db          offset of the exclude-list database
//   72   8      domain_db           offset of the domain black-list database
//   80   8      request_start       offset of the request-start descriptor
//   88   8      file_open           offset of the file-open descriptor
//   96   8 each descriptors         offsets of the function descriptors, ended by 0
//
// Database: a Hyperscan block-mode database image at a 64-byte aligned
// offset, usable by hs_scan where it lies (the mapping is page aligned).
//
// pd_confirmation_record (16 bytes), at an 8-byte aligned offset:
//   0 bit (u32): the bit a confirmed match sets
//   4 rce_position (u32): for an rce pattern (bit PD_BIT_LISTED_RCE or
//     PD_BIT_LISTED_RCE_LOG), its place in the rce list counted from 1;
//     0 otherwise, and in files written before it was given
//   8 extra (u64): offset of the pattern's PCRE extra block, or none
//   16 the compiled PCRE pattern (8-byte aligned), in host byte order, its
//      character-tables pointer null (PCRE's own tables) and its name table
//      inside the size it records: the reader refuses any other block
//
// pd_pcre_extra_record (64 bytes, 8-byte aligned): PCRE's pcre_extra as it
// lies in memory on x86-64, flags word first:
//   0 flags (u64, PCRE_EXTRA_*)   8 study data   16 match limit
//   24 callout data   32 tables   40 recursion limit   48 mark   56 JIT
// Only the two limits are read (when their flags are set), and taken only
// when they are not above PD_MATCH_LIMIT and PD_MATCH_LIMIT_RECURSION, which
// bound every run without them; the words that hold addresses are never
// followed, so a set study flag is ignored.
// Confirmations run anchored with start optimisation off, where study data
// would be of no use anyway.
//
// pd_function_descriptor (64 bytes):
//   0 name (u64 offset, NUL-terminated)   8 letter (i8; 0: none)   9 padding
//   12 marked_call_text (u32; with PD_FLAG_MARKED_TEXT): 1 + the index in the
//      scratch list of the marked call-text database; 0: none
//   16 flags (u64, PD_FLAG_*)
//   24 call_text_db  32 every_param_db  40 script_name_db  48 param0_db
//   56 param1_db     (u64 database offsets)
//   64 u64 offsets of exclusion records, ended by 0; directly after that 0,
//      u64 offsets of rule records, ended by 0
//
// pd_exclusion_record (8 bytes + mask): 0 bit (i32)  4 padding  8 mask (N u64)
//
// pd_rule_record (32 bytes + mask):
//   0 id (i32)  4 action (u32: 1 block, 4 not given)  8 level (i32)  12 padding
//   16 group (u64 offset of a pd_group_record)  24 description (u64 offset of
//   a NUL-terminated text)  32 mask (N u64): the bits that must all be set
//
// pd_group_record (12 bytes): 0 id (u32)  4 app_id (u32)  8 enabled (u32)
//
// Bit i of a bit set is bit (i mod 64) of word (i div 64).
//
// This writer's extension, read only when the header's word at 28 names a
// directory that starts with PD_SPLIT_MAGIC (the word is not read by the
// format's readers, who scan the whole call-text databases): call-text
// databases split by the text's first byte, so that a scan runs only the
// patterns that can match a text starting with it.
//   pd_split_directory (16 bytes), 8-byte aligned: 0 magic (u64)
//     8 count (u64, 1 .. PD_MAX_SPLITS), then count pairs of u64: the offset
//     of a whole call-text database, the offset of its split table
//   split table (PD_SPLIT_TABLE_WORDS u64, 8-byte aligned): word 0 the
//     database to scan an empty text with, word 1 + b the database to scan a
//     text whose first byte is b with; none: no pattern of the whole
//     database can match such a text. Each holds the whole database's
//     patterns that can match such a text, with their ids, and is in the
//     scratch list.
//
// pd_check_trailer (16 bytes), the file's last bytes, at an 8-byte aligned
// offset:
//   0 magic (u64, PD_CHECK_MAGIC)
//   8 crc (u32): CRC-32 (crc32.h) of the file's bytes from 0 up to
//     this word, the trailer's magic included
//   12 reserved (u32): 0
//
// Hyperscan's database image starts with its own header (Hyperscan 5):
//   0 magic (u32, HS_IMAGE_MAGIC)   4 version   8 bytecode length (u32)
//   16 platform (u64)   24 crc32   28, 32 reserved
//   36 bytecode (u32): offset of the bytecode from the image's first byte
// then padding up to HS_IMAGE_HEADER_SIZE, then the bytes. hs_scan follows
// the bytecode offset before it checks anything, so the reader checks it.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint64_t PD_MAGIC = 0x3600360036003600ull;
inline constexpr uint64_t PD_FORMAT = 0x700;
inline constexpr uint64_t PD_NONE = ~0ull;  // besides 0: no record
// The bit set lives on the stack of every check: 256 words are 16,384 bits
// (2 KiB), room for the distinct conditions of tens of thousands of rules.
inline constexpr int32_t PD_MAX_WORDS = 256;
// Hyperscan keeps its bytecode cache-line aligned inside a database image.
inline constexpr uint64_t PD_DATABASE_ALIGN = 64;

// Descriptor flags.
inline constexpr uint64_t PD_FLAG_WRITE_LOG = 0x1;
inline constexpr uint64_t PD_FLAG_CALL_TEXT = 0x4;
inline constexpr uint64_t PD_FLAG_EVERY_PARAM = 0x8;
inline constexpr uint64_t PD_FLAG_SCRIPT_NAME = 0x10;
inline constexpr uint64_t PD_FLAG_PARAM0 = 0x20;
inline constexpr uint64_t PD_FLAG_PARAM1 = 0x40;
inline constexpr uint64_t PD_FLAG_EXCLUDE_PARAMS = 0x80;
inline constexpr uint64_t PD_FLAG_EXCLUDE_PARAMS_2 = 0x100;
inline constexpr uint64_t PD_FLAG_EXCLUDE_SCRIPT = 0x200;
inline constexpr uint64_t PD_FLAG_DOMAIN = 0x400;
inline constexpr uint64_t PD_FLAG_MAIL = 0x800;
inline constexpr uint64_t PD_FLAG_READ_OPEN = 0x1000;
inline constexpr uint64_t PD_FLAG_INCLUSION = 0x2000;
inline constexpr uint64_t PD_FLAG_INCLUSION_EXCLUDE = 0x4000;
// This writer's extension, read only where its flags are set: the marks of
// the call's letter that the rules storage makes before its rules see the
// call.
// PD_FLAG_MARK_RCE, PD_FLAG_MARK_DOMAIN: when the scans before the call
// text's set PD_BIT_LISTED_RCE or PD_BIT_LISTED_RCE_LOG (an rce pattern
// matched a parameter; the first flag), or PD_BIT_BLACK_DOMAIN (a parameter
// names a black-listed domain; the second), the call's letter is marked
// (upper-cased) in the call text before the call text is scanned: the fast
// list checks of the storage. With the first flag, when the first parameter
// that set either rce bit, the pattern of that parameter first in the list
// (the lowest rce_position of its confirmed matches) decides, as in the
// storage: the rce logger flag is set when it has the log flag. A file whose
// records give no position sets the flag when that parameter set
// PD_BIT_LISTED_RCE_LOG alone.
inline constexpr uint64_t PD_FLAG_MARK_RCE = 0x8000;
inline constexpr uint64_t PD_FLAG_MARK_DOMAIN = 0x20000;
inline constexpr uint64_t PD_FLAG_MARKED_TEXT = 0x10000;
// Flags copied into word 0 of the bit set before scanning.
inline constexpr uint64_t PD_FLAGS_COPIED = 0x1c;
// A descriptor with any of these needs the call's arguments; a fired rule
// whose mask word 0 has any of them marks the call in the queue buffer.
inline constexpr uint64_t PD_FLAGS_ARGUMENTS = 0x7de8;

// Condition bits of word 0.
inline constexpr uint64_t PD_BIT_SCRIPT_FALLBACK = 1ull << 1;
inline constexpr uint64_t PD_BIT_EXCLUDED_PARAM = 1ull << 7;
inline constexpr uint64_t PD_BIT_NOT_EXCLUDED_PARAM = 1ull << 8;
inline constexpr uint64_t PD_BIT_NOT_EXCLUDED_SCRIPT = 1ull << 9;
inline constexpr uint64_t PD_BIT_BLACK_DOMAIN = 1ull << 10;
inline constexpr uint64_t PD_BIT_MAIL = 1ull << 11;
inline constexpr uint64_t PD_BIT_NOT_READ_OPEN = 1ull << 12;
inline constexpr uint64_t PD_BIT_INCLUSION = 1ull << 13;
inline constexpr uint64_t PD_BIT_INCLUSION_EXCLUDE = 1ull << 14;
// Set by the every-parameter scan of this writer's descriptors: an rce
// pattern without, or with, the log flag matched a parameter.
inline constexpr uint64_t PD_BIT_LISTED_RCE = 1ull << 15;
inline constexpr uint64_t PD_BIT_LISTED_RCE_LOG = 1ull << 16;
// Set on every call while the current script is evaluated code (the rule
// key evaluated_code).
inline constexpr uint32_t PD_BIT_EVALUATED_CODE_INDEX = 17;
inline constexpr uint64_t PD_BIT_EVALUATED_CODE = 1ull << PD_BIT_EVALUATED_CODE_INDEX;

#pragma pack(push, 1)
struct pd_file_header {
    uint64_t magic;
    uint64_t format;
    int32_t signature;
    int32_t words;
    uint32_t first_confirmed;
    uint32_t split_directory;
    uint64_t initial_bits;
    uint64_t length;
    uint64_t confirmation_table;
    uint64_t scratch_list;
    uint64_t exclude_db;
    uint64_t domain_db;
    uint64_t request_start;
    uint64_t file_open;
};

struct pd_split_directory {
    uint64_t magic;
    uint64_t count;
};

struct pd_function_descriptor {
    uint64_t name;
    int8_t letter;
    uint8_t padding[3];
    uint32_t marked_call_text;
    uint64_t flags;
    uint64_t call_text_db;
    uint64_t every_param_db;
    uint64_t script_name_db;
    uint64_t param0_db;
    uint64_t param1_db;
};

struct pd_confirmation_record {
    uint32_t bit;
    uint32_t rce_position;
    uint64_t extra;
};

struct pd_pcre_extra_record {
    uint64_t flags;
    uint64_t study_data;
    uint64_t match_limit;
    uint64_t callout_data;
    uint64_t tables;
    uint64_t match_limit_recursion;
    uint64_t mark;
    uint64_t executable_jit;
};

struct hs_image_header {
    uint32_t magic;
    uint32_t version;
    uint32_t length;
    uint32_t padding;
    uint64_t platform;
    uint32_t crc32;
    uint32_t reserved0;
    uint32_t reserved1;
    uint32_t bytecode;
};

struct pd_check_trailer {
    uint64_t magic;
    uint32_t crc;
    uint32_t reserved;
};

struct pd_exclusion_record {
    int32_t bit;
    uint32_t padding;
};

struct pd_rule_record {
    int32_t id;
    uint32_t action;
    int32_t level;
    uint32_t padding;
    uint64_t group;
    uint64_t description;
};

struct pd_group_record {
    uint32_t id;
    uint32_t app_id;
    uint32_t enabled;
};
#pragma pack(pop)

inline constexpr std::size_t PD_HEADER_SIZE = 96;
inline constexpr std::size_t PD_RESERVED_OFFSET = 28;
inline constexpr std::size_t PD_LENGTH_OFFSET = 40;
static_assert(sizeof(pd_file_header) == PD_HEADER_SIZE);
static_assert(offsetof(pd_file_header, magic) == 0);
static_assert(offsetof(pd_file_header, format) == 8);
static_assert(offsetof(pd_file_header, signature) == 16);
static_assert(offsetof(pd_file_header, words) == 20);
static_assert(offsetof(pd_file_header, first_confirmed) == 24);
static_assert(offsetof(pd_file_header, split_directory) == PD_RESERVED_OFFSET);
static_assert(offsetof(pd_file_header, initial_bits) == 32);
static_assert(offsetof(pd_file_header, length) == PD_LENGTH_OFFSET);
static_assert(offsetof(pd_file_header, confirmation_table) == 48);
static_assert(offsetof(pd_file_header, scratch_list) == 56);
static_assert(offsetof(pd_file_header, exclude_db) == 64);
static_assert(offsetof(pd_file_header, domain_db) == 72);
static_assert(offsetof(pd_file_header, request_start) == 80);
static_assert(offsetof(pd_file_header, file_open) == 88);

inline constexpr uint64_t PD_SPLIT_MAGIC = 0x3154494c50534450ull;  // "PDSPLIT1"
inline constexpr uint64_t PD_MAX_SPLITS = 8;
inline constexpr std::size_t PD_SPLIT_TABLE_WORDS = 257;
inline constexpr std::size_t PD_SPLIT_DIRECTORY_SIZE = 16;  // the pairs follow
static_assert(sizeof(pd_split_directory) == PD_SPLIT_DIRECTORY_SIZE);
static_assert(offsetof(pd_split_directory, magic) == 0);
static_assert(offsetof(pd_split_directory, count) == 8);

inline constexpr std::size_t PD_DESCRIPTOR_SIZE = 64;
static_assert(sizeof(pd_function_descriptor) == PD_DESCRIPTOR_SIZE);
static_assert(offsetof(pd_function_descriptor, name) == 0);
static_assert(offsetof(pd_function_descriptor, letter) == 8);
static_assert(offsetof(pd_function_descriptor, marked_call_text) == 12);
static_assert(offsetof(pd_function_descriptor, flags) == 16);
static_assert(offsetof(pd_function_descriptor, call_text_db) == 24);
static_assert(offsetof(pd_function_descriptor, every_param_db) == 32);
static_assert(offsetof(pd_function_descriptor, script_name_db) == 40);
static_assert(offsetof(pd_function_descriptor, param0_db) == 48);
static_assert(offsetof(pd_function_descriptor, param1_db) == 56);

inline constexpr std::size_t PD_CONFIRMATION_SIZE = 16;  // the pattern follows
static_assert(sizeof(pd_confirmation_record) == PD_CONFIRMATION_SIZE);
static_assert(offsetof(pd_confirmation_record, bit) == 0);
static_assert(offsetof(pd_confirmation_record, rce_position) == 4);
static_assert(offsetof(pd_confirmation_record, extra) == 8);

inline constexpr std::size_t PD_PCRE_EXTRA_SIZE = 64;
static_assert(sizeof(pd_pcre_extra_record) == PD_PCRE_EXTRA_SIZE);
static_assert(offsetof(pd_pcre_extra_record, flags) == 0);
static_assert(offsetof(pd_pcre_extra_record, study_data) == 8);
static_assert(offsetof(pd_pcre_extra_record, match_limit) == 16);
static_assert(offsetof(pd_pcre_extra_record, callout_data) == 24);
static_assert(offsetof(pd_pcre_extra_record, tables) == 32);
static_assert(offsetof(pd_pcre_extra_record, match_limit_recursion) == 40);
static_assert(offsetof(pd_pcre_extra_record, mark) == 48);
static_assert(offsetof(pd_pcre_extra_record, executable_jit) == 56);

inline constexpr uint32_t HS_IMAGE_MAGIC = 0xdbdbdbdbu;
inline constexpr std::size_t HS_IMAGE_HEADER_SIZE = 104;  // the bytes follow
static_assert(sizeof(hs_image_header) == 40);
static_assert(offsetof(hs_image_header, length) == 8);
static_assert(offsetof(hs_image_header, platform) == 16);
static_assert(offsetof(hs_image_header, crc32) == 24);
static_assert(offsetof(hs_image_header, bytecode) == 36);

inline constexpr uint64_t PD_CHECK_MAGIC = 0x314b434548434450ull;  // "PDCHECK1"
inline constexpr std::size_t PD_TRAILER_SIZE = 16;
inline constexpr std::size_t PD_TRAILER_CRC_OFFSET = 8;  // the checksum covers the bytes before
static_assert(sizeof(pd_check_trailer) == PD_TRAILER_SIZE);
static_assert(offsetof(pd_check_trailer, magic) == 0);
static_assert(offsetof(pd_check_trailer, crc) == PD_TRAILER_CRC_OFFSET);
static_assert(offsetof(pd_check_trailer, reserved) == 12);

// The bounds a confirmation runs within whatever the file says: PCRE counts
// its match() calls and their nesting and gives up past these. The writer
// records them in its extra block; a reader takes a lower value from a file,
// never a higher one or none. 10,000 levels of PCRE's recursion (about 500
// bytes of stack each) stay well inside a worker's 8 MiB stack.
inline constexpr uint64_t PD_MATCH_LIMIT = 1000000;
inline constexpr uint64_t PD_MATCH_LIMIT_RECURSION = 10000;

inline constexpr std::size_t PD_EXCLUSION_SIZE = 8;  // the mask follows
static_assert(sizeof(pd_exclusion_record) == PD_EXCLUSION_SIZE);
static_assert(offsetof(pd_exclusion_record, bit) == 0);

inline constexpr std::size_t PD_RULE_SIZE = 32;  // the mask follows
static_assert(sizeof(pd_rule_record) == PD_RULE_SIZE);
static_assert(offsetof(pd_rule_record, id) == 0);
static_assert(offsetof(pd_rule_record, action) == 4);
static_assert(offsetof(pd_rule_record, level) == 8);
static_assert(offsetof(pd_rule_record, group) == 16);
static_assert(offsetof(pd_rule_record, description) == 24);

inline constexpr std::size_t PD_GROUP_SIZE = 12;
static_assert(sizeof(pd_group_record) == PD_GROUP_SIZE);
static_assert(offsetof(pd_group_record, id) == 0);
static_assert(offsetof(pd_group_record, app_id) == 4);
static_assert(offsetof(pd_group_record, enabled) == 8);

// True for the two offsets that mean none.
inline bool pd_offset_is_none(uint64_t offset) { return offset == 0 || offset == PD_NONE; }
