#include "pattern_db.h"
#include "pattern_db_index.h"

#include <pcre.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <vector>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "byte_io.h"
#include "crc32.h"
#include "current_script.h"
#include "global_copy.h"
#include "installed_files.h"
#include "notices.h"
#include "prechecks.h"
#include "rce_logger_flag.h"
#include "recognizers.h"
#include "rule_records.h"
#include "stored_expressions.h"
#include "tavo_storage.h"
#include "text_hash.h"

tavo_pattern_db tavo_pd = {nullptr, 0, -1, nullptr, 0, 0, 0, 0, nullptr, 0, {}, {}, 0};
tavo_pattern_db_paths tavo_pd_paths = {};
const char* pd_last_refusal = nullptr;


namespace {

constexpr int PD_TIMING_RINIT = 301;
constexpr int PD_TIMING_LETTER_BASE = 400;
constexpr int PCRE_VECTOR = 30;


// ---- bounds of the mapping ----

// True when [offset, offset + len) lies inside the mapping.
bool holds(uint64_t offset, uint64_t len) {
    return tavo_pd.base != nullptr && offset <= tavo_pd.size && len <= tavo_pd.size - offset;
}

// True when offset names a record of len bytes inside the mapping.
bool record_at(uint64_t offset, uint64_t len) { return !pd_offset_is_none(offset) && holds(offset, len); }

template <typename T>
T read_at(uint64_t offset) {
    return tavo::load<T>(tavo_pd.base + offset);
}

// The NUL-terminated text at offset, or null when it does not end inside.
const char* text_at(uint64_t offset) {
    if (!record_at(offset, 1)) return nullptr;
    const void* end = std::memchr(tavo_pd.base + offset, '\0', tavo_pd.size - offset);
    return end != nullptr ? reinterpret_cast<const char*>(tavo_pd.base + offset) : nullptr;
}

// The offset of a descriptor address, or false when it names no descriptor
// inside the mapping.
bool descriptor_offset(const void* descriptor, uint64_t* offset) {
    if (descriptor == nullptr || tavo_pd.base == nullptr) return false;
    const auto* p = static_cast<const unsigned char*>(descriptor);
    if (p < tavo_pd.base) return false;
    *offset = static_cast<uint64_t>(p - tavo_pd.base);
    return holds(*offset, PD_DESCRIPTOR_SIZE);
}

// The descriptor at an address; an empty one when it is not inside.
pd_function_descriptor read_descriptor(const void* descriptor) {
    uint64_t offset = 0;
    if (!descriptor_offset(descriptor, &offset)) return pd_function_descriptor{};
    return read_at<pd_function_descriptor>(offset);
}

uint64_t bit_count() { return static_cast<uint64_t>(tavo_pd.words) * 64; }

void set_bit(uint64_t* bits, uint64_t bit) {
    if (bit < bit_count()) bits[bit / 64] |= 1ull << (bit % 64);
}

void clear_bit(uint64_t* bits, uint64_t bit) {
    if (bit < bit_count()) bits[bit / 64] &= ~(1ull << (bit % 64));
}

// True when every bit of the N-word mask at offset is set in bits; a mask
// that does not lie inside the mapping is contained in nothing.
bool mask_contained(uint64_t mask, const uint64_t* bits) {
    if (!holds(mask, 8ull * tavo_pd.words)) return false;
    for (int32_t w = 0; w < tavo_pd.words; ++w) {
        const uint64_t m = read_at<uint64_t>(mask + 8ull * w);
        if ((bits[w] & m) != m) return false;
    }
    return true;
}

// ---- the checks of the attach ----

const hs_database_t* checked_database(uint64_t offset) {
    if (tavo_pd.databases == nullptr) return nullptr;
    const uint64_t* begin = tavo_pd.databases;
    const uint64_t* end = begin + tavo_pd.database_count;
    const uint64_t* it = std::lower_bound(begin, end, offset);
    if (it == end || *it != offset) return nullptr;
    return reinterpret_cast<const hs_database_t*>(tavo_pd.base + offset);
}

// The offsets of every database the file names, gathered by the attach.
struct database_list {
    uint64_t* items = nullptr;
    std::size_t count = 0;
    std::size_t capacity = 0;
    bool add(uint64_t offset) {
        if (pd_offset_is_none(offset)) return true;
        if (count == capacity) {
            const std::size_t grown = capacity == 0 ? 16 : capacity * 2;
            void* p = std::realloc(items, grown * sizeof *items);
            if (p == nullptr) return false;
            items = static_cast<uint64_t*>(p);
            capacity = grown;
        }
        items[count++] = offset;
        return true;
    }
};

// A Hyperscan database image that hs_scan may use where it lies: aligned,
// Hyperscan's header inside the mapping, the image as long as its header
// says and inside the mapping, the bytecode offset (which Hyperscan follows
// before it checks anything) inside the image at the alignment Hyperscan
// keeps, and a block-mode database for this platform. The bytecode itself is
// Hyperscan's to run, as a compiled PCRE pattern is PCRE's; mkpd has
// Hyperscan check it whole (its checksum included) before the file gets its
// name, and no worker reads it whole again.
bool database_is_sound(uint64_t offset) {
    if (offset % PD_DATABASE_ALIGN != 0 || !holds(offset, PD_MIN_DATABASE_BYTES)) return false;
    const auto head = read_at<hs_image_header>(offset);
    if (head.magic != HS_IMAGE_MAGIC) return false;
    const uint64_t image = HS_IMAGE_HEADER_SIZE + static_cast<uint64_t>(head.length);
    if (!holds(offset, image)) return false;
    if (head.bytecode < sizeof(hs_image_header) || head.bytecode > HS_IMAGE_HEADER_SIZE ||
        (offset + head.bytecode) % PD_BYTECODE_ALIGN != 0 || head.length < PD_MIN_BYTECODE_BYTES)
        return false;
    const auto* db = reinterpret_cast<const hs_database_t*>(tavo_pd.base + offset);
    std::size_t size = 0;
    if (hs_database_size(db, &size) != HS_SUCCESS || size != image) return false;
    char* info = nullptr;
    if (hs_database_info(db, &info) != HS_SUCCESS) return false;
    const bool block_mode = info != nullptr && std::strstr(info, "Mode: BLOCK") != nullptr;
    std::free(info);
    return block_mode;
}

// The confirmation record at offset, checked where it is used (the table has
// no end marker, so no walk of it can say where it stops): 8-byte aligned, a
// compiled pattern whose PCRE header and recorded size lie inside the
// mapping, and an extra block (when named) inside and aligned. Fills the
// pattern and the extra data a run may use: the match and recursion limits,
// nothing that a stored address would lead to.
bool usable_confirmation(uint64_t record, const pcre** re, pcre_extra* extra) {
    if (record % 8 != 0 || !holds(record, PD_CONFIRMATION_SIZE + PD_MIN_PCRE_BYTES)) return false;
    const auto head = read_at<pd_confirmation_record>(record);
    const uint64_t pattern = record + PD_CONFIRMATION_SIZE;
    // The checks a rules storage's blocks pass at attach, without the
    // conversion: this mapping is never written.
    if (!tavo_compiled_block_is_ready(tavo_pd.base + pattern, tavo_pd.size - pattern)) return false;
    *re = reinterpret_cast<const pcre*>(tavo_pd.base + pattern);
    // Every run is bounded, whatever the file says: a stored limit is taken
    // only when it is lower.
    *extra = pcre_extra{};
    extra->flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra->match_limit = PD_MATCH_LIMIT;
    extra->match_limit_recursion = PD_MATCH_LIMIT_RECURSION;
    if (pd_offset_is_none(head.extra)) return true;
    if (head.extra % 8 != 0 || !holds(head.extra, PD_PCRE_EXTRA_SIZE)) return false;
    const auto stored = read_at<pd_pcre_extra_record>(head.extra);
    if ((stored.flags & PCRE_EXTRA_MATCH_LIMIT) != 0 && stored.match_limit < PD_MATCH_LIMIT)
        extra->match_limit = static_cast<unsigned long>(stored.match_limit);
    if ((stored.flags & PCRE_EXTRA_MATCH_LIMIT_RECURSION) != 0 && stored.match_limit_recursion < PD_MATCH_LIMIT_RECURSION)
        extra->match_limit_recursion = static_cast<unsigned long>(stored.match_limit_recursion);
    return true;
}

// PCRE's machine code for the confirmations, built at attach: the stored
// pattern copied with the run's options (anchored, no start optimisation)
// set in its options word, as if compiled with them, so that the machine
// code (which takes neither option at run time) runs the interpreter's
// anchored run. Kept only when PCRE reads the copy's options back as the
// stored ones and those two.
struct confirmation_code {
    std::unique_ptr<unsigned char[]> pattern;
    pcre_extra* jit = nullptr;
    confirmation_code() = default;
    confirmation_code(confirmation_code&& o) noexcept : pattern(std::move(o.pattern)), jit(o.jit) { o.jit = nullptr; }
    confirmation_code& operator=(confirmation_code&&) = delete;
    ~confirmation_code() {
        if (jit != nullptr) pcre_free_study(jit);
    }
};
std::vector<confirmation_code> confirmation_codes;
bool use_confirmation_code = true;

// The options word's place in a compiled pattern's header (after its magic
// number and size words).
constexpr std::size_t PCRE_OPTIONS_AT = 8;
// At most this many confirmations get machine code.
constexpr uint64_t MAX_CONFIRMATION_CODES = 65536;

const confirmation_code* machine_code_for(uint64_t index) {
    if (!use_confirmation_code || index >= confirmation_codes.size()) return nullptr;
    const confirmation_code& code = confirmation_codes[index];
    return code.jit != nullptr ? &code : nullptr;
}

confirmation_code machine_code_of(const pcre* stored, const pcre_extra& limits) {
    confirmation_code code;
    std::size_t size = 0;
    unsigned long options = 0;
    if (pcre_fullinfo(stored, nullptr, PCRE_INFO_SIZE, &size) != 0 || size < PCRE_OPTIONS_AT + 4 ||
        pcre_fullinfo(stored, nullptr, PCRE_INFO_OPTIONS, &options) != 0)
        return code;
    const auto* bytes = reinterpret_cast<const unsigned char*>(stored);
    if (!holds(static_cast<uint64_t>(bytes - tavo_pd.base), size)) return code;
    std::unique_ptr<unsigned char[]> copy(new (std::nothrow) unsigned char[size]);
    if (!copy) return code;
    std::memcpy(copy.get(), bytes, size);
    uint32_t word = 0;
    std::memcpy(&word, copy.get() + PCRE_OPTIONS_AT, 4);
    if ((word & options) != options) return code;
    const unsigned long wanted = options | PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE;
    word |= PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE;
    std::memcpy(copy.get() + PCRE_OPTIONS_AT, &word, 4);
    const auto* patched = reinterpret_cast<const pcre*>(copy.get());
    unsigned long read_back = 0;
    if (pcre_fullinfo(patched, nullptr, PCRE_INFO_OPTIONS, &read_back) != 0 || read_back != wanted) return code;
    const char* error = nullptr;
    pcre_extra* jit = pcre_study(patched, PCRE_STUDY_JIT_COMPILE, &error);
    if (jit == nullptr) return code;
    if ((jit->flags & PCRE_EXTRA_EXECUTABLE_JIT) == 0 || jit->executable_jit == nullptr) {
        pcre_free_study(jit);
        return code;
    }
    // Bounded as the interpreter's runs are (a run past the bound is
    // handed to the interpreter).
    jit->flags |= PCRE_EXTRA_MATCH_LIMIT;
    jit->match_limit = limits.match_limit;
    code.pattern = std::move(copy);
    code.jit = jit;
    return code;
}

// Machine code for the confirmations the table names, up to its first
// entry that is no usable confirmation.
void build_confirmation_codes() {
    confirmation_codes.clear();
    try {
        for (uint64_t i = 0; i < tavo_pd.confirmation_count && i < MAX_CONFIRMATION_CODES; ++i) {
            const unsigned char* record = database_pcre(i);
            const pcre* re = nullptr;
            pcre_extra extra{};
            if (record == nullptr || !usable_confirmation(static_cast<uint64_t>(record - tavo_pd.base), &re, &extra))
                break;
            confirmation_codes.push_back(machine_code_of(re, extra));
        }
    } catch (const std::bad_alloc&) {
        confirmation_codes.clear();
    }
}

// The split directory at offset (the header's word at 28), kept when it is
// sound: its magic, its count, each table inside the mapping and aligned,
// every database a table names a checked one. Anything else keeps no split,
// and the whole databases serve.
void take_splits(uint64_t directory) {
    tavo_pd.split_count = 0;
    if (directory == 0 || directory % 8 != 0 || !holds(directory, PD_SPLIT_DIRECTORY_SIZE)) return;
    const auto head = read_at<pd_split_directory>(directory);
    if (head.magic != PD_SPLIT_MAGIC || head.count < 1 || head.count > PD_MAX_SPLITS ||
        !holds(directory + PD_SPLIT_DIRECTORY_SIZE, 16 * head.count))
        return;
    for (uint64_t i = 0; i < head.count; ++i) {
        const uint64_t pair = directory + PD_SPLIT_DIRECTORY_SIZE + 16 * i;
        const uint64_t whole = read_at<uint64_t>(pair), table = read_at<uint64_t>(pair + 8);
        if (checked_database(whole) == nullptr || table % 8 != 0 || !holds(table, 8 * PD_SPLIT_TABLE_WORDS))
            return;
        for (std::size_t w = 0; w < PD_SPLIT_TABLE_WORDS; ++w) {
            const uint64_t db = read_at<uint64_t>(table + 8 * w);
            if (!pd_offset_is_none(db) && checked_database(db) == nullptr) return;
        }
    }
    for (uint64_t i = 0; i < head.count; ++i) {
        const uint64_t pair = directory + PD_SPLIT_DIRECTORY_SIZE + 16 * i;
        tavo_pd.split_whole[i] = read_at<uint64_t>(pair);
        tavo_pd.split_table[i] = read_at<uint64_t>(pair + 8);
    }
    tavo_pd.split_count = head.count;
}

// The database to scan text with in place of the call-text database db: the
// part of its split for the text's first byte (none when no pattern of db
// can match the text), or db itself when it has no split.
uint64_t call_text_part(uint64_t db, const char* text, int length) {
    for (uint64_t i = 0; i < tavo_pd.split_count; ++i) {
        if (tavo_pd.split_whole[i] != db) continue;
        const uint64_t word = length > 0 ? 1 + static_cast<unsigned char>(text[0]) : 0;
        return read_at<uint64_t>(tavo_pd.split_table[i] + 8 * word);
    }
    return db;
}

// Gathers the databases a descriptor names; a descriptor outside the
// mapping names none.
bool gather_descriptor(uint64_t offset, database_list* list) {
    if (!record_at(offset, PD_DESCRIPTOR_SIZE)) return true;
    const auto d = read_at<pd_function_descriptor>(offset);
    return list->add(d.call_text_db) && list->add(d.every_param_db) && list->add(d.script_name_db) &&
           list->add(d.param0_db) && list->add(d.param1_db);
}

// Gathers the 0-terminated list of u64 words from offset; the list ends at
// the mapping's end at the latest.
template <typename Visit>
bool walk_list(uint64_t offset, Visit visit) {
    if (pd_offset_is_none(offset)) return true;
    for (uint64_t at = offset; holds(at, 8); at += 8) {
        const uint64_t word = read_at<uint64_t>(at);
        if (word == 0) break;
        if (!visit(word)) return false;
    }
    return true;
}

// True when the file ends with its check trailer and the trailer's checksum
// is that of the bytes before it: the one pass over the whole file, made
// before anything in it is followed.
bool checksum_holds() {
    if (tavo_pd.size < PD_HEADER_SIZE + PD_TRAILER_SIZE || tavo_pd.size % 8 != 0) return false;
    const uint64_t trailer = tavo_pd.size - PD_TRAILER_SIZE;
    const auto t = read_at<pd_check_trailer>(trailer);
    if (t.magic != PD_CHECK_MAGIC || t.reserved != 0) return false;
    return tavo::crc32_update(0, tavo_pd.base, trailer + PD_TRAILER_CRC_OFFSET) == t.crc;
}

// Every check of the attach on the mapped file; on success the checked
// databases and the confirmation table are recorded in tavo_pd. The header's
// words are taken for what they say only after they are checked. Null when
// the file may be used, else why not.
const char* file_refusal() {
    if (!holds(0, PD_HEADER_SIZE)) return "pattern database refused: shorter than its header";
    const auto h = read_at<pd_file_header>(0);
    if (h.magic != PD_MAGIC || h.format != PD_FORMAT)
        return "pattern database refused: not a pattern database of this format";
    if (h.length != tavo_pd.size) return "pattern database refused: its length word is not the file's length";
    if (!checksum_holds())
        return "pattern database refused: no check trailer, or its checksum does not match (damaged, or written "
               "before databases carried one: build it again with mkpd)";
    if (h.words < 1 || h.words > PD_MAX_WORDS) return "pattern database refused: bad word count";
    tavo_pd.words = h.words;
    tavo_pd.first_confirmed = h.first_confirmed;

    // The table's entries run at most to the trailer.
    const uint64_t records_end = tavo_pd.size - PD_TRAILER_SIZE;
    if (!pd_offset_is_none(h.confirmation_table) && h.confirmation_table % 8 == 0 &&
        h.confirmation_table < records_end) {
        tavo_pd.confirmation_table = h.confirmation_table;
        tavo_pd.confirmation_count = (records_end - h.confirmation_table) / 8;
    }

    database_list list;
    bool sound = list.add(h.exclude_db) && list.add(h.domain_db) && gather_descriptor(h.request_start, &list) &&
                 gather_descriptor(h.file_open, &list) &&
                 walk_list(PD_HEADER_SIZE, [&](uint64_t d) { return gather_descriptor(d, &list); }) &&
                 walk_list(h.scratch_list, [&](uint64_t db) { return list.add(db); });
    if (sound) {
        std::sort(list.items, list.items + list.count);
        list.count = static_cast<std::size_t>(std::unique(list.items, list.items + list.count) - list.items);
        for (std::size_t i = 0; i < list.count && sound; ++i) sound = database_is_sound(list.items[i]);
    }
    if (!sound) {
        std::free(list.items);
        return "pattern database refused: a Hyperscan database it names is damaged or not for this platform";
    }
    tavo_pd.databases = list.items;
    tavo_pd.database_count = list.count;
    take_splits(h.split_directory);
    return nullptr;
}

// The script-name scan of the checks: the bits it set for one script name
// with one database of one mapping. Every check of a request scans the same
// name with the same database, and that scan only sets bits (its callback
// reads none), so its answer is kept until the name, the database or the
// mapping changes.
struct script_scan_memo {
    const unsigned char* base;  // the mapping it was made on, or null: none kept
    uint64_t db;
    std::size_t length;
    char name[sizeof tavo_cur_script.name];
    uint64_t bits[PD_MAX_WORDS];
};
script_scan_memo script_memo = {};

// ORs into bits what the script-name database db finds in the script name.
void scan_script_name(uint64_t db, const char* script, std::size_t length, uint64_t* bits) {
    script_scan_memo& m = script_memo;
    const auto words = static_cast<std::size_t>(tavo_pd.words);
    if (m.base != tavo_pd.base || m.db != db || m.length != length || length >= sizeof m.name ||
        std::memcmp(m.name, script, length) != 0) {
        m.base = nullptr;
        std::memset(m.bits, 0, words * sizeof m.bits[0]);
        // A scan that stops early (an error) is used once, not kept.
        if (match_scan(db, script, static_cast<int>(length), match_set_index, m.bits) == 0 &&
            length < sizeof m.name) {
            m.base = tavo_pd.base;
            m.db = db;
            m.length = length;
            std::memcpy(m.name, script, length);
        }
    }
    for (std::size_t w = 0; w < words; ++w) bits[w] |= m.bits[w];
}

// The parameter scans of the last checks: a parameter's text scanned with a
// database of the mapping sets the same bits (and finds the same first rce
// pattern) whatever the check and whatever the request. The same texts come
// back call after call (open modes, flags, names) and request after request
// (the files a page includes, the paths it opens), so the answers are kept
// for texts of up to PARAM_MEMO_TEXT bytes: a table of PARAM_MEMO_SETS sets
// of two places, found by a hash of the database and the text. A miss
// replaces a place that has not answered since it was filled, so that a
// page that cycles through more texts than a set holds keeps some of them
// rather than none. A place holds the bits the scan set (at most
// PARAM_MEMO_BITS of them; a scan that sets more is used once) and is
// compared whole before it answers. All of it is static: a check allocates
// nothing.
constexpr std::size_t PARAM_MEMO_TEXT = 200;
constexpr std::size_t PARAM_MEMO_SETS = 512;
constexpr std::size_t PARAM_MEMO_BITS = 30;
static_assert(PD_MAX_WORDS * 64 <= 65536, "a kept bit is 16 bits wide");
struct param_scan_memo {
    const unsigned char* base;  // the mapping it was made on, or null: unused
    uint64_t db;
    int length;
    int status;
    pd_first_rce first;
    bool answered;  // since it was filled
    uint8_t bit_count;
    uint16_t bits[PARAM_MEMO_BITS];
    char text[PARAM_MEMO_TEXT];
};
struct param_scan_set {
    param_scan_memo place[2];
    unsigned next;  // the place the next miss fills when both have answered
};
param_scan_set param_memo[PARAM_MEMO_SETS] = {};

uint64_t memo_hash(uint64_t db, const char* text, int length) {
    return tavo::text_hash(text, static_cast<std::size_t>(length), db);
}

// The kept answer of the scan of text with the database (and the kind of
// scan) that key names, or null.
param_scan_memo* kept_scan(uint64_t key, const char* text, int length) {
    param_scan_set& set = param_memo[memo_hash(key, text, length) % PARAM_MEMO_SETS];
    for (param_scan_memo& m : set.place)
        if (m.base == tavo_pd.base && m.db == key && m.length == length &&
            std::memcmp(m.text, text, static_cast<std::size_t>(length)) == 0) {
            m.answered = true;
            return &m;
        }
    return nullptr;
}

// The place a new answer for key and text goes to, emptied (its base null
// until it is filled).
param_scan_memo& place_for(uint64_t key, const char* text, int length) {
    param_scan_set& set = param_memo[memo_hash(key, text, length) % PARAM_MEMO_SETS];
    const auto open = [&](unsigned w) { return set.place[w].base != tavo_pd.base || !set.place[w].answered; };
    unsigned way = set.place[0].base != tavo_pd.base ? 0u : set.place[1].base != tavo_pd.base ? 1u : open(0) ? 0u : 1u;
    if (!open(way)) {
        way = set.next;
        set.next ^= 1u;
        set.place[0].answered = set.place[1].answered = false;
    }
    param_scan_memo& m = set.place[way];
    m.base = nullptr;
    m.bit_count = 0;
    m.answered = false;
    return m;
}

void fill_place(param_scan_memo& m, uint64_t key, const char* text, int length, int status) {
    m.db = key;
    m.length = length;
    m.status = status;
    std::memcpy(m.text, text, static_cast<std::size_t>(length));
    m.base = tavo_pd.base;
}

// match_scan with match_set_index of a parameter's text: ORs the bits the
// scan sets into bits and, when first_rce is not null, sets it to the first
// rce pattern the scan confirmed.
int scan_param(uint64_t db, const char* text, int length, uint64_t* bits, pd_first_rce* first_rce) {
    if (text == nullptr || length < 0 || static_cast<std::size_t>(length) > PARAM_MEMO_TEXT)
        return match_scan(db, text, length, match_set_index, bits, first_rce);
    if (const param_scan_memo* m = kept_scan(db, text, length)) {
        for (uint32_t b = 0; b < m->bit_count; ++b) set_bit(bits, m->bits[b]);
        if (first_rce != nullptr) *first_rce = m->first;
        return m->status;
    }
    const auto words = static_cast<std::size_t>(tavo_pd.words);
    uint64_t found[PD_MAX_WORDS];
    std::memset(found, 0, words * sizeof found[0]);
    pd_first_rce first{};
    const int status = match_scan(db, text, length, match_set_index, found, &first);
    for (std::size_t w = 0; w < words; ++w) bits[w] |= found[w];
    if (first_rce != nullptr) *first_rce = first;
    // A failed scan is used once, not kept.
    if (status != 0) return status;
    param_scan_memo& m = place_for(db, text, length);
    for (std::size_t w = 0; w < words; ++w)
        for (uint64_t word = found[w]; word != 0; word &= word - 1) {
            if (m.bit_count == PARAM_MEMO_BITS) return status;
            m.bits[m.bit_count++] = static_cast<uint16_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(word)));
        }
    m.first = first;
    fill_place(m, db, text, length, status);
    return status;
}

