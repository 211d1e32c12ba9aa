/*
 * Lays out a pattern description as one binary image and writes it to a file. Everything is
 * appended to a growing byte string and linked by offsets from its start, where 0 means none;
 * identical databases, confirmations, rules and exclusions are stored once. The order matters:
 * groups come before the rules that point at them, databases before the tables that list them, and
 * the checksum last. Any step that fails records a reason and ends the layout without a result,
 * except the optional split databases. The finished bytes go to a temporary file that is renamed
 * over the target.
 */
#include "pattern_db_writer.h"

#include <hs/hs.h>
#include <pcre.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <unistd.h>

#include "byte_io.h"
#include "crc32.h"

namespace {

// The file being laid out: records are appended at the alignment they need
// and filled in place by offset.
class file_image {
public:
    // The header area is zeroed and reserved up front, so its fields can be filled once the
    // offsets are known.
    explicit file_image(std::size_t header_size) : bytes_(header_size, '\0') {}

    // Pads with zero bytes up to a multiple of align, then appends size zero bytes: at 13 bytes
    // with align 8, the block starts at 16. Callers rely on the zero fill for terminators and for
    // masks. align must not be 0.
    uint64_t place(std::size_t size, std::size_t align) {
        while (bytes_.size() % align != 0) bytes_.push_back('\0');
        const uint64_t offset = bytes_.size();
        bytes_.append(size, '\0');
        return offset;
    }
    // The extra byte stays zero from place and ends the string, so an empty text still takes one
    // byte.
    uint64_t place_text(const std::string& text) {
        const uint64_t offset = place(text.size() + 1, 1);
        std::memcpy(at(offset), text.data(), text.size());
        return offset;
    }
    template <typename T>
    void put(uint64_t offset, const T& value) {
        tavo::store<T>(at(offset), value);
    }
    // The pointer holds only until the next place, which may move the string's buffer. Keep
    // offsets across calls, and call this again after each place.
    unsigned char* at(uint64_t offset) { return reinterpret_cast<unsigned char*>(bytes_.data()) + offset; }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

// Lets a unique_ptr free a compiled database on every return path.
struct hs_database_deleter {
    void operator()(hs_database_t* db) const { hs_free_database(db); }
};
// Serves the aligned_alloc buffer as well as the serialised bytes, which Hyperscan takes from
// malloc by default.
struct aligned_deleter {
    void operator()(void* p) const { std::free(p); }
};

// Holds the state of a single layout. It keeps a reference to the description, and pattern
// pointers into it are handed to Hyperscan, so the description must outlive the run and stay
// unchanged. An object runs once, since run moves the image out.
class layout {
public:
    // Behind the header comes one word per function and one more that stays zero to end the list.
    // The image is therefore never empty, and no placed record can get offset 0.
    layout(const pd_description& d, std::string* error)
        : d_(d), error_(error), image_(PD_HEADER_SIZE + 8 * (d.functions.size() + 1)) {}

    std::optional<std::string> run();

private:
    // Returns false so that a caller can record the reason and leave in one statement. The error
    // pointer may be null.
    bool fail(const std::string& why) {
        if (error_ != nullptr) *error_ = why;
        return false;
    }
    // Valid bits run from 0 to words * 64 - 1, so 4 words allow 0 to 255.
    bool bit_fits(uint32_t bit) const { return bit < static_cast<uint64_t>(d_.words) * 64; }
    bool place_mask(uint64_t offset, const std::vector<uint32_t>& bits, const char* what);
    bool place_confirmation(const pd_pattern& p, uint32_t* id);
    uint64_t extra_block();
    bool place_database(const pd_database& patterns, bool uses_bits, const std::string& what, uint64_t* offset,
                        bool split = false);
    bool compile(const std::vector<const char*>& expressions, const std::vector<unsigned>& flags,
                 const std::vector<unsigned>& ids, hs_database_t** compiled, hs_compile_error_t** error);
    bool place_image(hs_database_t* db, const std::string& what, uint64_t* offset);
    void place_split(const std::vector<const pd_pattern*>& forms, const std::vector<const char*>& expressions,
                     const std::vector<unsigned>& flags, const std::vector<unsigned>& ids, const std::string& what,
                     uint64_t whole);
    void place_split_directory(pd_file_header* h);
    bool place_descriptor(const pd_function& f, uint64_t* offset);

