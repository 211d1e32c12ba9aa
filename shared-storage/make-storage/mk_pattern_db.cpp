#include "mk_pattern_db.h"

#include <hs/hs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "byte_io.h"
#include "fail.h"
#include "global_data.h"
#include "isolated_build.h"
#include "map.h"
#include "mk_binfile.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "rules_group.h"
#include "source_validation.h"
#include "tavo_storage.h"

namespace {

constexpr const char* PD_FINAL = ".rules.v2";
constexpr const char* PD_RAW = ".rules.v2.raw";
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

// Whether Hyperscan compiles expression with flags; asked once per pair,
// as every descriptor that carries a rule asks again.
bool hyperscan_accepts(const std::string& expression, unsigned flags) {
    static std::map<std::pair<std::string, unsigned>, bool> known;
    auto [it, fresh] = known.try_emplace({expression, flags}, false);
    if (!fresh) return it->second;
    hs_database_t* db = nullptr;
    hs_compile_error_t* error = nullptr;
    if (hs_compile(expression.c_str(), flags, HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
        hs_free_compile_error(error);
        return false;
    }
    hs_free_database(db);
    it->second = true;
    return true;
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
// runs unanchored is confirmed as a search.
pd_pattern expression_pattern(const std::string& expression, bool anchored, uint32_t bit) {
    pd_pattern p;
    p.bit = bit;
    const std::string exact = anchored ? "^(?:" + expression + ")" : expression;
    if (hyperscan_accepts(exact, HS_FLAG_ALLOWEMPTY)) {
        p.expression = exact;
        p.hs_flags = HS_FLAG_ALLOWEMPTY | HS_FLAG_SINGLEMATCH;
        return p;
    }
    p.confirmation = anchored ? expression : "(?s:.*?)(?:" + expression + ")";
    const unsigned flags = HS_FLAG_PREFILTER | HS_FLAG_ALLOWEMPTY;
    if (hyperscan_accepts(expression, flags)) {
        p.expression = expression;
        p.hs_flags = flags | HS_FLAG_SINGLEMATCH;
    } else {
        p.expression = "^";
        p.hs_flags = HS_FLAG_ALLOWEMPTY | HS_FLAG_SINGLEMATCH;
    }
    return p;
}

pd_pattern prefix_pattern(const char* text, std::size_t length, uint32_t bit) {
    pd_pattern p;
    p.expression = "^" + hex_bytes(text, length);
    p.hs_flags = HS_FLAG_SINGLEMATCH;
    p.bit = bit;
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

bool ends_with(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The first pair of names where one ends the other, as a reason; none when
// no name ends another. The storage's ending search finds the one ending of
// a text only in a set without such pairs.
std::optional<std::string> overlapping_names(const std::vector<std::string>& names, const char* what) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].empty()) return std::string(what) + " hold an empty name";
        for (std::size_t j = 0; j < names.size(); ++j)
            if (i != j && ends_with(names[i], names[j]))
                return std::string(what) + " \"" + names[j] + "\" and \"" + names[i] + "\" overlap";
    }
    return std::nullopt;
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

// ---- one descriptor ----

struct descriptor_build {
    pd_function f;
    uint32_t next_bit = FIRST_RULE_BIT;
    std::map<const rule*, uint32_t> exception_bits;  // false-positive entry -> its call-text bit
    std::map<std::string, uint32_t> file_bits;       // script-name ending -> its bit
    uint32_t never_bit = 0;                          // a bit no scan sets; 0: not yet taken

    // A mask is compared word by word and fails at the first word that
    // lacks one of its bits, so the bits least often set go first: the
    // exceptions' and the never-set bits, then the detections, then the
    // conditions. Bits are taken with their rank and numbered at the end.
    enum rank : int { RARE = 0, DETECTION = 1, CONDITION = 2 };
    std::vector<int> ranks;  // rank of each bit taken, by its provisional number - FIRST_RULE_BIT

    uint32_t take_bit(rank r = CONDITION) {
        ranks.push_back(r);
        return next_bit++;
    }
    uint32_t never() {
        if (never_bit == 0) never_bit = take_bit(RARE);
        return never_bit;
    }

    // Gives the bits their final numbers, in rank order.
    void number_bits() {
        std::vector<uint32_t> order(ranks.size());
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return ranks[a] < ranks[b]; });
        std::vector<uint32_t> final_bit(ranks.size());
        for (uint32_t i = 0; i < order.size(); ++i) final_bit[order[i]] = FIRST_RULE_BIT + i;
        auto renumber = [&](uint32_t& bit) {
            if (bit >= FIRST_RULE_BIT) bit = final_bit[bit - FIRST_RULE_BIT];
        };
        for (pd_database* db : {&f.call_text, &f.every_param, &f.script_name, &f.param0, &f.param1})
            for (pd_pattern& p : *db) renumber(p.bit);
        for (pd_exclusion& x : f.exclusions) {
            uint32_t bit = static_cast<uint32_t>(x.bit);
            renumber(bit);
            x.bit = static_cast<int32_t>(bit);
            for (uint32_t& b : x.mask_bits) renumber(b);
        }
        for (pd_rule& r : f.rules)
            for (uint32_t& b : r.mask_bits) renumber(b);
    }
};