// The call-text scans of the last checks: the queue text is longer than a
// kept parameter, and the same text comes back while a script repeats one
// call. A few are kept, with the bits they set, the oldest replaced first.
constexpr std::size_t CALL_TEXT_MEMO_ENTRIES = 4;
struct call_text_memo {
    const unsigned char* base;  // the mapping it was made on, or null: unused
    uint64_t db;
    int length;
    uint8_t bit_count;
    uint16_t bits[PARAM_MEMO_BITS];
    char text[TAVO_QUEUE_BUFFER_SIZE];
};
call_text_memo call_text_memos[CALL_TEXT_MEMO_ENTRIES] = {};
std::size_t call_text_memo_next = 0;

// match_scan with match_set_index of the call text: ORs the bits it sets.
void scan_call_text(uint64_t db, const char* text, int length, uint64_t* bits) {
    if (text == nullptr || length < 0 || static_cast<std::size_t>(length) <= PARAM_MEMO_TEXT ||
        static_cast<std::size_t>(length) > sizeof call_text_memos[0].text) {
        scan_param(db, text, length, bits, nullptr);
        return;
    }
    for (const call_text_memo& m : call_text_memos)
        if (m.base == tavo_pd.base && m.db == db && m.length == length &&
            std::memcmp(m.text, text, static_cast<std::size_t>(length)) == 0) {
            for (uint32_t b = 0; b < m.bit_count; ++b) set_bit(bits, m.bits[b]);
            return;
        }
    const auto words = static_cast<std::size_t>(tavo_pd.words);
    uint64_t found[PD_MAX_WORDS];
    std::memset(found, 0, words * sizeof found[0]);
    const int status = match_scan(db, text, length, match_set_index, found);
    for (std::size_t w = 0; w < words; ++w) bits[w] |= found[w];
    // A failed scan is used once, not kept.
    if (status != 0) return;
    call_text_memo& m = call_text_memos[call_text_memo_next];
    call_text_memo_next = (call_text_memo_next + 1) % CALL_TEXT_MEMO_ENTRIES;
    m.base = nullptr;
    m.bit_count = 0;
    for (std::size_t w = 0; w < words; ++w)
        for (uint64_t word = found[w]; word != 0; word &= word - 1) {
            if (m.bit_count == PARAM_MEMO_BITS) return;
            m.bits[m.bit_count++] = static_cast<uint16_t>(w * 64 + static_cast<unsigned>(__builtin_ctzll(word)));
        }
    m.db = db;
    m.length = length;
    std::memcpy(m.text, text, static_cast<std::size_t>(length));
    m.base = tavo_pd.base;
}

