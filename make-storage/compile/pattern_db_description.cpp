#include "pattern_db_description.h"

#include <hs/hs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

#include "byte_io.h"
#include "expression_facts.h"
#include "fail.h"
#include "function_info.h"
#include "global_data.h"
#include "messages.h"
#include "map.h"
#include "region_allocator.h"
#include "pattern_db_format.h"
#include "rce_pattern.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "rules_group.h"

int expression_first_byte(const std::string& expression) {
    tavo::expression_facts facts;
    if (!tavo::expression_facts_of_text(expression.c_str(), 0, &facts)) return -1;
    return facts.single_start_byte();
}

namespace {

// Word 0 holds the runtime's condition bits; the rules' own bits start after.
constexpr uint32_t FIRST_RULE_BIT = 64;

// ---- patterns ----

std::string hex_bytes(const char* text, std::size_t length) {
    std::string out;
    char buf[8];
    for (std::size_t i = 0; i < length; ++i) {
        std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(text[i]));
        out += buf;
    }
    return out;
}

// Every pattern reports its first match only: a bit is set once, and a
// confirmation runs on the whole text, so later matches could tell nothing
// new.
//
// A match of a PCRE expression, exactly. Where Hyperscan takes the
// expression as it is, its matches are PCRE's and no confirmation runs.
// Otherwise Hyperscan finds the candidates in prefilter mode (a superset of
// the matches), or every text when it cannot take the expression even so,
// and PCRE confirms on the whole text, anchored; an expression the storage
// runs unanchored is confirmed as a search. The writer takes the first form
// Hyperscan compiles.
pd_pattern expression_pattern(const std::string& expression, bool anchored, uint32_t bit,
                              const std::string& confirmation = "") {
    pd_pattern p;
    p.bit = bit;
    p.expression = anchored ? "^(?:" + expression + ")" : expression;
    p.hs_flags = HS_FLAG_ALLOWEMPTY | HS_FLAG_SINGLEMATCH;
    if (anchored) p.first_byte = expression_first_byte(expression);
    p.confirmation = confirmation;
    pd_pattern prefilter;
    prefilter.bit = bit;
    prefilter.confirmation =
        !confirmation.empty() ? confirmation : anchored ? expression : "(?s:.*?)(?:" + expression + ")";
    prefilter.expression = expression;
    prefilter.hs_flags = HS_FLAG_PREFILTER | HS_FLAG_ALLOWEMPTY | HS_FLAG_SINGLEMATCH;
    pd_pattern every_text = prefilter;
    every_text.expression = "^";
    every_text.hs_flags = HS_FLAG_ALLOWEMPTY | HS_FLAG_SINGLEMATCH;
    p.fallbacks = {std::move(prefilter), std::move(every_text)};
    return p;
}

pd_pattern prefix_pattern(const char* text, std::size_t length, uint32_t bit) {
    pd_pattern p;
    p.expression = "^" + hex_bytes(text, length);
    p.hs_flags = HS_FLAG_SINGLEMATCH;
    p.bit = bit;
    if (length > 0) p.first_byte = static_cast<unsigned char>(text[0]);
    return p;
}

pd_pattern suffix_pattern(const char* text, std::size_t length, uint32_t bit) {
    pd_pattern p;
    p.expression = hex_bytes(text, length) + "\\z";
    p.hs_flags = HS_FLAG_SINGLEMATCH;
    p.bit = bit;
    return p;
}

// ---- reading the storage ----

std::vector<std::string> set_names(const unsigned char* set_bytes) {
    rev_ordered_set set;
    std::memcpy(&set, set_bytes, sizeof set);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < set.count && set.keys != nullptr; ++i) {
        const char* reversed = static_cast<const char*>(tavo::load_ptr(set.keys + 8 * static_cast<std::size_t>(i)));
        std::string name = reversed != nullptr ? reversed : "";
        names.emplace_back(name.rbegin(), name.rend());
    }
    return names;
}

// The exceptions a rule is checked against: its own set when it has one,
// else the global one; none when it skips them.
const fp_set* exceptions_of(const rule& r, const global_data& gd) {
    if (r.skip_fp == 1) return nullptr;
    return r.fp.list_count > 0 ? &r.fp : &gd.fp_rules;
}