// The bits of a parameter condition on database db, added to mask.
void place_condition(descriptor_build& d, const rule_re& c, pd_database& db, uint64_t flag,
                     std::vector<uint32_t>& mask) {
    if (c.kind != 1 && c.kind != 2) return;
    if (c.kind == 2 && c.status <= 0) {
        mask.push_back(d.never());
        return;
    }
    const uint32_t bit = d.take_bit();
    db.push_back(c.kind == 1 ? prefix_pattern(c.text, static_cast<std::size_t>(c.len), bit)
                             : expression_pattern(c.text, false, bit));
    d.f.flags |= flag;
    mask.push_back(bit);
}

// The mask of rule r on this descriptor; its exclusions are added to the
// descriptor once, the first time the rule is placed on it.
std::vector<uint32_t> place_rule(descriptor_build& d, const rule& r, const global_data& gd,
                                 std::map<const rule*, std::vector<uint32_t>>& placed) {
    if (auto it = placed.find(&r); it != placed.end()) return it->second;
    std::vector<uint32_t> mask;
    // The detection on the call text.
    const uint32_t detection = d.take_bit(descriptor_build::DETECTION);
    mask.push_back(detection);
    switch (r.detection_kind) {
        case 0:
            d.f.call_text.push_back(expression_pattern(r.detection, true, detection));
            break;
        case 1:
            if (r.detection_string == nullptr || r.detection_string_len == 0)
                mask.push_back(d.never());
            else
                d.f.call_text.push_back(prefix_pattern(r.detection_string, r.detection_string_len, detection));
            break;
        default:
            d.f.call_text.push_back(prefix_pattern(&r.detection_char, 1, detection));
            break;
    }
    d.f.flags |= PD_FLAG_CALL_TEXT;

    // The danger files: some parameter of five bytes or more ends with one
    // of the names (every rule kind but the mail heuristic checks them).
    const bool mail_alone = r.check_mail == 1 && r.check_block != 1 && r.check_block != 2;
    if (r.has_danger_files != 0 && !mail_alone) {
        const uint32_t bit = d.take_bit();
        const std::vector<std::string> names = set_names(r.danger_files);
        if (names.empty()) mask.push_back(d.never());
        for (const std::string& name : names) d.f.every_param.push_back(danger_pattern(name, bit));
        d.f.flags |= PD_FLAG_EVERY_PARAM;
        mask.push_back(bit);
    }

    if (r.check_block == 2) {
        mask.push_back(14);
        d.f.flags |= PD_FLAG_INCLUSION_EXCLUDE;
    } else if (r.check_block == 1) {
        mask.push_back(13);
        d.f.flags |= PD_FLAG_INCLUSION;
    } else if (r.check_mail == 1) {
        mask.push_back(11);
        d.f.flags |= PD_FLAG_MAIL;
    } else {
        if (r.script_ext_kind == 1) {
            if (r.script_ext == nullptr || r.script_ext_len == 0) {
                mask.push_back(d.never());
            } else {
                const uint32_t bit = d.take_bit();
                d.f.script_name.push_back(suffix_pattern(r.script_ext, r.script_ext_len, bit));
                d.f.flags |= PD_FLAG_SCRIPT_NAME;
                mask.push_back(bit);
            }
        } else if (r.script_ext_kind == 2) {
            if (r.script_ext_status <= 0) {
                mask.push_back(d.never());
            } else {
                const uint32_t bit = d.take_bit();
                d.f.script_name.push_back(expression_pattern(r.script_ext, false, bit));
                d.f.flags |= PD_FLAG_SCRIPT_NAME;
                mask.push_back(bit);
            }
        }
        if (r.check_ext != nullptr && r.check_ext_len > 0) {
            const uint32_t bit = d.take_bit();
            d.f.every_param.push_back(suffix_pattern(r.check_ext, r.check_ext_len, bit));
            d.f.flags |= PD_FLAG_EVERY_PARAM;
            mask.push_back(bit);
        }
        place_condition(d, r.check_buf, d.f.every_param, PD_FLAG_EVERY_PARAM, mask);
        place_condition(d, r.file_op_name, d.f.param0, PD_FLAG_PARAM0, mask);
        place_condition(d, r.file_op_content, d.f.param1, PD_FLAG_PARAM1, mask);
        // The storage marks the call's letter for a rule that skips its
        // exceptions or names danger files; bit 3 (scan every parameter,
        // always set here) makes the database mark it too.
        if (r.skip_fp == 1 || r.has_danger_files != 0) {
            d.f.flags |= PD_FLAG_EVERY_PARAM;
            mask.push_back(3);
        }
        // Its false-positive exceptions: an exclusion per exception clears
        // the detection bit when the script name ends with the exception's
        // file and the exception matches the call text.
        if (const fp_set* set = exceptions_of(r, gd)) {
            const std::vector<std::string> files = set_names(set->files);
            for (std::size_t slot = 0; slot < files.size() && set->lists != nullptr; ++slot) {
                if (static_cast<int32_t>(slot) >= set->list_count) break;
                for (const rule* e = fp_list_get(set, static_cast<int32_t>(slot)); e != nullptr; e = e->next) {
                    // An exception that never runs, or one for the empty call
                    // text (never empty in a call check), clears nothing.
                    if (e->detection_status <= 0 || e->detection == nullptr || e->detection[0] == 'A') continue;
                    auto [file_it, new_file] = d.file_bits.try_emplace(files[slot], 0);
                    if (new_file) {
                        file_it->second = d.take_bit(descriptor_build::RARE);
                        d.f.script_name.push_back(
                            suffix_pattern(files[slot].data(), files[slot].size(), file_it->second));
                        d.f.flags |= PD_FLAG_SCRIPT_NAME;
                    }
                    auto [entry_it, new_entry] = d.exception_bits.try_emplace(e, 0);
                    if (new_entry) {
                        entry_it->second = d.take_bit(descriptor_build::RARE);
                        d.f.call_text.push_back(expression_pattern(e->detection, true, entry_it->second));
                    }
                    pd_exclusion x{.bit = static_cast<int32_t>(detection), .mask_bits = mask};
                    x.mask_bits.push_back(file_it->second);
                    x.mask_bits.push_back(entry_it->second);
                    d.f.exclusions.push_back(std::move(x));
                }
            }
        }
    }
    placed.emplace(&r, mask);
    return mask;
}