// A parameter found in the exclude list, as its scan's callback marks it.
void mark_excluded_param(uint64_t* bits) {
    bits[0] |= PD_BIT_EXCLUDED_PARAM;
    bits[0] &= ~PD_BIT_NOT_EXCLUDED_PARAM;
}

// match_scan with match_set_index_exclude_list_args of a parameter's text:
// the scan stops at the first confirmed entry, which marks the parameter;
// its answer is whether it stopped, kept as the parameter scans' are (under
// a key of its own: the exclude database is also scanned otherwise).
constexpr uint64_t EXCLUDE_ARGS_KEY = 1ull << 63;
int scan_exclude_args(uint64_t db, const char* text, int length, uint64_t* bits);

void unmap_database() {
    script_memo.base = nullptr;
    for (param_scan_set& set : param_memo)
        for (param_scan_memo& m : set.place) m.base = nullptr;
    for (call_text_memo& m : call_text_memos) m.base = nullptr;
    if (tavo_pd.scratch != nullptr) hs_free_scratch(tavo_pd.scratch);
    if (tavo_pd.base != nullptr) munmap(const_cast<unsigned char*>(tavo_pd.base), tavo_pd.size);
    if (tavo_pd.fd != -1) close(tavo_pd.fd);
    std::free(tavo_pd.databases);
    pd_free_indexes();
    confirmation_codes.clear();
    tavo_pd = {nullptr, 0, -1, nullptr, 0, 0, 0, 0, nullptr, 0, {}, {}, 0};
}