    const pd_description& d_;
    std::string* error_;
    file_image image_;
    // Indexed by a group's position in the description, which is what a rule's group field names,
    // not by the group's id.
    std::vector<uint64_t> group_offsets_;
    // Record offsets in id order: entry i belongs to Hyperscan id words * 64 + i.
    std::vector<uint64_t> confirmations_;
    // Every database image in placing order, split parts included. The scratch list is written in
    // this order, and a marked call text database is named by its position here.
    std::vector<uint64_t> databases_;
    std::map<std::string, uint32_t> confirmation_ids_;  // pattern bytes and bit -> Hyperscan id
    std::map<std::string, uint64_t> database_offsets_;  // patterns -> the database that holds them
    std::map<std::string, uint64_t> rule_offsets_;       // rule record contents -> its offset
    std::map<std::string, uint64_t> exclusion_offsets_;  // exclusion contents -> its offset
    std::vector<std::pair<uint64_t, uint64_t>> splits_;  // whole call-text database -> its split table
    uint64_t extra_ = 0;                                 // the one extra block, once placed
};

// Sets bits in a block of words that place has already zeroed. Bits are merged with OR, so a
// repeated bit does no harm.
bool layout::place_mask(uint64_t offset, const std::vector<uint32_t>& bits, const char* what) {
    for (uint32_t bit : bits) {
        if (!bit_fits(bit)) return fail(std::string(what) + ": bit " + std::to_string(bit) + " lies beyond the bit set");
        // Bit 70 goes to word 1, eight bytes into the mask, as bit 6 of that word.
        const uint64_t word_at = offset + 8 * (bit / 64);
        image_.put<uint64_t>(word_at, tavo::load<uint64_t>(image_.at(word_at)) | (1ull << (bit % 64)));
    }
    return true;
}

// Compiles the pattern with PCRE and stores the compiled bytes behind a small record, then hands
// back the Hyperscan id that leads to it. Ids start just past the bit set, so they never collide
// with plain bits: with 4 words the first record gets 256 and the third 258.
bool layout::place_confirmation(const pd_pattern& p, uint32_t* id) {
    const char* message = nullptr;
    int error_offset = 0;
    pcre* re = pcre_compile(p.confirmation.c_str(), p.pcre_options, &message, &error_offset, nullptr);
    if (re == nullptr)
        return fail("confirmation \"" + p.confirmation + "\": " + (message != nullptr ? message : "not compiled") +
                    " at " + std::to_string(error_offset));
    std::size_t size = 0;
    // The size of the compiled pattern in bytes, needed because the block is both compared and
    // copied as raw memory.
    pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);

    // Records of the same pattern, bit and list place are one record.
    std::string key(reinterpret_cast<const char*>(re), size);
    key.append(reinterpret_cast<const char*>(&p.bit), sizeof p.bit);
    key.append(reinterpret_cast<const char*>(&p.rce_position), sizeof p.rce_position);
    if (auto known = confirmation_ids_.find(key); known != confirmation_ids_.end()) {
        pcre_free(re);
        *id = known->second;
        return true;
    }
    // The compiled pattern follows the record head directly. The head is written only after
    // extra_block, which may itself grow the image; the offset stays valid through that, while a
    // pointer would not.
    const uint64_t record = image_.place(PD_CONFIRMATION_SIZE + size, 8);
    std::memcpy(image_.at(record + PD_CONFIRMATION_SIZE), re, size);
    pcre_free(re);
    pd_confirmation_record head{};
    head.bit = p.bit;
    head.rce_position = p.rce_position;
    head.extra = extra_block();
    image_.put(record, head);