bool rule_names_function(const rule& r, const char* name) {
    if (r.check_mail == 1 && r.check_block == 0) return true;  // the mail heuristic alone decides
    if (r.has_functions == 0) return true;
    if (r.functions == nullptr) return false;
    return map_get_(static_cast<const map_base*>(r.functions), name) != nullptr;
}

struct storage_build {
    std::unique_ptr<sizing_room> room;
    global_data* gd = nullptr;
};

// One pass of the build sequence into the tool's sizing room.
storage_build build_storage() {
    storage_build b;
    b.room = std::make_unique<sizing_room>();
    void* area = b.room->data();
    // Initialising an area writes through all of it: the build takes the
    // 20 MiB a sizing pass had before the room grew, not the whole room.
    const uint64_t size = std::min<uint64_t>(b.room->size(), sizing_room::FALLBACK_SIZE);
    if (area == nullptr || brp_malloc_init2(area, size) != 0)
        fail("[0250] Something wrong on storage initialization for the pattern database\n");
    void* root = brp_calloc(area, 1, static_cast<int32_t>(GLOBAL_DATA_SIZE));
    if (root == nullptr || brp_make_pointers_table(area, 1) != 0 || brp_set_pointer_to_number(area, 0, root) != 0)
        fail("[0250] Something wrong on storage initialization for the pattern database\n");
    fill_from_sources(area, root);
    b.gd = static_cast<global_data*>(root);
    return b;
}

// What the runtime's reader must find in the file.
struct expected_database {
    int64_t signature = 0;
    std::vector<std::string> functions;
};

std::vector<std::string> listed_functions;

void list_function(const char* name, const char*, int, int, const void*) {
    listed_functions.emplace_back(name != nullptr ? name : "");
}

// Attaches path with the runtime's reader and compares what it enumerates
// with what was written. The reason on failure, or none.
std::optional<std::string> check_with_reader(const std::string& path, const expected_database& expected) {
    tavo_pd_set_v2_database_paths(path.c_str(), path.c_str());
    if (tavo_pd_database_init() != 1) return "the runtime does not attach it";
    listed_functions.clear();
    std::optional<std::string> problem;
    if (tavo_pd_database_func_foreach(list_function) != 1) problem = "its descriptors cannot be listed";
    else if (listed_functions != expected.functions) problem = "its descriptors differ from the sources' functions";
    else if (tavo_get_current_db_sig() != expected.signature) problem = "its signature differs from the sources'";
    tavo_pd_database_deinit();
    return problem;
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
            if (auto why = overlapping_names(set_names(set->files), "its false-positive files")) return why;
        }
    }
    return std::nullopt;
}