bool candidate_path(char* out, std::size_t size, const char* set, const char* relative) {
    if (set[0] != '\0') {
        std::snprintf(out, size, "%s", set);
        return true;
    }
    return tavo_install_path(out, size, relative);
}

// ---- the scans ----

// The confirmation of a match of id: true when id needs none, or its record's
// pattern matches the whole scanned text from its start; *bit is then the
// bit the match stands for.
bool confirmed(unsigned int id, const pd_scan_context* ctx, uint64_t* bit, uint32_t* rce_position = nullptr) {
    *bit = id;
    if (rce_position != nullptr) *rce_position = 0;
    if (id < tavo_pd.first_confirmed) return true;
    const unsigned char* record = database_pcre(id - tavo_pd.first_confirmed);
    if (record == nullptr) return false;
    const pcre* re = nullptr;
    pcre_extra extra{};
    if (!usable_confirmation(static_cast<uint64_t>(record - tavo_pd.base), &re, &extra)) return false;
    int vector[PCRE_VECTOR];
    const int length = ctx->length > INT_MAX ? INT_MAX : static_cast<int>(ctx->length);
    // The machine code's "no match" is the interpreter's (within its bounds
    // or past them, either is no match); a match, or a run it cannot
    // finish, is the bounded interpreter's to decide, so that a text that
    // needs more steps than the reader allows confirms nothing.
    if (const confirmation_code* code = machine_code_for(id - tavo_pd.first_confirmed)) {
        const int quick = pcre_exec(reinterpret_cast<const pcre*>(code->pattern.get()), code->jit, ctx->text, length, 0,
                                    0, vector, PCRE_VECTOR);
        if (quick == PCRE_ERROR_NOMATCH) return false;
    }
    if (pcre_exec(re, &extra, ctx->text, length, 0, PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE, vector, PCRE_VECTOR) <= 0)
        return false;
    const auto head = tavo::load<pd_confirmation_record>(record);
    *bit = head.bit;
    if (rce_position != nullptr) *rce_position = head.rce_position;
    return true;
}