// The first pair of names where one ends the other, as a reason; none when
// no name ends another. The storage's ending search finds the one ending of
// a text only in a set without such pairs. Sorted from their last byte, a
// name that ends others sorts right before one of them.
std::optional<std::string> overlapping_names(const std::vector<std::string>& names, const char* what) {
    std::vector<std::string> reversed;
    reversed.reserve(names.size());
    for (const std::string& name : names) {
        if (name.empty()) return std::string(what) + " hold an empty name";
        reversed.emplace_back(name.rbegin(), name.rend());
    }
    std::sort(reversed.begin(), reversed.end());
    for (std::size_t i = 1; i < reversed.size(); ++i)
        if (reversed[i].compare(0, reversed[i - 1].size(), reversed[i - 1]) == 0)
            return std::string(what) + " \"" + std::string(reversed[i - 1].rbegin(), reversed[i - 1].rend()) +
                   "\" and \"" + std::string(reversed[i].rbegin(), reversed[i].rend()) + "\" overlap";
    return std::nullopt;
}

// The same for the files of a false-positive set, asked once per set: the
// global set is every rule's.
std::optional<std::string> overlapping_files(const fp_set& set) {
    static std::map<const fp_set*, std::optional<std::string>> known;
    auto [it, fresh] = known.try_emplace(&set);
    if (fresh) it->second = overlapping_names(set_names(set.files), "its false-positive files");
    return it->second;
}

// A parameter of at least SUSPICIOUS_LENGTH bytes that ends with name.
constexpr std::size_t SUSPICIOUS_LENGTH = 5;
pd_pattern danger_pattern(const std::string& name, uint32_t bit) {
    pd_pattern p = suffix_pattern(name.data(), name.size(), bit);
    if (name.size() < SUSPICIOUS_LENGTH)
        p.expression = "^[\\x00-\\xff]{" + std::to_string(SUSPICIOUS_LENGTH - name.size()) + ",}" + p.expression;
    return p;
}

// An expression that PCRE takes only at the very start of a pattern cannot be
// confirmed as a search.
bool starts_with_verb(const char* expression) { return std::strncmp(expression, "(*", 2) == 0; }

bool rule_re_refused(const rule_re& c, std::string* reason, const char* key) {
    if (c.kind == 2 && c.status > 0 && c.text != nullptr && starts_with_verb(c.text)) {
        *reason = std::string(key) + " starts with a PCRE option verb";
        return true;
    }
    return false;
}

// ---- the bits ----

// Bits are numbered once for the whole file, so that a condition has one bit
// whatever rules and functions share it, a rule has one record whatever
// descriptors list it, and the databases over each kind of text are one
// database that every descriptor names. Bits 0 to 63 are the runtime's
// condition bits.
//
// The runtime finds a rule's or an exclusion's candidates through the lowest
// bit of its mask from 64 up, so the bits least often set come first: the
// false-positive files (a script name ends with one), the never-set bit,
// the parameter texts and danger files (a rare argument), the detections
// (a short one matches most call queues), the exceptions' texts, the script
// and extension conditions; the exception bits, set before every check and
// cleared by an exclusion, come last.
struct bit_plan {
    enum rank : int {
        FILE_NAME = 0,
        NEVER = 1,
        PARAMETER = 2,
        DETECTION = 3,
        EXCEPTION_TEXT = 4,
        CONDITION = 5,
        EXCEPTION = 6
    };
    std::vector<int> ranks;                  // by provisional number - FIRST_RULE_BIT
    std::map<std::string, uint32_t> known;   // condition key -> provisional bit
    uint32_t never_bit = 0;

    uint32_t take(rank r) {
        ranks.push_back(r);
        return FIRST_RULE_BIT + static_cast<uint32_t>(ranks.size() - 1);
    }
    // The bit of a condition, and whether it was new (its patterns are then
    // to be placed).
    std::pair<uint32_t, bool> of(const std::string& key, rank r) {
        auto [it, fresh] = known.try_emplace(key, 0);
        if (fresh) it->second = take(r);
        return {it->second, fresh};
    }
    uint32_t never() {
        if (never_bit == 0) never_bit = take(NEVER);
        return never_bit;
    }
    // Final numbers, in rank order.
    std::vector<uint32_t> numbering() const {
        std::vector<uint32_t> order(ranks.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return ranks[a] < ranks[b]; });
        std::vector<uint32_t> final_bit(ranks.size());
        for (uint32_t i = 0; i < order.size(); ++i) final_bit[order[i]] = FIRST_RULE_BIT + i;
        return final_bit;
    }
};

