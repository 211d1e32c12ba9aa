// Rule records: the detection rules of a rules storage.
//
// A rule is built on the heap by the rules-source reader, deep-copied into a
// storage area by copy_rule, and read in place by the runtime. Heap and
// storage forms share one layout; in the storage form every address field
// points into the same area. The records are part of the rules-file and
// mapped-dump formats. Integers are little-endian; records sit at any
// alignment, so every struct here is packed (alignment 1).
//
// rule (464 bytes); a false-positive entry is a rule of which only
// detection, detection_status, detection_expr and next are used.
//   off  width  field                     meaning
//   0    8      id                        signed rule number
//   8    8      description               text
//   16   8      detection                 expression text (kind 0, starts with "^")
//   24   4      detection_status          1 compiled, -1 failed, 0 not compiled
//   32   32     detection_expr            compiled_expr: the compiled detection
//   64   4      skip_fp                   1: no false-positive consultation
//   72   56     check_buf                 rule_re on the call's parameters
//   128  56     file_op_name              rule_re on the first parameter
//   184  56     file_op_content           rule_re on the second parameter
//   240  8      check_ext                 text a parameter must end with
//   248  8      check_ext_len
//   256  4      script_ext_kind           0 none, 1 text, 2 expression
//   264  8      script_ext
//   272  8      script_ext_len
//   280  4      script_ext_status
//   288  32     script_ext_expr           compiled_expr: the compiled script_ext
//   320  4      check_mail                1: mail heuristic
//   324  4      level
//   328  4      group_id
//   332  4      evaluated_code            1: only calls made by evaluated code
//   336  8      functions                 32-byte typed map record (heap map /
//                                         brp_map): function name -> int32 1
//   344  4      has_functions
//   348  4      action                    rule_action, 4 when not given
//   352  4      check_block               0, 1 check_block, 2 check_block_excl
//   356  4      has_danger_files
//   360  24     danger_files              rev_ordered_set of file-name endings
//   384  40     fp                        fp_set: this rule's exceptions
//   424  8      next                      next rule of the list
//   432  4      target                    rule_target bits
//   436  1      detection_char            byte compared (kind 2)
//   440  8      detection_string          literal prefix (kind 1)
//   448  8      detection_string_len
//   456  4      detection_kind            0 expression, 1 literal prefix, 2 byte
// Padding (after 24, 64, 256, 280, 436, 456, and inside fp) is zero.
//
// rule_re (56 bytes), a parameter condition:
//   0 kind (4: 0 none, 1 text prefix, 2 expression)  4 len (4)  8 text (8)
//   16 status (4)  24 expr (32, compiled_expr)
//
// fp_set (40 bytes), also the root record's global false-positive set:
//   0 files (24, rev_ordered_set of file names)
//   24 lists (8): array of list_count addresses, entry i heads the chain of
//      exceptions of the file in slot i of files, or is null; the array sits
//      unaligned in the area: use fp_list_get / fp_list_set
//   32 list_count (4, signed)  36 padding (4)
#pragma once

#include <cstddef>
#include <cstdint>

#include "byte_io.h"
#include "compiled_expr.h"

inline constexpr std::size_t RULE_SIZE = 464;
inline constexpr std::size_t RULE_RE_SIZE = 56;
inline constexpr std::size_t FP_SET_SIZE = 40;
inline constexpr std::size_t REV_ORDERED_SET_BYTES = 24;  // embedded set record
inline constexpr std::size_t TYPED_MAP_BYTES = 32;        // embedded typed map record

#pragma pack(push, 1)

struct rule;

struct rule_re {
    int32_t kind;
    int32_t len;
    char* text;
    int32_t status;
    uint32_t pad_20;
    compiled_expr expr;
};

struct fp_set {
    unsigned char files[REV_ORDERED_SET_BYTES];  // rev_ordered_set
    unsigned char* lists;                        // list_count unaligned rule addresses
    int32_t list_count;
    uint32_t pad_36;
};

struct rule {
    int64_t id;
    char* description;
    char* detection;
    int32_t detection_status;
    uint32_t pad_28;
    compiled_expr detection_expr;
    int32_t skip_fp;
    uint32_t pad_68;
    rule_re check_buf;
    rule_re file_op_name;
    rule_re file_op_content;
    char* check_ext;
    uint64_t check_ext_len;
    int32_t script_ext_kind;
    uint32_t pad_260;
    char* script_ext;
    uint64_t script_ext_len;
    int32_t script_ext_status;
    uint32_t pad_284;
    compiled_expr script_ext_expr;
    int32_t check_mail;
    int32_t level;
    int32_t group_id;
    int32_t evaluated_code;
    void* functions;  // 32-byte typed map record
    int32_t has_functions;
    int32_t action;
    int32_t check_block;
    int32_t has_danger_files;
    unsigned char danger_files[REV_ORDERED_SET_BYTES];  // rev_ordered_set
    fp_set fp;
    rule* next;
    int32_t target;
    char detection_char;
    unsigned char pad_437[3];
    char* detection_string;
    uint64_t detection_string_len;
    int32_t detection_kind;
    uint32_t pad_460;
};

#pragma pack(pop)