// The parameters of the call, visited from the first while visit returns
// true; false when a visit stopped the walk.
template <typename Visit>
bool each_parameter(Visit visit) {
    int index = 0, length = 0;
    while (index != -1) {
        const char* value = tavo_get_params_new(&index, &length);
        if (value == nullptr) break;
        if (!visit(value, length)) return false;
    }
    return true;
}

// Fills the result from a fired pd rule.
void report_pd_rule(tavo_recognizer_result* result, const unsigned char* rule) {
    const auto r = tavo::load<pd_rule_record>(rule);
    const uint64_t word0 = tavo::load<uint64_t>(rule + PD_RULE_SIZE);
    result->action_hint = 0;
    if (r.action == RULE_ACTION_BLOCK || (r.id >= tavo::BLOCK_BAND_FIRST && r.id <= tavo::BLOCK_BAND_LAST))
        result->action_hint = 1;
    if (r.action != RULE_ACTION_NO_ACTION && (word0 & PD_BIT_INCLUSION_EXCLUDE) != 0) result->action_hint = 2;
    result->kind = TAVO_KIND_COMMON;
    result->rule_id = r.id;
    result->detected = 1;
    result->recognizer = tavo::COMMON_RECOGNIZER;
    result->description = text_at(r.description);
}

// Marks the call's letter, the first byte of the call text (the host hands
// over the queue buffer's own record, whose newest letter comes first), as
// the storage's fast checks mark it.
void mark_call(char* text, uint64_t length) {
    if (text == nullptr || length == 0) return;
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
}

uint64_t start_time() {
    uint64_t t = 0;
    tavo_counter_saver_savetimer(&t);
    return t;
}

void add_time(int counter, uint64_t start) {
    tavo_counter_saver_add_rule(counter, start);
}

}  // namespace

// ---- the operations of the Part ----