pd_description describe_pattern_database(void* area, const global_data& gd, bool partial) {
    pd_description d;
    d.initial_bits = {1};
    if (gd.signs < INT32_MIN || gd.signs > INT32_MAX)
        fail("[0251] Signs %lld do not fit the pattern database signature\n", static_cast<long long>(gd.signs));
    d.signature = static_cast<int32_t>(gd.signs);

    // The descriptors: one per hooked function, with its letter.
    std::vector<descriptor_build> descriptors;
    const map_base* params = reinterpret_cast<const map_base*>(gd.params);
    const map_base* writeloggers = reinterpret_cast<const map_base*>(gd.writeloggers);
    map_iter it = brp_map_iter_(area);
    while (const char* name = brp_map_next_(params, &it, area)) {
        descriptor_build& b = descriptors.emplace_back();
        b.f.name = name;
        const char* info = static_cast<const char*>(map_value_(&it));
        b.f.letter = info != nullptr ? static_cast<int8_t>(info[0]) : 0;
        if (brp_map_get_(writeloggers, name, area) != nullptr) b.f.flags |= PD_FLAG_WRITE_LOG;
    }

    // Groups and rules in the order the storage tries them.
    std::map<const rule*, bool> refused;
    std::vector<std::map<const rule*, std::vector<uint32_t>>> placed(descriptors.size());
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
                        fail("[0252] Rule %lld can't be carried by the pattern database: %s\n",
                             static_cast<long long>(r.id), why->c_str());
                    std::fprintf(stderr, "[0253] Rule %lld left out of the pattern database: %s\n",
                                 static_cast<long long>(r.id), why->c_str());
                }
            }
            if (seen->second) continue;
            const char* const description = r.description;  // read out of the packed record
            for (std::size_t i = 0; i < descriptors.size(); ++i) {
                if (!rule_names_function(r, descriptors[i].f.name.c_str())) continue;
                pd_rule pr{.id = static_cast<int32_t>(r.id),
                           .action = static_cast<uint32_t>(r.action),
                           .level = r.level,
                           .group = index,
                           .description = description != nullptr ? std::optional<std::string>(description)
                                                                  : std::nullopt,
                           .mask_bits = place_rule(descriptors[i], r, gd, placed[i])};
                descriptors[i].f.rules.push_back(std::move(pr));
            }
        }
    }

    uint32_t bits = FIRST_RULE_BIT;
    for (descriptor_build& b : descriptors) {
        b.number_bits();
        if (b.next_bit > bits) bits = b.next_bit;
        d.functions.push_back(std::move(b.f));
    }
    const uint32_t words = (bits + 63) / 64;
    if (words > static_cast<uint32_t>(PD_MAX_WORDS))
        fail("[0254] The rules need %u bits on one function, more than the pattern database holds (%d)\n", bits,
             PD_MAX_WORDS * 64);
    d.words = static_cast<int32_t>(words);
    return d;
}

int mk_pattern_db(bool partial) {
    // The sources pass the same checks as for mkbin.
    require_readable_rules_source("rules.yaml", "[0085] Failed to open file!\n");
    require_well_formed_rules_source("rules.yaml");
    storage_build storage = build_storage();
    const pd_description description = describe_pattern_database(storage.room->data(), *storage.gd, partial);

    expected_database expected;
    expected.signature = description.signature;
    for (const pd_function& f : description.functions) expected.functions.push_back(f.name);

    std::string error;
    if (!write_pattern_database(description, PD_RAW, &error))
        fail("[0255] Something wrong on pattern database creation: %s\n", error.c_str());
    char cwd[PATH_MAX];
    if (getcwd(cwd, sizeof cwd) == nullptr) {
        unlink(PD_RAW);
        fail("[0256] Something wrong on pattern database check: %s\n", std::strerror(errno));
    }
    if (std::optional<std::string> problem = check_with_reader(std::string(cwd) + "/" + PD_RAW, expected)) {
        unlink(PD_RAW);
        fail("[0256] Something wrong on pattern database check: %s\n", problem->c_str());
    }
    if (std::rename(PD_RAW, PD_FINAL) != 0) {
        const int e = errno;
        unlink(PD_RAW);
        fail("[0202] Can't rename %s to %s (Errno:%d, %s)\n", PD_RAW, PD_FINAL, e, std::strerror(e));
    }
    chmod(PD_FINAL, 0644);
    return 0;
}