    *id = static_cast<uint32_t>(d_.words) * 64 + static_cast<uint32_t>(confirmations_.size());
    // Must come after the id was taken from the old size, or the id would point one entry too far.
    confirmations_.push_back(record);
    confirmation_ids_.emplace(std::move(key), *id);
    return true;
}

// Places the match limits once and returns the same offset from then on, so all confirmation
// records share one block. Here 0 means not placed yet.
uint64_t layout::extra_block() {
    if (extra_ != 0) return extra_;
    pd_pcre_extra_record extra{};
    extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    extra.match_limit = d_.match_limit;
    extra.match_limit_recursion = d_.match_limit_recursion;
    extra_ = image_.place(PD_PCRE_EXTRA_SIZE, 8);
    image_.put(extra_, extra);
    return extra_;
}

// The baseline platform: generic tuning and no optional CPU features, so
// the database runs wherever Hyperscan does.
bool layout::compile(const std::vector<const char*>& expressions, const std::vector<unsigned>& flags,
                     const std::vector<unsigned>& ids, hs_database_t** compiled, hs_compile_error_t** error) {
    // Passing an explicit platform matters: with a null one Hyperscan would tune the database for
    // the machine that builds it.
    hs_platform_info_t platform{};
    platform.tune = HS_TUNE_FAMILY_GENERIC;
    platform.cpu_features = 0;
    *compiled = nullptr;
    *error = nullptr;
    return hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned>(expressions.size()),
                            HS_MODE_BLOCK, &platform, compiled, error) == HS_SUCCESS;
}

// Compiles a pattern list into one Hyperscan database and places it. With uses_bits, a match id is
// either the pattern's bit or, if it has a confirmation, the id of that record; without it,
// unconfirmed patterns all report 0. An empty list succeeds and leaves the offset 0.
bool layout::place_database(const pd_database& patterns, bool uses_bits, const std::string& what,
                            uint64_t* offset, bool split) {
    *offset = 0;
    if (patterns.empty()) return true;
    // Descriptors with the same patterns share one database.
    std::string key(uses_bits ? "b" : "l");
    // The leading letter keeps bit databases apart from plain lists, whose ids differ even for
    // equal patterns. Zero bytes separate the texts, so that "ab" with "c" and "a" with "bc" give
    // different keys.
    for (const pd_pattern& p : patterns) {
        key += p.expression;
        key += '\0';
        key += std::to_string(p.hs_flags) + ',' + std::to_string(p.bit) + ',' + std::to_string(p.pcre_options) +
               ',' + std::to_string(p.rce_position);
        key += '\0';
        key += p.confirmation;
        key += '\0';
        for (const pd_pattern& f : p.fallbacks) key += f.expression + '\0' + f.confirmation + '\0';
    }
    // A reused database also keeps whatever split it got when first placed, so the split directory
    // never names the same database twice.
    if (auto known = database_offsets_.find(key); known != database_offsets_.end()) {
        *offset = known->second;
        return true;
    }
    // Each pattern in its first form, or the next of its fallbacks when
    // Hyperscan refuses the form before.
    std::vector<const pd_pattern*> forms;
    std::vector<std::size_t> fallback_used(patterns.size(), 0);
    std::vector<const char*> expressions;
    std::vector<unsigned> flags, ids;
    // Puts one form of pattern i into the parallel arrays that Hyperscan reads, replacing the form
    // before. The id is worked out again each time, because a fallback can carry a confirmation
    // where the first form had none.
    auto take_form = [&](std::size_t i, const pd_pattern& p) {
        uint32_t id = 0;
        if (!p.confirmation.empty()) {
            if (uses_bits && !bit_fits(p.bit))
                return fail(what + ": bit " + std::to_string(p.bit) + " lies beyond the bit set");
            if (!place_confirmation(p, &id)) return false;
        } else if (uses_bits) {
            if (!bit_fits(p.bit)) return fail(what + ": bit " + std::to_string(p.bit) + " lies beyond the bit set");
            id = p.bit;
        }
        forms[i] = &p;
        expressions[i] = p.expression.c_str();
        flags[i] = p.hs_flags;
        ids[i] = id;
        return true;
    };
    // Sized before the first call, because take_form assigns by index.
    forms.resize(patterns.size());
    expressions.resize(patterns.size());
    flags.resize(patterns.size());
    ids.resize(patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i)
        if (!take_form(i, patterns[i])) return false;

    hs_database_t* compiled = nullptr;
    // Each retry uses up one fallback of the pattern that Hyperscan named, so the loop ends: a
    // pattern with two fallbacks is tried in at most three forms.
    for (;;) {
        hs_compile_error_t* compile_error = nullptr;
        if (compile(expressions, flags, ids, &compiled, &compile_error)) break;
        // Negative when the error belongs to no single expression; then no fallback can be chosen
        // and the layout fails.
        const int at = compile_error != nullptr ? compile_error->expression : -1;
        if (at >= 0 && static_cast<std::size_t>(at) < patterns.size() &&
            fallback_used[at] < patterns[at].fallbacks.size()) {
            hs_free_compile_error(compile_error);
            if (!take_form(static_cast<std::size_t>(at), patterns[at].fallbacks[fallback_used[at]++])) return false;
            continue;
        }
        std::string why = what + ": ";
        if (compile_error != nullptr) {
            if (at >= 0 && static_cast<std::size_t>(at) < patterns.size())
                why += "\"" + forms[at]->expression + "\": ";
            // The message belongs to the error object and has to be copied before that is freed.
            why += compile_error->message;
            hs_free_compile_error(compile_error);
        } else {
            why += "not compiled";
        }
        return fail(why);
    }
    std::unique_ptr<hs_database_t, hs_database_deleter> db(compiled);
    if (!place_image(db.get(), what, offset)) return false;
    database_offsets_.emplace(std::move(key), *offset);
    if (split) place_split(forms, expressions, flags, ids, what, *offset);
    return true;
}