int match_scan(uint64_t db, const char* text, int length, match_event_handler callback, uint64_t* bits,
               pd_first_rce* first_rce) {
    const hs_database_t* database = checked_database(db);
    if (database == nullptr || length < 0) return -1;
    if (text == nullptr) text = "";
    pd_scan_context ctx{bits, text, static_cast<uint64_t>(length), first_rce};
    return hs_scan(database, text, static_cast<unsigned>(length), 0, tavo_pd.scratch, callback, &ctx);
}

const unsigned char* database_pcre(uint64_t index) {
    if (index >= tavo_pd.confirmation_count) return nullptr;
    const uint64_t record = read_at<uint64_t>(tavo_pd.confirmation_table + 8 * index);
    return record_at(record, PD_CONFIRMATION_SIZE) ? tavo_pd.base + record : nullptr;
}

int match_set_index(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
    auto* ctx = static_cast<pd_scan_context*>(context);
    uint64_t bit = 0;
    uint32_t position = 0;
    if (!confirmed(id, ctx, &bit, &position)) return 0;
    set_bit(ctx->bits, bit);
    pd_first_rce* first = ctx->first_rce;
    if (first != nullptr && position != 0 && bit < 64 &&
        ((1ull << bit) & (PD_BIT_LISTED_RCE | PD_BIT_LISTED_RCE_LOG)) != 0 &&
        (first->position == 0 || position < first->position)) {
        first->position = position;
        first->bit = bit;
    }
    return 0;
}

int match_set_index_exclude_list_args(unsigned int id, unsigned long long, unsigned long long, unsigned int,
                                      void* context) {
    auto* ctx = static_cast<pd_scan_context*>(context);
    uint64_t bit = 0;
    if (!confirmed(id, ctx, &bit)) return 0;
    mark_excluded_param(ctx->bits);
    return 1;
}

namespace {

int scan_exclude_args(uint64_t db, const char* text, int length, uint64_t* bits) {
    if (text == nullptr || length < 0 || static_cast<std::size_t>(length) > PARAM_MEMO_TEXT ||
        (db & EXCLUDE_ARGS_KEY) != 0)
        return match_scan(db, text, length, match_set_index_exclude_list_args, bits);
    const uint64_t key = db | EXCLUDE_ARGS_KEY;
    if (const param_scan_memo* m = kept_scan(key, text, length)) {
        if (m->status == HS_SCAN_TERMINATED) mark_excluded_param(bits);
        return m->status;
    }
    const int status = match_scan(db, text, length, match_set_index_exclude_list_args, bits);
    // A failed scan is used once, not kept.
    if (status == 0 || status == HS_SCAN_TERMINATED) fill_place(place_for(key, text, length), key, text, length, status);
    return status;
}

}  // namespace

int match_set_index_exclude_list_script(unsigned int id, unsigned long long, unsigned long long, unsigned int,
                                        void* context) {
    auto* ctx = static_cast<pd_scan_context*>(context);
    uint64_t bit = 0;
    if (confirmed(id, ctx, &bit)) ctx->bits[0] &= ~PD_BIT_NOT_EXCLUDED_SCRIPT;
    return 0;
}

int match_set_index_domain_blak_list_args(unsigned int id, unsigned long long, unsigned long long, unsigned int,
                                          void* context) {
    auto* ctx = static_cast<pd_scan_context*>(context);
    uint64_t bit = 0;
    if (!confirmed(id, ctx, &bit)) return 0;
    ctx->bits[0] |= PD_BIT_BLACK_DOMAIN;
    return 1;
}

bool is_group_enabled(const unsigned char* group, int app_id, int group_id) {
    if (group == nullptr) return false;
    const auto g = tavo::load<pd_group_record>(group);
    if (group_id != 0 && static_cast<uint32_t>(group_id) == g.id) return true;
    return g.enabled != 0 && (app_id == 0 || static_cast<uint32_t>(app_id) == g.app_id);
}

hs_scratch_t* scratch_alloc() {
    if (tavo_pd.base == nullptr) return nullptr;
    const uint64_t list = read_at<pd_file_header>(0).scratch_list;
    hs_scratch_t* scratch = nullptr;
    const bool ok = walk_list(list, [&](uint64_t db) {
        if (pd_offset_is_none(db)) return true;
        const hs_database_t* database = checked_database(db);
        return database != nullptr && hs_alloc_scratch(database, &scratch) == HS_SUCCESS;
    });
    if (!ok && scratch != nullptr) {
        hs_free_scratch(scratch);
        scratch = nullptr;
    }
    return scratch;
}