// The databases every descriptor shares, and what the rules on them need.
struct database_build {
    bit_plan bits;
    pd_database call_text, marked_call_text, every_param, rce, script_name, param0, param1;

    // A rule's mask, by rule, group and whether it sees the marked call text;
    // the flags its descriptor needs.
    struct placed_rule {
        std::vector<uint32_t> mask;
        uint64_t flags = 0;
    };
    std::map<std::pair<const rule*, bool>, placed_rule> placed;

    // Exceptions, by file and text: their bits and the exclusions that clear
    // them, for the plain and the marked call text.
    struct exception_bits {
        uint32_t file = 0, text = 0, marked_text = 0, alone = 0, alone_marked = 0;
    };
    std::map<std::pair<std::string, std::string>, exception_bits> exceptions;
    uint32_t global_set = 0, global_set_marked = 0;  // cleared by any exception of fp_rules
    std::vector<pd_exclusion> exclusions;             // in the order they are taken
    std::vector<uint32_t> exception_bits_set;         // the bits set before every check
};

// The bits of a parameter condition on database db, added to mask.
void place_condition(database_build& b, const rule_re& c, pd_database& db, const char* what, uint64_t flag,
                     database_build::placed_rule& p) {
    if (c.kind != 1 && c.kind != 2) return;
    if (c.kind == 2 && c.status <= 0) {
        p.mask.push_back(b.bits.never());
        return;
    }
    const std::string text(c.text, c.kind == 1 ? static_cast<std::size_t>(c.len) : std::strlen(c.text));
    auto [bit, fresh] = b.bits.of(std::string(what) + (c.kind == 1 ? "s:" : "r:") + text, bit_plan::PARAMETER);
    if (fresh)
        db.push_back(c.kind == 1 ? prefix_pattern(text.data(), text.size(), bit)
                                 : expression_pattern(text, false, bit));
    p.flags |= flag;
    p.mask.push_back(bit);
}

// The bits of one exception: the script-name bit of its file and the bit of
// its text on the plain or the marked call text.
database_build::exception_bits& exception_of(database_build& b, const std::string& file, const rule& e,
                                             bool marked) {
    database_build::exception_bits& x = b.exceptions[{file, std::string(e.detection)}];
    if (x.file == 0) {
        bool fresh = false;
        std::tie(x.file, fresh) = b.bits.of("file:" + file, bit_plan::FILE_NAME);
        if (fresh) b.script_name.push_back(suffix_pattern(file.data(), file.size(), x.file));
    }
    uint32_t& text = marked ? x.marked_text : x.text;
    if (text == 0) {
        bool fresh = false;
        std::tie(text, fresh) = b.bits.of((marked ? "fp-marked:" : "fp:") + std::string(e.detection),
                                          bit_plan::EXCEPTION_TEXT);
        if (fresh) (marked ? b.marked_call_text : b.call_text).push_back(expression_pattern(e.detection, true, text));
    }
    return x;
}

// The bit a rule's exceptions clear: the global set's one bit, or for a
// rule with a list of its own, one bit per exception of the list.
void place_exceptions(database_build& b, const rule& r, const global_data& gd, bool marked,
                      database_build::placed_rule& p) {
    const fp_set* set = exceptions_of(r, gd);
    if (set == nullptr) return;
    const bool global = set == &gd.fp_rules;
    uint32_t& set_bit = marked ? b.global_set_marked : b.global_set;
    if (global && set_bit != 0) {
        p.mask.push_back(set_bit);
        return;
    }
    if (global) {
        set_bit = b.bits.take(bit_plan::EXCEPTION);
        b.exception_bits_set.push_back(set_bit);
        p.mask.push_back(set_bit);
    }
    const std::vector<std::string> files = set_names(set->files);
    for (std::size_t slot = 0; slot < files.size() && set->lists != nullptr; ++slot) {
        if (static_cast<int32_t>(slot) >= set->list_count) break;
        for (const rule* e = fp_list_get(set, static_cast<int32_t>(slot)); e != nullptr; e = e->next) {
            // An exception that never runs, or one for the empty call text
            // (never empty in a call check), clears nothing.
            if (e->detection_status <= 0 || e->detection == nullptr || e->detection[0] == 'A') continue;
            database_build::exception_bits& x = exception_of(b, files[slot], *e, marked);
            const uint32_t text = marked ? x.marked_text : x.text;
            if (global) {
                b.exclusions.push_back({.bit = static_cast<int32_t>(set_bit), .mask_bits = {x.file, text}});
                continue;
            }
            uint32_t& alone = marked ? x.alone_marked : x.alone;
            if (alone == 0) {
                alone = b.bits.take(bit_plan::EXCEPTION);
                b.exception_bits_set.push_back(alone);
                b.exclusions.push_back({.bit = static_cast<int32_t>(alone), .mask_bits = {x.file, text}});
            }
            p.mask.push_back(alone);
        }
    }
}