// A false-positive entry is a rule record with only its detection fields and
// next in use.
using fp_entry = rule;

static_assert(alignof(rule) == 1 && alignof(rule_re) == 1 && alignof(fp_set) == 1);

static_assert(sizeof(rule_re) == RULE_RE_SIZE);
static_assert(offsetof(rule_re, kind) == 0);
static_assert(offsetof(rule_re, len) == 4);
static_assert(offsetof(rule_re, text) == 8);
static_assert(offsetof(rule_re, status) == 16);
static_assert(offsetof(rule_re, expr) == 24);

static_assert(sizeof(fp_set) == FP_SET_SIZE);
static_assert(offsetof(fp_set, files) == 0);
static_assert(offsetof(fp_set, lists) == 24);
static_assert(offsetof(fp_set, list_count) == 32);

static_assert(sizeof(rule) == RULE_SIZE);
static_assert(offsetof(rule, id) == 0);
static_assert(offsetof(rule, description) == 8);
static_assert(offsetof(rule, detection) == 16);
static_assert(offsetof(rule, detection_status) == 24);
static_assert(offsetof(rule, detection_expr) == 32);
static_assert(offsetof(rule, skip_fp) == 64);
static_assert(offsetof(rule, check_buf) == 72);
static_assert(offsetof(rule, file_op_name) == 128);
static_assert(offsetof(rule, file_op_content) == 184);
static_assert(offsetof(rule, check_ext) == 240);
static_assert(offsetof(rule, check_ext_len) == 248);
static_assert(offsetof(rule, script_ext_kind) == 256);
static_assert(offsetof(rule, script_ext) == 264);
static_assert(offsetof(rule, script_ext_len) == 272);
static_assert(offsetof(rule, script_ext_status) == 280);
static_assert(offsetof(rule, script_ext_expr) == 288);
static_assert(offsetof(rule, check_mail) == 320);
static_assert(offsetof(rule, level) == 324);
static_assert(offsetof(rule, group_id) == 328);
static_assert(offsetof(rule, evaluated_code) == 332);
static_assert(offsetof(rule, functions) == 336);
static_assert(offsetof(rule, has_functions) == 344);
static_assert(offsetof(rule, action) == 348);
static_assert(offsetof(rule, check_block) == 352);
static_assert(offsetof(rule, has_danger_files) == 356);
static_assert(offsetof(rule, danger_files) == 360);
static_assert(offsetof(rule, fp) == 384);
static_assert(offsetof(rule, next) == 424);
static_assert(offsetof(rule, target) == 432);
static_assert(offsetof(rule, detection_char) == 436);
static_assert(offsetof(rule, detection_string) == 440);
static_assert(offsetof(rule, detection_string_len) == 448);
static_assert(offsetof(rule, detection_kind) == 456);

// Exception chain heads of an fp_set: the lists array lies unaligned in the
// area, so its slots are read and written through memcpy.
inline rule* fp_list_get(const fp_set* set, int32_t i) {
    return static_cast<rule*>(tavo::load_ptr(set->lists + static_cast<std::size_t>(i) * 8));
}
inline void fp_list_set(fp_set* set, int32_t i, const rule* head) {
    tavo::store_ptr(set->lists + static_cast<std::size_t>(i) * 8, head);
}

// Values of rule::action.
enum rule_action : int32_t {
    RULE_ACTION_LOG = 0,
    RULE_ACTION_BLOCK = 1,
    RULE_ACTION_KILL = 2,
    RULE_ACTION_DISABLED = 3,
    RULE_ACTION_NO_ACTION = 4,
};
inline constexpr int32_t RULE_ACTION_COUNT = 5;

// Bits of rule::target.
enum rule_target : int32_t {
    TARGET_FPA_NOTBLOCK_POSITIVE_SCRIPT_NEGATIVE = 1,
    TARGET_FPA_NEGATIVE = 2,
    TARGET_FPA_NEGATIVE_ONLY = 4,
    TARGET_BEFORE_EXECUTION_NEGATIVE = 8,
};
inline constexpr int32_t RULE_TARGET_COUNT = 4;

// Values of rule::detection_kind.
inline constexpr int32_t DETECTION_KIND_REGEX = 0;
inline constexpr int32_t DETECTION_KIND_PREFIX = 1;
inline constexpr int32_t DETECTION_KIND_CHAR = 2;

// Values of rule_re::kind (and rule::script_ext_kind).
inline constexpr int32_t RULE_RE_NONE = 0;
inline constexpr int32_t RULE_RE_TEXT = 1;
inline constexpr int32_t RULE_RE_REGEX = 2;

// "log", "block", "kill", "disabled", "no_action", indexed by action value.
extern const char* const tavo_action_names[RULE_ACTION_COUNT];

// Name of an action value, or null when the value is not one of 0 to 4.
const char* rule_action_name(int32_t action);

// The target names in bit order: 1, 2, 4, 8.
extern const char* const rule_target_names[RULE_TARGET_COUNT];

// Bit of a target name (exact match), or 0 when the name is not a target.
int32_t rule_target_bit(const char* name);

// Name of a single target bit, or null.
const char* rule_target_name(int32_t bit);