namespace {

// The rule search; markable is the writable call text of a call check, or
// null (the request-start check marks nothing).
const unsigned char* search_rules(const void* descriptor, const char* text, char* markable, uint64_t length,
                                  int level, int group_id, uint64_t* out) {
    uint64_t desc_offset = 0;
    if (!descriptor_offset(descriptor, &desc_offset)) {
        if (out != nullptr) *out = 0;
        return nullptr;
    }
    const auto d = read_at<pd_function_descriptor>(desc_offset);
    const auto h = read_at<pd_file_header>(0);

    uint64_t bits[PD_MAX_WORDS] = {};
    const int32_t words = tavo_pd.words;
    if (record_at(h.initial_bits, 8ull * words))
        for (int32_t w = 0; w < words; ++w) bits[w] = read_at<uint64_t>(h.initial_bits + 8ull * w);
    bits[0] |= d.flags & PD_FLAGS_COPIED;
    if (tavo_cur_script.evaluated) bits[0] |= PD_BIT_EVALUATED_CODE;

    const int params = tavo_get_params_new_numb();
    const char* script = tavo_cur_script.name;
    const std::size_t script_length = std::strlen(script);
    const int text_length = length > INT_MAX ? INT_MAX : static_cast<int>(length);

    // The call text is scanned after the other texts: every scan only sets
    // bits, and the list checks may mark the call's letter before it.
    // The storage's rce check stops at the first parameter an rce pattern
    // matches, at the first pattern of the list that matches it; whether the
    // call logs is that pattern's log flag. A file without list places
    // logs only when that parameter matched patterns with the flag alone.
    constexpr uint64_t listed_rce = PD_BIT_LISTED_RCE | PD_BIT_LISTED_RCE_LOG;
    bool rce_logs = false;
    if ((d.flags & PD_FLAG_EVERY_PARAM) && params > 0)
        each_parameter([&](const char* v, int n) {
            const bool before = (bits[0] & listed_rce) != 0;
            pd_first_rce first{};
            const int status = scan_param(d.every_param_db, v, n, bits, before ? nullptr : &first);
            if (!before && (bits[0] & listed_rce) != 0)
                rce_logs = first.position != 0 ? (1ull << first.bit) == PD_BIT_LISTED_RCE_LOG
                                               : (bits[0] & listed_rce) == PD_BIT_LISTED_RCE_LOG;
            return status == 0;
        });
    if ((d.flags & PD_FLAG_SCRIPT_NAME) && script_length > 0)
        scan_script_name(d.script_name_db, script, script_length, bits);
    if ((d.flags & PD_FLAG_PARAM0) && params > 0) {
        int index = 0, n = 0;
        const char* v = tavo_get_params_index_new(&index, &n);
        scan_param(d.param0_db, v, n, bits, nullptr);
    }
    if ((d.flags & PD_FLAG_PARAM1) && params > 1) {
        int index = 1, n = 0;
        const char* v = tavo_get_params_index_new(&index, &n);
        scan_param(d.param1_db, v, n, bits, nullptr);
    }
    if ((d.flags & (PD_FLAG_EXCLUDE_PARAMS | PD_FLAG_EXCLUDE_PARAMS_2)) && params > 0)
        each_parameter([&](const char* v, int n) {
            return n <= 4 || scan_exclude_args(h.exclude_db, v, n, bits) == 0;
        });
    if ((d.flags & PD_FLAG_EXCLUDE_SCRIPT) && script_length > 4)
        match_scan(h.exclude_db, script, static_cast<int>(script_length), match_set_index_exclude_list_script, bits);
    if ((d.flags & PD_FLAG_DOMAIN) && params > 0)
        each_parameter([&](const char* v, int n) {
            if (n <= 4) return true;
            char domain[256] = {};
            tavo_extract_domain_name(v, domain, sizeof domain);
            return match_scan(h.domain_db, domain, static_cast<int>(std::strlen(domain)),
                              match_set_index_domain_blak_list_args, bits) == 0;
        });
    const bool rce_hit = (d.flags & PD_FLAG_MARK_RCE) != 0 && (bits[0] & listed_rce) != 0;
    if (rce_hit || ((d.flags & PD_FLAG_MARK_DOMAIN) != 0 && (bits[0] & PD_BIT_BLACK_DOMAIN) != 0)) {
        if (rce_hit && rce_logs) tavo_rce_logger_flag = 1;
        mark_call(markable, length);
    }
    if (d.flags & PD_FLAG_CALL_TEXT)
        scan_call_text(call_text_part(d.call_text_db, text, text_length), text, text_length, bits);
    if ((d.flags & PD_FLAG_MARKED_TEXT) != 0 && d.marked_call_text != 0 && markable != nullptr && length > 0 &&
        !pd_offset_is_none(h.scratch_list)) {
        const uint64_t entry = h.scratch_list + 8ull * (d.marked_call_text - 1);
        if (entry >= h.scratch_list && holds(entry, 8)) {
            const char first = markable[0];
            mark_call(markable, length);
            match_scan(call_text_part(read_at<uint64_t>(entry), markable, text_length), markable, text_length,
                       match_set_index, bits);
            markable[0] = first;
        }
    }
    if (d.flags & PD_FLAG_MAIL) {
        const char* name = text_at(d.name);
        if (name != nullptr && tavo_check_mail_heuristic(name)) bits[0] |= PD_BIT_MAIL;
    }
    if ((d.flags & PD_FLAG_READ_OPEN) && desc_offset == h.file_open && params > 1) {
        int index = 1, n = 0;
        const char* mode = tavo_get_params_index_new(&index, &n);
        if (mode != nullptr && ((n == 1 && mode[0] == 'r') || (n == 2 && mode[0] == 'r' && mode[1] == 'b')))
            bits[0] &= ~PD_BIT_NOT_READ_OPEN;
    }
    if ((d.flags & (PD_FLAG_INCLUSION | PD_FLAG_INCLUSION_EXCLUDE)) && tavo_precheck_params_for_inclusion())
        bits[0] |= PD_BIT_INCLUSION;
    if ((d.flags & PD_FLAG_INCLUSION_EXCLUDE) &&
        ((bits[0] & PD_BIT_INCLUSION) != 0 || tavo_check_exclude_list()))
        bits[0] |= PD_BIT_INCLUSION_EXCLUDE;

    // Exclusions, then rules, from the lists after the descriptor: through
    // the index, or walked when there is none.
    auto apply_exclusion = [&](uint64_t x) {
        if (!record_at(x, PD_EXCLUSION_SIZE + 8ull * words) || !mask_contained(x + PD_EXCLUSION_SIZE, bits))
            return false;
        bits[0] &= ~PD_BIT_SCRIPT_FALLBACK;
        const int32_t bit = read_at<pd_exclusion_record>(x).bit;
        if (bit >= 0) clear_bit(bits, static_cast<uint64_t>(bit));
        return false;
    };
    uint64_t fired = 0;
    auto try_rule = [&](uint64_t r) {
        if (!record_at(r, PD_RULE_SIZE + 8ull * words) || !mask_contained(r + PD_RULE_SIZE, bits)) return false;
        const auto rule = read_at<pd_rule_record>(r);
        const unsigned char* group = record_at(rule.group, PD_GROUP_SIZE) ? tavo_pd.base + rule.group : nullptr;
        if (!is_group_enabled(group, 0, group_id) || rule.level < level || tavo_is_file_white_listed(rule.id))
            return false;
        fired = r;
        return true;
    };
    const pd_descriptor_index* index = pd_index_of(desc_offset);
    // pd_each_candidate gives up before it visits a record, so a list it
    // gives up on is walked whole.
    if (index == nullptr || !pd_each_candidate(*index->exclusions, bits, words, apply_exclusion)) {
        uint64_t at = desc_offset + PD_DESCRIPTOR_SIZE;
        for (; holds(at, 8); at += 8) {
            const uint64_t x = read_at<uint64_t>(at);
            if (x == 0) break;
            apply_exclusion(x);
        }
    }
    if (index == nullptr || !pd_each_candidate(*index->rules, bits, words, try_rule)) {
        uint64_t at = desc_offset + PD_DESCRIPTOR_SIZE;
        while (holds(at, 8) && read_at<uint64_t>(at) != 0) at += 8;
        for (at += 8; holds(at, 8); at += 8) {
            const uint64_t r = read_at<uint64_t>(at);
            if (r == 0) break;
            if (try_rule(r)) break;
        }
    }
    if (fired != 0) return tavo_pd.base + fired;
    if (out != nullptr) *out = bits[0];
    return nullptr;
}

}  // namespace

const unsigned char* match_rules(const void* descriptor, const char* text, uint64_t length, int level,
                                 int group_id, uint64_t* out) {
    return search_rules(descriptor, text, nullptr, length, level, group_id, out);
}