// The mask of rule r, seeing the call text marked (a rule with danger files
// marks the call before it consults its exceptions) or not.
const database_build::placed_rule& place_rule(database_build& b, const rule& r, const global_data& gd, bool marked) {
    auto [it, fresh] = b.placed.try_emplace({&r, marked});
    database_build::placed_rule& p = it->second;
    if (!fresh) return p;
    // The detection on the call text.
    p.flags |= PD_FLAG_CALL_TEXT;
    switch (r.detection_kind) {
        case 0: {
            auto [bit, fresh_bit] = b.bits.of(std::string("r:") + r.detection, bit_plan::DETECTION);
            if (fresh_bit) b.call_text.push_back(expression_pattern(r.detection, true, bit));
            p.mask.push_back(bit);
            break;
        }
        case 1:
            if (r.detection_string == nullptr || r.detection_string_len == 0) {
                p.mask.push_back(b.bits.never());
            } else {
                const std::string text(r.detection_string, r.detection_string_len);
                auto [bit, fresh_bit] = b.bits.of("s:" + text, bit_plan::DETECTION);
                if (fresh_bit) b.call_text.push_back(prefix_pattern(text.data(), text.size(), bit));
                p.mask.push_back(bit);
            }
            break;
        default: {
            auto [bit, fresh_bit] = b.bits.of(std::string("c:") + r.detection_char, bit_plan::DETECTION);
            if (fresh_bit) b.call_text.push_back(prefix_pattern(&r.detection_char, 1, bit));
            p.mask.push_back(bit);
            break;
        }
    }

    // Calls of evaluated code only: the runtime sets the bit for them.
    if (r.evaluated_code == 1) p.mask.push_back(PD_BIT_EVALUATED_CODE_INDEX);

    // The danger files: some parameter of five bytes or more ends with one
    // of the names (every rule kind but the mail heuristic checks them).
    const bool mail_alone = r.check_mail == 1 && r.check_block != 1 && r.check_block != 2;
    if (r.has_danger_files != 0 && !mail_alone) {
        const std::vector<std::string> names = set_names(r.danger_files);
        if (names.empty()) {
            p.mask.push_back(b.bits.never());
        } else {
            std::string key = "danger:";
            for (const std::string& name : names) key += name + '\0';
            auto [bit, fresh_bit] = b.bits.of(key, bit_plan::PARAMETER);
            if (fresh_bit)
                for (const std::string& name : names) b.every_param.push_back(danger_pattern(name, bit));
            p.mask.push_back(bit);
        }
        p.flags |= PD_FLAG_EVERY_PARAM;
    }

    if (r.check_block == 2) {
        p.mask.push_back(14);
        p.flags |= PD_FLAG_INCLUSION_EXCLUDE;
    } else if (r.check_block == 1) {
        p.mask.push_back(13);
        p.flags |= PD_FLAG_INCLUSION;
    } else if (r.check_mail == 1) {
        p.mask.push_back(11);
        p.flags |= PD_FLAG_MAIL;
    } else {
        if (r.script_ext_kind == 1) {
            if (r.script_ext == nullptr || r.script_ext_len == 0) {
                p.mask.push_back(b.bits.never());
            } else {
                const std::string text(r.script_ext, r.script_ext_len);
                auto [bit, fresh_bit] = b.bits.of("script:" + text, bit_plan::CONDITION);
                if (fresh_bit) b.script_name.push_back(suffix_pattern(text.data(), text.size(), bit));
                p.flags |= PD_FLAG_SCRIPT_NAME;
                p.mask.push_back(bit);
            }
        } else if (r.script_ext_kind == 2) {
            if (r.script_ext_status <= 0) {
                p.mask.push_back(b.bits.never());
            } else {
                auto [bit, fresh_bit] = b.bits.of(std::string("script-r:") + r.script_ext, bit_plan::CONDITION);
                if (fresh_bit) b.script_name.push_back(expression_pattern(r.script_ext, false, bit));
                p.flags |= PD_FLAG_SCRIPT_NAME;
                p.mask.push_back(bit);
            }
        }
        if (r.check_ext != nullptr && r.check_ext_len > 0) {
            const std::string text(r.check_ext, r.check_ext_len);
            auto [bit, fresh_bit] = b.bits.of("ext:" + text, bit_plan::CONDITION);
            if (fresh_bit) b.every_param.push_back(suffix_pattern(text.data(), text.size(), bit));
            p.flags |= PD_FLAG_EVERY_PARAM;
            p.mask.push_back(bit);
        }
        place_condition(b, r.check_buf, b.every_param, "buf:", PD_FLAG_EVERY_PARAM, p);
        place_condition(b, r.file_op_name, b.param0, "p0:", PD_FLAG_PARAM0, p);
        place_condition(b, r.file_op_content, b.param1, "p1:", PD_FLAG_PARAM1, p);
        // The storage marks the call's letter for a rule that skips its
        // exceptions or names danger files; bit 3 (scan every parameter,
        // always set here) makes the database mark it too.
        if (r.skip_fp == 1 || r.has_danger_files != 0) {
            p.flags |= PD_FLAG_EVERY_PARAM;
            p.mask.push_back(3);
        }
        place_exceptions(b, r, gd, marked, p);
    }
    std::sort(p.mask.begin(), p.mask.end());
    p.mask.erase(std::unique(p.mask.begin(), p.mask.end()), p.mask.end());
    return p;
}