// The split of a call-text database by the text's first byte: for each
// byte, one database of the patterns whose matches start with that byte and
// of those whose first byte is not known, so that a scan of a text with the
// database of its first byte reports what the whole database reports. Left
// out (the whole database serves) when no two first bytes differ or a part
// does not compile.
void layout::place_split(const std::vector<const pd_pattern*>& forms, const std::vector<const char*>& expressions,
                         const std::vector<unsigned>& flags, const std::vector<unsigned>& ids,
                         const std::string& what, uint64_t whole) {
    std::vector<std::size_t> by_byte[256], unknown;
    int keyed = 0;
    for (std::size_t i = 0; i < forms.size(); ++i) {
        // Taken from the form that compiled, which may be a fallback. A value outside 0 to 255
        // means the first byte is not known.
        const int b = forms[i]->first_byte;
        if (b < 0 || b > 255) {
            unknown.push_back(i);
            continue;
        }
        if (by_byte[b].empty()) ++keyed;
        by_byte[b].push_back(i);
    }
    // Three patterns starting with a, a and b give keyed 2 and are split; with a single known
    // first byte the whole database is kept.
    if (keyed < 2 || splits_.size() >= PD_MAX_SPLITS) return;
    // Builds the database for one first byte from its own patterns plus all the unknown ones. The
    // ids are those of the whole database, so a match leads to the same bit or confirmation. No
    // patterns at all gives offset 0 and counts as success.
    auto place_part = [&](const std::vector<std::size_t>& keyed_part, uint64_t* offset) {
        std::vector<const char*> e;
        std::vector<unsigned> f, id;
        for (const std::vector<std::size_t>* part : {&keyed_part, static_cast<const std::vector<std::size_t>*>(&unknown)})
            for (std::size_t i : *part) {
                e.push_back(expressions[i]);
                f.push_back(flags[i]);
                id.push_back(ids[i]);
            }
        *offset = 0;
        if (e.empty()) return true;
        hs_database_t* compiled = nullptr;
        hs_compile_error_t* error = nullptr;
        if (!compile(e, f, id, &compiled, &error)) {
            if (error != nullptr) hs_free_compile_error(error);
            return false;
        }
        std::unique_ptr<hs_database_t, hs_database_deleter> db(compiled);
        return place_image(db.get(), what + " split", offset);
    };
    // Word 0 holds the database of the unknown patterns alone and word 1 + b the one for byte b,
    // so "a" (97) is found in word 98. The table needs at least 257 words.
    std::vector<uint64_t> table(PD_SPLIT_TABLE_WORDS, 0);
    if (!place_part({}, &table[0])) return;
    for (int b = 0; b < 256; ++b) {
        // Bytes that start no known pattern share the database in word 0 instead of getting a copy
        // each.
        if (by_byte[b].empty()) table[1 + b] = table[0];
        else if (!place_part(by_byte[b], &table[1 + b])) return;
    }
    const uint64_t at = image_.place(8 * table.size(), 8);
    for (std::size_t i = 0; i < table.size(); ++i) image_.put<uint64_t>(at + 8 * i, table[i]);
    splits_.emplace_back(whole, at);
}