extern "C" {

TAVO_API void tavo_pd_set_v2_database_paths(const char* first, const char* second) {
    if (first != nullptr && std::strlen(first) < sizeof tavo_pd_paths.first)
        std::snprintf(tavo_pd_paths.first, sizeof tavo_pd_paths.first, "%s", first);
    if (second != nullptr && std::strlen(second) < sizeof tavo_pd_paths.second)
        std::snprintf(tavo_pd_paths.second, sizeof tavo_pd_paths.second, "%s", second);
}

TAVO_API int tavo_pd_database_init(void) {
    pd_last_refusal = nullptr;
    char first[TAVO_PATH_BUFFER], second[TAVO_PATH_BUFFER];
    struct stat first_st, second_st;
    const bool has_first = candidate_path(first, sizeof first, tavo_pd_paths.first, TAVO_PD_SIGS_PATH) &&
                           tavo_usable_installed_file(first, &first_st);
    const bool has_second = candidate_path(second, sizeof second, tavo_pd_paths.second, TAVO_PD_PATH) &&
                            tavo_usable_installed_file(second, &second_st);
    if (!has_first && !has_second) return 0;
    const char* chosen = has_first && (!has_second || first_st.st_mtim.tv_sec >= second_st.st_mtim.tv_sec) ? first
                                                                                                          : second;
    std::snprintf(tavo_database.current_path, sizeof tavo_database.current_path, "%s", chosen);
    if (hs_valid_platform() != HS_SUCCESS) return 0;

    void* hint = const_cast<unsigned char*>(tavo_pd.base);
    unmap_database();
    // Opened as every installation file is (no wait on a FIFO, no link
    // followed, the trust rule on the descriptor that gets mapped).
    struct stat st;
    const int fd = tavo_open_installed_file(chosen, &st);
    if (fd < 0) return 0;
    if (st.st_size <= 0) {
        close(fd);
        return 0;
    }
    void* map = mmap(hint, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
        close(fd);
        return 0;
    }
    tavo_pd.base = static_cast<const unsigned char*>(map);
    tavo_pd.size = static_cast<uint64_t>(st.st_size);
    tavo_pd.fd = fd;
    if (const char* refusal = file_refusal()) {
        unmap_database();
        pd_last_refusal = refusal;
        tavo_notice(chosen, refusal);
        return 0;
    }
    tavo_pd.scratch = scratch_alloc();
    pd_build_indexes();
    build_confirmation_codes();
    return 1;
}

TAVO_API void tavo_pd_database_deinit(void) { unmap_database(); }

TAVO_API const void* tavo_pd_database_ptr(uint64_t offset) {
    if (!record_at(offset, 1)) return nullptr;
    return tavo_pd.base + offset;
}

TAVO_API int64_t tavo_get_current_db_sig(void) {
    if (tavo_pd.base != nullptr) return read_at<pd_file_header>(0).signature;
    if (tavo_global_copy != nullptr) return tavo_global_copy->signs;
    return 0;
}

TAVO_API void tavo_pd_database_check(struct tavo_recognizer_result* result, const void* descriptor,
                                     char* call_text, size_t call_text_length, int log_mode, int level,
                                     int group_id) {
    if (result == nullptr) return;
    std::memset(result, 0, sizeof *result);
    const uint64_t start = start_time();
    uint64_t word0 = 0;
    const unsigned char* fired =
        search_rules(descriptor, call_text, call_text, call_text_length, level, group_id, &word0);
    add_time(read_descriptor(descriptor).letter + PD_TIMING_LETTER_BASE, start);
    if (fired != nullptr) {
        if ((tavo::load<uint64_t>(fired + PD_RULE_SIZE) & PD_FLAGS_ARGUMENTS) != 0) tavo_queue_buffer_uppercase_last();
        report_pd_rule(result, fired);
    } else if ((word0 & PD_BIT_SCRIPT_FALLBACK) != 0) {
        const char* name = text_at(read_descriptor(descriptor).name);
        const rule* r = tavo_script_default_recognizer(name != nullptr ? name : "", call_text, call_text_length);
        if (r != nullptr) tavo::report_rule(result, r);
    }
    tavo::finish_result(result, log_mode);
}

TAVO_API int tavo_pd_database_check_rinit(struct tavo_recognizer_result* result, int level, int group_id,
                                          const char* text, size_t length) {
    if (tavo_pd.base == nullptr) return 0;
    const uint64_t rinit = read_at<pd_file_header>(0).request_start;
    if (!record_at(rinit, PD_DESCRIPTOR_SIZE)) return 1;
    const uint64_t start = start_time();
    const unsigned char* fired = match_rules(tavo_pd.base + rinit, text, length, level, group_id, nullptr);
    add_time(PD_TIMING_RINIT, start);
    if (fired != nullptr && result != nullptr) report_pd_rule(result, fired);
    return 1;
}

TAVO_API int tavo_pd_database_is_args_requirde(const void* descriptor) {
    return (read_descriptor(descriptor).flags & PD_FLAGS_ARGUMENTS) != 0 ? 1 : 0;
}

TAVO_API int tavo_pd_database_is_write_log(const void* descriptor) {
    return static_cast<int>(read_descriptor(descriptor).flags & PD_FLAG_WRITE_LOG);
}

TAVO_API void tavo_pd_database_make_info(const void* descriptor, char* out) {
    if (out == nullptr) return;
    const pd_function_descriptor d = read_descriptor(descriptor);
    out[0] = static_cast<char>(d.letter);
    out[1] = d.flags != 0 ? 'd' : '0';
    out[2] = static_cast<char>(
        (tavo_pd_database_is_args_requirde(descriptor) + tavo_pd_database_is_write_log(descriptor) + 3) * 16);
}

TAVO_API int tavo_pd_database_func_foreach(void (*callback)(const char* name, const char* info, int has_letter,
                                                            int write_log, const void* descriptor)) {
    if (tavo_pd.base == nullptr) return 0;
    if (callback == nullptr) return 1;
    auto report = [&](uint64_t offset) {
        if (!record_at(offset, PD_DESCRIPTOR_SIZE)) return true;
        const auto d = read_at<pd_function_descriptor>(offset);
        const char* name = text_at(d.name);
        if (name != nullptr) callback(name, nullptr, d.letter != 0 ? 1 : 0, (d.flags & PD_FLAG_WRITE_LOG) != 0 ? 1 : 0,
                                      tavo_pd.base + offset);
        return true;
    };
    report(read_at<pd_file_header>(0).file_open);
    walk_list(PD_HEADER_SIZE, report);
    return 1;
}

}  // extern "C"