// The rce pattern list as every-parameter patterns: a parameter of two bytes
// or more that a pattern matches, anchored, as the storage runs it; the
// pattern's log flag picks the bit, and its place in the list goes with its
// confirmation, so that the runtime can tell which pattern the storage would
// have found first on a parameter that several match.
void place_rce_patterns(database_build& b, const global_data& gd) {
    uint32_t position = 0;
    for (const rce_pattern* rp = gd.rce_patterns; rp != nullptr; rp = rp->next) {
        ++position;
        if (rp->status <= 0 || rp->pattern == nullptr) continue;
        if (starts_with_verb(rp->pattern))
            fail(MSG_PATTERN_DATABASE_CREATION_RCE_0255, rp->pattern);
        const uint32_t bit = rp->log == 1 ? 16 : 15;
        // The storage does not run the list on a parameter shorter than two
        // bytes: the confirmation says so.
        pd_pattern p =
            expression_pattern(rp->pattern, true, bit, std::string("(?=[\\x00-\\xff]{2})(?:") + rp->pattern + ")");
        p.rce_position = position;
        for (pd_pattern& form : p.fallbacks) form.rce_position = position;
        b.rce.push_back(std::move(p));
    }
}

// The black-listed domains as the domain black-list database: a whole
// extracted domain that is one of the names. Hyperscan compiles thousands of
// anchored literals slowly and plain ones fast, so it finds the names inside
// the domain and PCRE confirms the whole domain.
pd_database domain_patterns(void* area, const global_data& gd) {
    pd_database db;
    const map_base* urls = reinterpret_cast<const map_base*>(gd.black_urls);
    map_iter it = brp_map_iter_(area);
    while (const char* name = brp_map_next_(urls, &it, area)) {
        const std::string bytes = hex_bytes(name, std::strlen(name));
        pd_pattern p;
        p.expression = name[0] == '\0' ? "^" : bytes;
        p.hs_flags = HS_FLAG_SINGLEMATCH | (name[0] == '\0' ? HS_FLAG_ALLOWEMPTY : 0);
        p.confirmation = bytes + "\\z";
        db.push_back(std::move(p));
    }
    return db;
}

bool rule_names_function(const rule& r, const char* name) {
    if (r.check_mail == 1 && r.check_block == 0) return true;  // the mail heuristic alone decides
    if (r.has_functions == 0) return true;
    if (r.functions == nullptr) return false;
    return map_get_(static_cast<const map_base*>(r.functions), name) != nullptr;
}

}  // namespace