// Writes a magic word, the count, and then one 16-byte pair per split: the offset of the whole
// database and that of its table. Without splits the header field keeps its 0.
void layout::place_split_directory(pd_file_header* h) {
    if (splits_.empty()) return;
    const uint64_t at = image_.place(PD_SPLIT_DIRECTORY_SIZE + 16 * splits_.size(), 8);
    if (at > UINT32_MAX) return;  // the header word holds 32 bits: no split is read
    image_.put<uint64_t>(at, PD_SPLIT_MAGIC);
    image_.put<uint64_t>(at + 8, splits_.size());
    for (std::size_t i = 0; i < splits_.size(); ++i) {
        image_.put<uint64_t>(at + PD_SPLIT_DIRECTORY_SIZE + 16 * i, splits_[i].first);
        image_.put<uint64_t>(at + PD_SPLIT_DIRECTORY_SIZE + 16 * i + 8, splits_[i].second);
    }
    h->split_directory = static_cast<uint32_t>(at);
}

bool layout::place_image(hs_database_t* db, const std::string& what, uint64_t* offset) {
    // Deserialised into a 64-byte aligned image, the database keeps its
    // bytecode aligned wherever a 64-byte aligned copy of the image lies.
    char* serialized = nullptr;
    std::size_t serialized_size = 0, size = 0;
    if (hs_serialize_database(db, &serialized, &serialized_size) != HS_SUCCESS)
        return fail(what + ": not serialised");
    std::unique_ptr<char, aligned_deleter> owned_serialized(serialized);
    if (hs_serialized_database_size(serialized, serialized_size, &size) != HS_SUCCESS)
        return fail(what + ": no size");
    // aligned_alloc wants a size that is a multiple of the alignment: with 64, a size of 1000
    // becomes 1024. Only the real size is copied into the image.
    const std::size_t rounded = (size + PD_DATABASE_ALIGN - 1) / PD_DATABASE_ALIGN * PD_DATABASE_ALIGN;
    std::unique_ptr<void, aligned_deleter> aligned(std::aligned_alloc(PD_DATABASE_ALIGN, rounded));
    if (aligned == nullptr) return fail(what + ": out of memory");
    if (hs_deserialize_database_at(serialized, serialized_size, static_cast<hs_database_t*>(aligned.get())) !=
        HS_SUCCESS)
        return fail(what + ": not deserialised");
    *offset = image_.place(size, PD_DATABASE_ALIGN);
    std::memcpy(image_.at(*offset), aligned.get(), size);
    databases_.push_back(*offset);
    return true;
}

