/*
 * Prints what a storage file holds as one YAML document on standard output. show_storage_file
 * sends names ending in .rules.v2 to the pattern database reader. It loads other files as a mapped
 * dump or a rules file, finds the root record at pointer 0, has the addresses checked, and only
 * then walks the records. The listing functions share one yaml_writer whose begin and end calls
 * must pair up, so each function leaves the writer at the depth where it found it. They read the
 * storage in place, so it is released only after the writer has finished.
 */
#include "show.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "area_bounds.h"
#include "byte_io.h"
#include "messages.h"
#include "refused_file.h"
#include "function_info.h"
#include "global_data.h"
#include "map.h"
#include "mapped_dump.h"
#include "pattern_db.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "rules_file.h"
#include "rules_group.h"
#include "storage_bounds.h"
#include "tavo_storage.h"
#include "yaml_writer.h"

namespace {

// What pointer 0 of the file leads to, told by the file's name as the
// runtime and mksbins name them; any other name is taken for a rules storage.
enum class contents { rules_storage, script_rules, script_list };

// The length is compared first because s.size() - n is unsigned: for a name shorter than the tail
// it would wrap, and compare would throw. For "a.srule" and ".srule" the comparison starts at 7 -
// 6 = 1.
bool ends_with(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

contents contents_by_name(const std::string& path) {
    // Both spellings need a test of their own, since "x.sruledump" does not end in ".srule". The
    // comparison is case-sensitive.
    if (ends_with(path, ".srule") || ends_with(path, ".sruledump")) return contents::script_rules;
    if (ends_with(path, ".slist") || ends_with(path, ".slistdump")) return contents::script_list;
    return contents::rules_storage;
}

const char* contents_name(contents c) {
    switch (c) {
        case contents::rules_storage: return "rules storage";
        case contents::script_rules: return "script rules";
        case contents::script_list: return "script list";
    }
    // Reached only by a value outside the enumerators; it keeps control from running off the end
    // of the function.
    return "";
}

// The number of bytes that must be present at pointer 0 before the root may be read as the record
// type that the contents call for.
uint64_t root_size(contents c) {
    switch (c) {
        case contents::rules_storage: return ROOT_OF_RULES_STORAGE;
        case contents::script_rules: return ROOT_OF_SCRIPT_RULES;
        case contents::script_list: return ROOT_OF_SCRIPT_LIST;
    }
    return 0;
}

// A mapped dump is told from a rules file by its header: the dump's
// header_size is 32 and the file is exactly 32 + area_size bytes long.
bool looks_like_dump(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened counts as no dump, so the caller goes on to the rules-file
    // reader and reports the refusal from there.
    if (fd < 0) return false;
    brp_mmap_dump_header h{};
    struct stat st;
    // fstat runs only after a full header was read. When either step fails, whole is false and the
    // test below stops before it looks at st, which would then be unset.
    const bool whole = read(fd, &h, sizeof h) == static_cast<ssize_t>(sizeof h) && fstat(fd, &st) == 0;
    close(fd);
    // The limit on area_size comes before the addition so that the sum cannot wrap. With an area
    // of 4096 bytes the file must be 4128 bytes long; at 4127 it is treated as a rules file.
    return whole && h.format == MMAP_DUMP_FORMAT && h.header_size == MMAP_DUMP_HEADER_SIZE &&
           h.area_size <= UINT64_MAX - MMAP_DUMP_HEADER_SIZE &&
           static_cast<uint64_t>(st.st_size) == MMAP_DUMP_HEADER_SIZE + h.area_size;
}

// The cast is unchecked: the caller must pass a map, since any other record would be read as if it
// were one.
const map_base* base_of(const void* typed_map) { return &static_cast<const map*>(typed_map)->base; }

// A map's keys, sorted: the iteration order follows the bucket count,
// which changes with the number of keys.
std::vector<std::string> sorted_keys(const void* typed_map) {
    // The keys are copied, so the result can be sorted and used without touching the map's own
    // order.
    std::vector<std::string> keys;
    const map_base* m = base_of(typed_map);
    map_iter it = map_iter_();
    while (const char* key = map_next_(m, &it)) keys.emplace_back(key);
    // Sorting is by byte value, so "10" comes before "9" and capitals before small letters.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A set's keys as they were inserted (the set stores them reversed), in
// slot order, which is fixed by the keys alone.
std::vector<std::string> set_names(const void* set_record) {
    const auto* set = static_cast<const rev_ordered_set*>(set_record);
    std::vector<std::string> names;
    const uint32_t count = set->count;
    for (uint32_t i = 0; i < count; ++i) {
        // Each slot is 8 bytes wide and holds an address, so slot 3 is read at keys + 24. The
        // index is widened before the multiplication, which would otherwise wrap at 32 bits. A
        // stored "php.xedni" comes out as "index.php".
        std::string name(static_cast<const char*>(tavo::load_ptr(set->keys + uint64_t(i) * 8)));
        std::reverse(name.begin(), name.end());
        names.push_back(std::move(name));
    }
    return names;
}

uint32_t set_count(const void* set_record) { return static_cast<const rev_ordered_set*>(set_record)->count; }
uint32_t map_count(const void* typed_map) { return base_of(typed_map)->node_count; }

// An empty list still writes its key, so callers that want the key left out must test for that
// themselves.
void names(yaml_writer& out, const char* key, const std::vector<std::string>& list) {
    out.key(key);
    out.begin_flow_seq();
    for (const std::string& n : list) out.text(n);
    out.end();
}

const char* detection_kind_name(int32_t kind) {
    switch (kind) {
        case DETECTION_KIND_REGEX: return "expression";
        case DETECTION_KIND_PREFIX: return "prefix";
        case DETECTION_KIND_CHAR: return "letter";
        // Null tells named_value to print the number instead.
        default: return nullptr;
    }
}

// Fields that hold a number outside the values the build writes are shown
// as that number.
void named_value(yaml_writer& out, const char* key, const char* name, int64_t value) {
    if (name != nullptr)
        out.pair(key, name);
    else
        out.pair(key, value);
}

void condition(yaml_writer& out, const char* key, const rule_re& c) {
    // No condition writes no key at all, so a missing key in the listing means that the rule does
    // not have that condition.
    if (c.kind == RULE_RE_NONE) return;
    out.key(key);
    out.begin_map();
    out.pair("type", c.kind == RULE_RE_TEXT ? "text" : c.kind == RULE_RE_REGEX ? "expression" : "unknown");
    out.pair("value", c.text);
    // The status is looked at only for expressions. The "compiled" key appears only when the
    // status is zero or negative; its absence is the normal case.
    if (c.kind == RULE_RE_REGEX && c.status <= 0) out.pair("compiled", "no");
    out.end();
}

// The exceptions of a false-positive set: per file name, the detections.
void fp_set_listing(yaml_writer& out, const fp_set& fp) {
    // The names must stay in slot order, because index i also selects the detection list of file
    // i. Sorting them here would print detections under the wrong file.
    const std::vector<std::string> files = set_names(fp.files);
    out.begin_seq();
    for (std::size_t i = 0; i < files.size(); ++i) {
        out.begin_map();
        out.pair("file", files[i]);
        out.key("detections");
        out.begin_seq();
        // A file whose index has no list, or a set without lists, still gets its entry, with an
        // empty sequence of detections.
        if (fp.lists != nullptr && static_cast<int64_t>(i) < fp.list_count) {
            for (const rule* e = fp_list_get(&fp, static_cast<int32_t>(i)); e != nullptr; e = e->next)
                out.text(e->detection);
        }
        out.end();
        out.end();
    }
    out.end();
}

// Fields at zero, null or "none" are mostly left out, so the listing of a rule shows what is set
// on it.
void rule_listing(yaml_writer& out, const rule& r) {
    out.begin_map();
    out.pair("id", r.id);
    out.pair("description", r.description);
    // The prefix and letter kinds keep their detection in fields of their own.
    out.key("detection");
    // These two kinds are written by length, not up to a terminator. A prefix rule without its
    // string falls through to the general detection text.
    if (r.detection_kind == DETECTION_KIND_PREFIX && r.detection_string != nullptr)
        out.bytes(r.detection_string, r.detection_string_len);
    else if (r.detection_kind == DETECTION_KIND_CHAR)
        out.bytes(&r.detection_char, 1);
    else
        out.text(r.detection);
    named_value(out, "detection_kind", detection_kind_name(r.detection_kind), r.detection_kind);
    if (r.detection_kind == DETECTION_KIND_REGEX && r.detection_status <= 0) out.pair("compiled", "no");
    // Braces accept only conversions that cannot lose a value, so widening a field this way is
    // checked when compiling. The uint64_t counts further down need static_cast because braces
    // would refuse them.
    out.pair("level", int64_t{r.level});
    out.pair("group_id", int64_t{r.group_id});
    named_value(out, "action", rule_action_name(r.action), r.action);
    if (r.has_functions && r.functions != nullptr) names(out, "functions", sorted_keys(r.functions));
    if (r.target != 0) {
        std::vector<std::string> targets;
        // target is a bit mask whose bit i stands for rule_target_names[i]: a value of 5 lists the
        // names at 0 and 2.
        for (int32_t i = 0; i < RULE_TARGET_COUNT; ++i)
            if (r.target & (1 << i)) targets.emplace_back(rule_target_names[i]);
        // A bit beyond the named ones adds the whole value, not just the extra bits. If there were
        // four names, 18 would list the name at 1 and then "18".
        if (r.target & ~((1 << RULE_TARGET_COUNT) - 1)) targets.emplace_back(std::to_string(r.target));
        names(out, "target", targets);
    }
    // Zero writes nothing, 1 and 2 have names, and another value such as 3 is printed as the
    // number.
    if (r.check_block != 0)
        named_value(out, "check_block",
                    r.check_block == 1 ? "check_block" : r.check_block == 2 ? "check_block_excl" : nullptr,
                    r.check_block);
    if (r.check_mail != 0) out.pair("check_mail", int64_t{r.check_mail});
    if (r.evaluated_code != 0) out.pair("evaluated_code", int64_t{r.evaluated_code});
    if (r.skip_fp != 0) out.pair("skip_fp", int64_t{r.skip_fp});
    if (r.check_ext != nullptr) {
        out.key("check_ext");
        out.bytes(r.check_ext, r.check_ext_len);
    }
    if (r.script_ext_kind != RULE_RE_NONE && r.script_ext != nullptr) {
        out.key("script");
        out.begin_map();
        out.pair("type", r.script_ext_kind == RULE_RE_TEXT ? "text" : "expression");
        out.key("value");
        out.bytes(r.script_ext, r.script_ext_len);
        out.end();
    }
    condition(out, "params", r.check_buf);
    condition(out, "file_name", r.file_op_name);
    condition(out, "file_content", r.file_op_content);
    if (r.has_danger_files) names(out, "danger_files", set_names(r.danger_files));
    // The count is tested so that a rule without exceptions gets no key. fp.files is read without
    // a null test, so it must point to a set even when that set is empty.
    if (set_count(r.fp.files) != 0) {
        out.key("false_positives");
        fp_set_listing(out, r.fp);
    }
    out.end();
}

void rules_listing(yaml_writer& out, const rule* head) {
    out.key("rules");
    out.begin_seq();
    // Rules keep the order of the chain, unlike map keys, which are sorted.
    for (const rule* r = head; r != nullptr; r = r->next) rule_listing(out, *r);
    out.end();
}

uint64_t chain_length(const rule* head) {
    uint64_t n = 0;
    for (const rule* r = head; r != nullptr; r = r->next) ++n;
    return n;
}

void rules_storage_listing(yaml_writer& out, const global_data& g) {
    // These two are linked lists without a stored length, so they are counted by walking them;
    // maps and sets carry their own counts.
    uint64_t groups = 0, patterns = 0;
    for (const rules_group* gr = g.rules_groups; gr != nullptr; gr = gr->next) ++groups;
    for (const rce_pattern* p = g.rce_patterns; p != nullptr; p = p->next) ++patterns;

    out.pair("signature", g.signs);
    out.key("counts");
    out.begin_map();
    out.pair("rules", static_cast<int64_t>(chain_length(g.rules)));
    out.pair("rules_groups", static_cast<int64_t>(groups));
    out.pair("functions", int64_t{map_count(g.params)});
    out.pair("letter_groups", int64_t{map_count(g.groups)});
    out.pair("rce_patterns", static_cast<int64_t>(patterns));
    out.pair("black_urls", int64_t{map_count(g.black_urls)});
    out.pair("exclude_files", int64_t{set_count(g.exclude_files)});
    out.pair("false_positive_files", int64_t{set_count(g.fp_rules.files)});
    out.pair("writeloggers", int64_t{map_count(g.writeloggers)});
    out.end();

    rules_listing(out, g.rules);

    out.key("rules_groups");
    out.begin_seq();
    for (const rules_group* gr = g.rules_groups; gr != nullptr; gr = gr->next) {
        out.begin_map();
        out.pair("group_id", int64_t{gr->group_id});
        out.pair("group_name", gr->group_name);
        out.pair("app_name_id", int64_t{gr->app_name_id});
        out.pair("enabled", gr->enabled ? "yes" : "no");
        out.key("members");
        out.begin_flow_seq();
        // Members are given as rule ids only, as the rules themselves are listed above. A link
        // without a record is skipped, so there can be fewer ids than links.
        for (const group_member_link* l = gr->members; l != nullptr; l = l->next)
            if (l->rule_record != nullptr) out.number(l->rule_record->id);
        out.end();
        out.end();
    }
    out.end();

    out.key("functions");
    out.begin_seq();
    for (const std::string& name : sorted_keys(g.params)) {
        // The value is a short text read by position: the letter, then 'd' for a dangerous
        // function, then the list mask. The lookup uses a key just taken from the same map.
        const auto* info = static_cast<const char*>(map_get_(base_of(g.params), name.c_str()));
        out.begin_map();
        out.pair("name", name);
        out.pair("letter", std::string(1, info[0]));
        out.pair("danger", info[1] == 'd' ? "yes" : "no");
        std::vector<std::string> lists;
        // The mask is stored as a character counted up from '0': '5' gives 5, bits 0 and 2, and
        // ':' gives 10, bits 1 and 3. The cast to unsigned char keeps bytes above 127 from turning
        // negative.
        const unsigned mask = static_cast<unsigned char>(info[2]) - static_cast<unsigned>('0');
        for (unsigned i = 0; i < std::size(LIST_MASK_NAMES); ++i)
            if (mask & (1u << i)) lists.emplace_back(LIST_MASK_NAMES[i]);
        names(out, "lists", lists);
        out.end();
    }
    out.end();

    out.key("letter_groups");
    out.begin_map();
    // Here the map's value is the text itself, while the values of a script list hold an address
    // that must be loaded first.
    for (const std::string& letter : sorted_keys(g.groups))
        out.pair(letter.c_str(), static_cast<const char*>(map_get_(base_of(g.groups), letter.c_str())));
    out.end();

    out.key("rce_patterns");
    out.begin_seq();
    for (const rce_pattern* p = g.rce_patterns; p != nullptr; p = p->next) {
        out.begin_map();
        out.pair("pattern", p->pattern);
        out.pair("action", p->log ? "log" : "block");
        // As with conditions, only a pattern whose status is not positive is marked.
        if (p->status <= 0) out.pair("compiled", "no");
        out.end();
    }
    out.end();

    names(out, "black_urls", sorted_keys(g.black_urls));
    names(out, "exclude_files", set_names(g.exclude_files));
    names(out, "writeloggers", sorted_keys(g.writeloggers));
    out.key("false_positives");
    // The storage-wide exceptions are written even when there are none, unlike those of a single
    // rule.
    fp_set_listing(out, g.fp_rules);
}

void script_list_listing(yaml_writer& out, const void* list) {
    out.key("counts");
    out.begin_map();
    out.pair("scripts", int64_t{map_count(list)});
    out.end();
    out.key("scripts");
    out.begin_seq();
    for (const std::string& script : sorted_keys(list)) {
        out.begin_map();
        out.pair("script", script);
        // The value is the address of the base name of the script's files.
        const void* value = map_get_(base_of(list), script.c_str());
        // The suffix is added here because the stored name lacks it: a stored "abc" is shown as
        // "abc.srule".
        out.pair("rules_file", std::string(static_cast<const char*>(tavo::load_ptr(value))) + ".srule");
        out.end();
    }
    out.end();
}

// One enumerated function, held as copies so that the listing can be written after the enumeration
// has ended. An empty letter means that the descriptor gave none.
struct pd_function_listing {
    std::string name;
    std::string letter;
    int write_log;
    int args_required;
};

// A pattern database is read by the runtime's own reader: mapped as the
// attach maps it, its functions from its enumeration.
int show_pattern_database(const char* path) {
    // realpath returns null for a path that cannot be resolved, which leaves mapped false and ends
    // in the refusal below.
    char* real = realpath(path, nullptr);
    bool mapped = false;
    if (real != nullptr) {
        // The paths must be set before the init. The buffer belongs to this function and is freed
        // only after the init has returned.
        tavo_pd_set_v2_database_paths(real, real);
        mapped = tavo_pd_database_init() == 1;
        std::free(real);
    }
    if (!mapped) {
        std::printf("fail\n");
        // Flushed so that "fail" comes out before the reason, which goes to the other stream.
        std::fflush(stdout);
        explain_refused_file(path, pd_last_refusal != nullptr
                                       ? pd_last_refusal
                                       : "not a pattern database of this tool, damaged, for another platform, or "
                                         "writable by other users");
        return 1;
    }
    // The callback captures nothing and reaches the vector through this static pointer, which
    // needs no capture. Because the pointer is shared by all calls, two of them must not run at
    // once.
    static std::vector<pd_function_listing>* found;
    std::vector<pd_function_listing> functions;
    found = &functions;
    tavo_pd_database_func_foreach([](const char* name, const char*, int, int write_log, const void* descriptor) {
        // Zeroed first, so a letter that is not filled in reads as NUL and becomes the empty
        // string.
        char info[3] = {};
        tavo_pd_database_make_info(descriptor, info);
        found->push_back({name != nullptr ? name : "", info[0] != '\0' ? std::string(1, info[0]) : std::string(),
                          write_log, tavo_pd_database_is_args_requirde(descriptor)});
    });
    // Cleared so that the static pointer does not outlive the local vector it points to.
    found = nullptr;
    struct stat st;
    // A failed stat gives size 0 in the listing and does not stop it.
    const int64_t size = stat(path, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;

    yaml_writer out(stdout);
    out.begin_map();
    out.pair("file", path);
    out.pair("form", "pattern database");
    out.pair("size", size);
    out.pair("signature", tavo_get_current_db_sig());
    out.key("counts");
    out.begin_map();
    out.pair("functions", static_cast<int64_t>(functions.size()));
    out.end();
    // Enumeration order: the file-open descriptor, then the list in order.
    out.key("functions");
    out.begin_seq();
    for (const pd_function_listing& f : functions) {
        out.begin_map();
        out.pair("name", f.name);
        out.pair("letter", f.letter.empty() ? "none" : f.letter);
        out.pair("write_log", f.write_log ? "yes" : "no");
        out.pair("arguments", f.args_required ? "required" : "not read");
        out.end();
    }
    out.end();
    // The result is kept aside so that the database is closed whether or not the output succeeded.
    const bool written = out.finish();
    tavo_pd_database_deinit();
    if (!written) {
        std::fprintf(stderr, "%s: the listing could not be written\n", path);
        return 1;
    }
    return 0;
}

}  // namespace

int show_storage_file(const char* path) {
    const std::string name(path);
    // Tested before anything else because a pattern database goes through neither of the loaders
    // below.
    if (ends_with(name, ".rules.v2")) return show_pattern_database(path);
    // The name decides what pointer 0 leads to and the header decides how the file is loaded,
    // independently of each other. A dump named "x.sruledump" is script rules with dump set.
    const contents kind = contents_by_name(name);
    const bool dump = looks_like_dump(path);

    void* storage = nullptr;
    // Releasing must match loading: the dump mapper fills this in itself, and a storage from the
    // rules-file reader is given back with free.
    brp_release_fn release = nullptr;
    if (dump) {
        storage = brp_restore_mmap_dump(path, &release);
        // The checksum is tested before anything inside the area is followed. A dump that did not
        // load skips this and gets the common refusal below.
        if (storage != nullptr && !brp_mmap_dump_checksum_ok(storage)) {
            release(storage);
            std::printf("fail\n");
            std::fflush(stdout);
            std::fprintf(stderr, MSG_CHECKSUM_TEST_0231, path);
            return 1;
        }
    } else {
        storage = brp_restore_dump(path, TAVO_RULES_FILE_KEY);
        release = std::free;
    }
    if (storage == nullptr) {
        std::printf("fail\n");
        std::fflush(stdout);
        explain_refused_file(path, dump ? REFUSED_DUMP : DAMAGED_RULES_FILE);
        return 1;
    }
    void* root = brp_checked_root(storage, root_size(kind));
    if (root == nullptr) {
        // From here on each way out must release the storage first.
        release(storage);
        std::printf("fail\n");
        std::fflush(stdout);
        std::fprintf(stderr, "%s: pointer 0 is not a whole %s root record\n", path, contents_name(kind));
        return 1;
    }
    // Every address the listing follows is proved before it prints a line.
    switch (kind) {
        case contents::rules_storage: {
            const auto* g = static_cast<const global_data*>(root);
            // No result is tested, since damage ends the process with 255. Reaching the next line
            // means that the check has passed.
            check_storage_bounds(storage, g);
            check_rule_list_bounds(storage, g->rules);
            break;
        }
        case contents::script_rules: check_rule_list_bounds(storage, static_cast<const rule*>(root)); break;
        case contents::script_list: check_script_list_bounds(storage, root); break;
    }

    yaml_writer out(stdout);
    out.begin_map();
    out.pair("file", name);
    out.pair("form", dump ? "mapped dump" : "rules file");
    out.pair("contents", contents_name(kind));
    // This is the size of the loaded region, not taken from stat as it is for a pattern database.
    out.pair("size", static_cast<int64_t>(brp_get_region_size(storage)));
    switch (kind) {
        case contents::rules_storage: rules_storage_listing(out, *static_cast<const global_data*>(root)); break;
        case contents::script_rules: {
            // The root is itself the first rule, so a script rules file lists at least one.
            const auto* head = static_cast<const rule*>(root);
            out.key("counts");
            out.begin_map();
            out.pair("rules", static_cast<int64_t>(chain_length(head)));
            out.end();
            rules_listing(out, head);
            break;
        }
        case contents::script_list: script_list_listing(out, root); break;
    }
    // Output that cannot be written gives 1 even though the file itself is good; the storage is
    // released either way.
    const bool written = out.finish();
    release(storage);
    if (!written) {
        std::fprintf(stderr, "%s: the listing could not be written\n", path);
        return 1;
    }
    return 0;
}