std::optional<std::string> pattern_db_refusal(const rule& r, const global_data& gd) {
    if (r.id < INT32_MIN || r.id > INT32_MAX) return "its id does not fit the 32-bit id of a database rule";
    if (r.target != 0)
        return "\"target\" resolves the call's paths against the exclude files, which the database cannot";
    if (r.detection_kind == 0 && r.detection_status <= 0) return "its detection does not compile";
    if (r.detection_kind == 2 && r.detection_char == '\0')
        return "a first-character detection of the NUL byte";
    if (r.detection_kind != 0 && r.detection_kind != 1 && r.detection_kind != 2) return "an unknown detection kind";
    std::string reason;
    if (r.has_danger_files != 0)
        if (auto why = overlapping_names(set_names(r.danger_files), "its danger files")) return why;
    const bool step7 = r.check_block != 1 && r.check_block != 2 && r.check_mail != 1;
    if (step7) {
        if (rule_re_refused(r.check_buf, &reason, "\"check_buf\"") ||
            rule_re_refused(r.file_op_name, &reason, "\"file_op_name\"") ||
            rule_re_refused(r.file_op_content, &reason, "\"file_op_content\""))
            return reason;
        if (r.script_ext_kind == 2 && r.script_ext_status > 0 && r.script_ext != nullptr &&
            starts_with_verb(r.script_ext))
            return "\"script_ext\" starts with a PCRE option verb";
        if (const fp_set* set = exceptions_of(r, gd)) {
            // The storage consults the one file of the set that the script
            // name ends with; two files where one ends the other leave the
            // choice to the set's order.
            if (auto why = overlapping_files(*set)) return why;
        }
    }
    return std::nullopt;
}