// Places all that one function needs and then its descriptor, which is followed by two zero-ended
// offset lists: exclusions, then rules. Two exclusions and one rule give five words: x1, x2, 0,
// r1, 0.
bool layout::place_descriptor(const pd_function& f, uint64_t* offset) {
    pd_function_descriptor desc{};
    desc.letter = f.letter;
    desc.flags = f.flags;
    uint64_t marked = 0;
    if (!place_database(f.call_text, true, f.name + " call text", &desc.call_text_db, true) ||
        !place_database(f.every_param, true, f.name + " every parameter", &desc.every_param_db) ||
        !place_database(f.script_name, true, f.name + " script name", &desc.script_name_db) ||
        !place_database(f.param0, true, f.name + " parameter 0", &desc.param0_db) ||
        !place_database(f.param1, true, f.name + " parameter 1", &desc.param1_db) ||
        !place_database(f.marked_call_text, true, f.name + " marked call text", &marked, true))
        return false;
    if (marked != 0) {
        const auto at = std::find(databases_.begin(), databases_.end(), marked);
        // Stored as a position counted from 1, so that 0 can mean no such database; the third
        // database placed is stored as 3. The search always finds it, since a nonzero offset comes
        // from place_image.
        desc.marked_call_text = static_cast<uint32_t>(at - databases_.begin()) + 1;
    }
    desc.name = image_.place_text(f.name);

    std::vector<uint64_t> lists;
    for (const pd_exclusion& x : f.exclusions) {
        // The sign is tested first, because the cast would turn a negative bit into a large
        // positive one.
        if (x.bit < 0 || !bit_fits(static_cast<uint32_t>(x.bit)))
            return fail(f.name + " exclusion: bit " + std::to_string(x.bit) + " lies beyond the bit set");
        std::string key = std::to_string(x.bit);
        for (uint32_t bit : x.mask_bits) key += ',' + std::to_string(bit);
        // A new key starts at 0, which means not placed. The reference stays valid while the image
        // grows, as it points into the map.
        uint64_t& at = exclusion_offsets_[key];
        if (at == 0) {
            at = image_.place(PD_EXCLUSION_SIZE + 8 * d_.words, 8);
            pd_exclusion_record rec{};
            rec.bit = x.bit;
            image_.put(at, rec);
            if (!place_mask(at + PD_EXCLUSION_SIZE, x.mask_bits, (f.name + " exclusion").c_str())) return false;
        }
        lists.push_back(at);
    }
    lists.push_back(0);
    for (const pd_rule& r : f.rules) {
        const std::string what = f.name + " rule " + std::to_string(r.id);
        if (r.group >= 0 && static_cast<std::size_t>(r.group) >= group_offsets_.size())
            return fail(what + ": group " + std::to_string(r.group) + " is not described");
        // The "d" or "-" keeps an empty description apart from a missing one, and the zero byte
        // keeps the description from running into the mask bits.
        std::string key = std::to_string(r.id) + ',' + std::to_string(r.action) + ',' + std::to_string(r.level) + ',' +
                          std::to_string(r.group) + (r.description ? "d" + *r.description : "-") + '\0';
        for (uint32_t bit : r.mask_bits) key += std::to_string(bit) + ',';
        uint64_t& at = rule_offsets_[key];
        if (at == 0) {
            pd_rule_record rec{};
            rec.id = r.id;
            rec.action = r.action;
            rec.level = r.level;
            // A negative group means none and leaves the offset 0.
            if (r.group >= 0) rec.group = group_offsets_[r.group];
            if (r.description) rec.description = image_.place_text(*r.description);
            at = image_.place(PD_RULE_SIZE + 8 * d_.words, 8);
            image_.put(at, rec);
            if (!place_mask(at + PD_RULE_SIZE, r.mask_bits, what.c_str())) return false;
        }
        lists.push_back(at);
    }
    lists.push_back(0);

    *offset = image_.place(PD_DESCRIPTOR_SIZE + 8 * lists.size(), 8);
    image_.put(*offset, desc);
    for (std::size_t i = 0; i < lists.size(); ++i) image_.put<uint64_t>(*offset + PD_DESCRIPTOR_SIZE + 8 * i, lists[i]);
    return true;
}

// Places the parts in dependency order and fills the header copy as offsets become known. The copy
// enters the image only at the end, when its length field is final.
std::optional<std::string> layout::run() {
    // Checked first, because the size of every mask and the first confirmation id follow from the
    // word count.
    if (d_.words < 1 || d_.words > PD_MAX_WORDS) {
        fail("the bit set must have 1 to " + std::to_string(PD_MAX_WORDS) + " words, not " + std::to_string(d_.words));
        return std::nullopt;
    }
    pd_file_header h{};
    h.magic = PD_MAGIC;
    h.format = PD_FORMAT;
    h.signature = d_.signature;
    h.words = d_.words;
    h.first_confirmed = static_cast<uint32_t>(d_.words) * 64;

    h.initial_bits = image_.place(8 * d_.words, 8);
    if (!place_mask(h.initial_bits, d_.initial_bits, "initial bit set")) return std::nullopt;
    for (const pd_group& g : d_.groups) {
        const uint64_t at = image_.place(PD_GROUP_SIZE, 4);
        image_.put(at, pd_group_record{g.id, g.app_id, g.enabled});
        group_offsets_.push_back(at);
    }
    if (!place_database(d_.exclude_list, false, "exclude list", &h.exclude_db) ||
        !place_database(d_.domain_black_list, false, "domain black list", &h.domain_db))
        return std::nullopt;
    if (d_.request_start && !place_descriptor(*d_.request_start, &h.request_start)) return std::nullopt;
    if (d_.file_open && !place_descriptor(*d_.file_open, &h.file_open)) return std::nullopt;
    std::vector<uint64_t> descriptors;
    for (const pd_function& f : d_.functions) {
        uint64_t at = 0;
        if (!place_descriptor(f, &at)) return std::nullopt;
        descriptors.push_back(at);
    }

    // The table has no end marker: the Hyperscan ids bound its use.
    h.confirmation_table = confirmations_.empty() ? 0 : image_.place(8 * confirmations_.size(), 8);
    for (std::size_t i = 0; i < confirmations_.size(); ++i)
        image_.put<uint64_t>(h.confirmation_table + 8 * i, confirmations_[i]);
    place_split_directory(&h);
    // One word more than there are databases: the last stays zero and ends the list. It has to
    // come after every database, split parts included, has been placed.
    h.scratch_list = image_.place(8 * (databases_.size() + 1), 8);
    for (std::size_t i = 0; i < databases_.size(); ++i) image_.put<uint64_t>(h.scratch_list + 8 * i, databases_[i]);
    for (std::size_t i = 0; i < descriptors.size(); ++i) image_.put<uint64_t>(PD_HEADER_SIZE + 8 * i, descriptors[i]);

    // The trailer last: its checksum covers everything before it.
    const uint64_t trailer = image_.place(PD_TRAILER_SIZE, 8);
    std::string& bytes = image_.bytes();
    // The length counts the trailer too. The header has to be in the image before the checksum is
    // taken, which runs from byte 0 through the trailer's magic up to the checksum field itself.
    h.length = bytes.size();
    image_.put(0, h);
    image_.put<uint64_t>(trailer, PD_CHECK_MAGIC);
    image_.put<uint32_t>(trailer + PD_TRAILER_CRC_OFFSET,
                         tavo::crc32_update(0, image_.at(0), trailer + PD_TRAILER_CRC_OFFSET));
    // bytes is a reference to a member, so without the move the whole image would be copied.
    return std::move(bytes);
}

}  // namespace

std::optional<std::string> lay_out_pattern_database(const pd_description& description, std::string* error) {
    return layout(description, error).run();
}

// Replaces the target in one step by renaming a finished temporary file, so a reader opening path
// finds either the old file or the complete new one. If the layout fails, no file is touched.
bool write_pattern_database(const pd_description& description, const std::string& path, std::string* error) {
    const std::optional<std::string> bytes = lay_out_pattern_database(description, error);
    if (!bytes) return false;
    const std::string temporary = path + ".tmp";
    // Reads errno for its message before unlink can change it. Callers that close the descriptor
    // first therefore save errno and put it back.
    auto fail_io = [&](const char* what) {
        if (error != nullptr) *error = temporary + ": " + what + ": " + std::strerror(errno);
        unlink(temporary.c_str());
        return false;
    };
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        // Does not go through fail_io, as there is no temporary file of this run to remove.
        if (error != nullptr) *error = temporary + ": cannot create: " + std::strerror(errno);
        return false;
    }
    std::size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t n = write(fd, bytes->data() + done, bytes->size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write may take only part of the data, and the loop goes on from there. Zero counts as
        // a failure, since going on without progress could loop forever.
        if (n <= 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return fail_io("cannot write");
        }
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (fsync(fd) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return fail_io("cannot sync");
    }
    if (close(fd) != 0) return fail_io("cannot close");
    if (rename(temporary.c_str(), path.c_str()) != 0) return fail_io("cannot rename");
    return true;
}