pd_description describe_pattern_database(void* area, const global_data& gd, bool partial) {
    pd_description d;
    if (gd.signs < INT32_MIN || gd.signs > INT32_MAX)
        fail(MSG_SIGNS_DO_NOT_FIT_0251, static_cast<long long>(gd.signs));
    d.signature = static_cast<int32_t>(gd.signs);

    // The descriptors: one per hooked function, with its letter and the
    // fast list checks its entry of params_pattern_list names.
    struct function_build {
        pd_function f;
        unsigned lists = 0;
        std::vector<std::pair<const database_build::placed_rule*, pd_rule>> rules;
    };
    std::vector<function_build> functions;
    const map_base* params = reinterpret_cast<const map_base*>(gd.params);
    const map_base* writeloggers = reinterpret_cast<const map_base*>(gd.writeloggers);
    map_iter it = brp_map_iter_(area);
    while (const char* name = brp_map_next_(params, &it, area)) {
        function_build& fb = functions.emplace_back();
        fb.f.name = name;
        const char* info = static_cast<const char*>(map_value_(&it));
        fb.f.letter = info != nullptr ? static_cast<int8_t>(info[0]) : 0;
        if (info != nullptr && info[0] != '\0' && info[1] != '\0') fb.lists = static_cast<unsigned>(info[2] - '0');
        if (brp_map_get_(writeloggers, name, area) != nullptr) fb.f.flags |= PD_FLAG_WRITE_LOG;
    }

    database_build b;
    place_rce_patterns(b, gd);
    d.domain_black_list = domain_patterns(area, gd);

    // Groups and rules in the order the storage tries them.
    std::map<const rule*, bool> refused;
    for (const rules_group* g = gd.rules_groups; g != nullptr; g = g->next) {
        const int index = static_cast<int>(d.groups.size());
        d.groups.push_back({.id = static_cast<uint32_t>(g->group_id), .app_id = g->app_name_id,
                            .enabled = static_cast<uint32_t>(g->enabled)});
        for (const group_member_link* m = g->members; m != nullptr; m = m->next) {
            const rule& r = *m->rule_record;
            auto [seen, first] = refused.try_emplace(&r, false);
            if (first) {
                if (std::optional<std::string> why = pattern_db_refusal(r, gd)) {
                    seen->second = true;
                    if (!partial)
                        fail(MSG_RULE_CANT_BE_CARRIED_0252, static_cast<long long>(r.id), why->c_str());
                    std::fprintf(stderr, MSG_RULE_LEFT_OUT_0253, static_cast<long long>(r.id), why->c_str());
                }
            }
            if (seen->second) continue;
            const char* const description = r.description;  // read out of the packed record
            for (function_build& fb : functions) {
                if (!rule_names_function(r, fb.f.name.c_str())) continue;
                // Marking the call changes what the exceptions see only where
                // the letter is a lower-case one.
                const bool marked = r.has_danger_files != 0 && fb.f.letter >= 'a' && fb.f.letter <= 'z';
                const database_build::placed_rule& placed = place_rule(b, r, gd, marked);
                fb.rules.push_back({&placed, pd_rule{.id = static_cast<int32_t>(r.id),
                                                     .action = static_cast<uint32_t>(r.action),
                                                     .level = r.level,
                                                     .group = index,
                                                     .description = description != nullptr
                                                                        ? std::optional<std::string>(description)
                                                                        : std::nullopt,
                                                     .mask_bits = {}}});
            }
        }
    }

    // The final numbers: the exception bits at the top of the bit set, so
    // that the initial bit set is one run.
    const std::vector<uint32_t> final_bit = b.bits.numbering();
    auto renumber = [&](uint32_t bit) { return bit >= FIRST_RULE_BIT ? final_bit[bit - FIRST_RULE_BIT] : bit; };
    const uint32_t bits = FIRST_RULE_BIT + static_cast<uint32_t>(final_bit.size());
    const uint32_t words = (bits + 63) / 64;
    if (words > static_cast<uint32_t>(PD_MAX_WORDS))
        fail(MSG_RULES_NEED_BITS_0254, bits,
             PD_MAX_WORDS * 64);
    d.words = static_cast<int32_t>(words);
    d.initial_bits = {1};
    for (uint32_t bit : b.exception_bits_set) d.initial_bits.push_back(renumber(bit));
    for (pd_database* db : {&b.call_text, &b.marked_call_text, &b.every_param, &b.rce, &b.script_name, &b.param0,
                            &b.param1})
        for (pd_pattern& p : *db) {
            // A fallback form stands for the same condition: its match sets
            // the same bit.
            p.bit = renumber(p.bit);
            for (pd_pattern& form : p.fallbacks) form.bit = p.bit;
        }
    for (pd_exclusion& x : b.exclusions) {
        x.bit = static_cast<int32_t>(renumber(static_cast<uint32_t>(x.bit)));
        for (uint32_t& bit : x.mask_bits) bit = renumber(bit);
    }
    // One every-parameter database holds the rce list as well: its bits
    // mark the call only on a function that names the list.
    b.every_param.insert(b.every_param.end(), b.rce.begin(), b.rce.end());

    for (function_build& fb : functions) {
        pd_function& f = fb.f;
        std::vector<bool> used_exclusion(b.exclusions.size(), false);
        for (auto& [placed, pr] : fb.rules) {
            f.flags |= placed->flags;
            for (uint32_t bit : placed->mask) pr.mask_bits.push_back(renumber(bit));
            f.rules.push_back(std::move(pr));
        }
        // The exclusions whose bits some rule here needs, in the order taken.
        std::vector<bool> needed(bits, false);
        for (const pd_rule& r : f.rules)
            for (uint32_t bit : r.mask_bits) needed[bit] = true;
        for (const pd_exclusion& x : b.exclusions)
            if (needed[static_cast<uint32_t>(x.bit)]) {
                f.exclusions.push_back(x);
                f.flags |= PD_FLAG_SCRIPT_NAME | PD_FLAG_CALL_TEXT;
            }
        const bool rce = (fb.lists & LIST_MASK_RCE_PATTERNS) != 0 && !b.rce.empty();
        const bool domains = (fb.lists & LIST_MASK_BLACK_URLS) != 0 && !d.domain_black_list.empty();
        if (rce) f.flags |= PD_FLAG_EVERY_PARAM;
        if (domains) f.flags |= PD_FLAG_DOMAIN;
        if (rce) f.flags |= PD_FLAG_MARK_RCE;
        if (domains) f.flags |= PD_FLAG_MARK_DOMAIN;
        if (f.flags & PD_FLAG_CALL_TEXT) f.call_text = b.call_text;
        if (f.flags & PD_FLAG_EVERY_PARAM) f.every_param = b.every_param;
        if (f.flags & PD_FLAG_SCRIPT_NAME) f.script_name = b.script_name;
        if (f.flags & PD_FLAG_PARAM0) f.param0 = b.param0;
        if (f.flags & PD_FLAG_PARAM1) f.param1 = b.param1;
        if (f.letter >= 'a' && f.letter <= 'z' && !b.marked_call_text.empty()) {
            f.flags |= PD_FLAG_MARKED_TEXT;
            f.marked_call_text = b.marked_call_text;
        }
        d.functions.push_back(std::move(f));
    }
    return d;
}
