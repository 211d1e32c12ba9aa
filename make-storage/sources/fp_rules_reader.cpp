/*
 * Reads the fp_rule entries of a YAML rules source and turns them into chains of compiled
 * exceptions, one chain per file name, plus a heap list of nodes for lookups by id. A fill run
 * counts the entries, sizes the set and inserts the file names, then scans again to compile each
 * detection into storage under its file. A checking run skips the sizing, finds the same
 * detections in a restored set and tries the samples on the stored expressions. The passes
 * classify tokens through one small state machine, so they agree on what is an entry, a key and a
 * value. The nodes outlive the passes in a process-wide list, and the id index has to be dropped
 * together with it.
 */
#include "fp_rules_reader.h"

#include <pcre.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_map>
#include <string>

#include "fail.h"
#include "messages.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rule_compile.h"
#include "rule_records.h"
#include "rules_reader.h"
#include "source_warnings.h"
#include "yaml_tokens.h"

// Head and tail are both null or both set. Nodes and their strings come from the C heap, not from
// storage, and stay until free_fp_node_list.
fp_node* fp_node_list_head = nullptr;
fp_node* fp_node_list_tail = nullptr;

namespace {

// The keys of an "fp_rule" entry.
enum class fp_key { none, filename, detection, check_right, check_wrong, fp_id };

// In the order of fp_key without its none, because warn_unknown_key indexes it with the key's
// value less one: check_right is 3 and stands at index 2.
const char* const fp_key_names[] = {"filename", "detection", "check_right", "check_wrong", "fp_id"};

fp_key fp_key_of(const char* s) {
    if (std::strcmp(s, "filename") == 0) return fp_key::filename;
    if (std::strcmp(s, "detection") == 0) return fp_key::detection;
    if (std::strcmp(s, "check_right") == 0) return fp_key::check_right;
    if (std::strcmp(s, "check_wrong") == 0) return fp_key::check_wrong;
    if (std::strcmp(s, "fp_id") == 0) return fp_key::fp_id;
    return fp_key::none;
}

// What the three passes share: whether the next scalar is a key, and whether
// the walk is inside an "fp_rule" entry (the entry's block end leaves it).
struct entry_walk {
    // Holds until the next key or value token, so several scalars after one value token all count
    // as values.
    bool is_key = false;
    bool in_entry = false;

    enum class event { other, entry_start, key, value };

    // Classifies a token; for key and value the scalar is the token's text.
    event step(const yaml_token_t& t) {
        switch (t.type) {
            // A nested block's end leaves the entry as well; keys after it are passed over until
            // the next fp_rule key.
            case YAML_BLOCK_END_TOKEN:
                in_entry = false;
                return event::other;
            case YAML_KEY_TOKEN:
                is_key = true;
                return event::other;
            case YAML_VALUE_TOKEN:
                is_key = false;
                return event::other;
            case YAML_SCALAR_TOKEN:
                if (!in_entry) {
                    if (is_key && std::strcmp(yaml_scalar(t), "fp_rule") == 0) {
                        in_entry = true;
                        return event::entry_start;
                    }
                    return event::other;
                }
                return is_key ? event::key : event::value;
            default:
                return event::other;
        }
    }
};

rev_ordered_set* files_of(fp_set* set) { return reinterpret_cast<rev_ordered_set*>(set->files); }

// The slot the set gives a name is also its index in lists, so callers pass it straight to
// fp_list_get and fp_list_set. An absent name and a slot without a chain both give -1.
int32_t find_file_slot(fp_set* set, const char* name) {
    int32_t slot = tavo_rev_ordered_find(files_of(set), name, static_cast<uint32_t>(std::strlen(name)));
    // A slot beyond the chain array (a damaged restored set) has no chain.
    if (slot < 0 || slot >= set->list_count || set->lists == nullptr) return -1;
    return slot;
}

// Compiles an exception's expression into storage (PCRE on zeroed memory,
// the study block reduced to its flags word, so every pass stores the same
// bytes) and sets detection_status to 1 or -1.
void compile_into_storage(rule* entry, const char* text, void* storage) {
    const stored_pcre c = compile_pcre_into_storage(storage, text);
    entry->detection_expr = c.expr;
    entry->detection_status = c.status;
}

// Runs a stored exception on a sample the way the runtime does: anchored,
// without start optimisations, the stored study block as extra data.
bool stored_exception_matches(rule* entry, const char* sample) {
    // A full block on the stack, because the stored study data may be only its leading bytes:
    // zeroing leaves the fields not copied unset, and the min below keeps a larger stored size
    // from running past the block.
    pcre_extra extra;
    std::memset(&extra, 0, sizeof extra);
    pcre_extra* extra_arg = nullptr;
    const compiled_expr stored = entry->detection_expr;
    if (stored.study != nullptr && stored.study_size != 0) {
        std::memcpy(&extra, stored.study, std::min<uint64_t>(stored.study_size, sizeof extra));
        extra_arg = &extra;
    }
    auto* re = reinterpret_cast<pcre*>(stored.compiled);
    // PCRE checks the magic number of the compiled block here and swaps the block in place if it
    // has the other byte order. Anything but 0 means it cannot be run, which counts as no match.
    if (re == nullptr || pcre_pattern_to_host_byte_order(re, extra_arg, nullptr) != 0) return false;
    // PCRE keeps offsets in two thirds of the vector, so 30 ints hold the whole match and nine
    // groups.
    int ovector[30];
    int rc = pcre_exec(re, extra_arg, sample, static_cast<int>(std::strlen(sample)), 0,
                       PCRE_ANCHORED | PCRE_NO_START_OPTIMIZE, ovector, 30);
    return rc > 0;
}

// Replaces *field by a heap copy of value.
void replace_copy(char** field, const char* value) {
    // The copy is made before the old string is freed, so value may point into *field itself.
    char* copy = strdup(value);
    if (copy == nullptr) fail(MSG_YAML_GENERATOR_NOT_0095);
    std::free(*field);
    *field = copy;
}

// State of the fill and check passes.
struct fp_fill {
    const char* path;
    fp_set* set;
    void* storage;
    // Fixed for the whole pass: false adds detections to the set and writes storage, true only
    // looks them up and tries the samples.
    bool checking;
    entry_walk walk;
    yaml_mark_t mark{};                      // where the scalar being read starts
    std::map<int32_t, std::size_t> id_lines{};  // fp_id -> line it was first given on (from 1)
    fp_key key = fp_key::none;
    char* file = nullptr;        // current file name (heap copy), or null once forgotten
    rule* exception = nullptr;   // current exception of the entry
    fp_node* node = nullptr;     // the entry's node

    void forget_file() {
        std::free(file);
        file = nullptr;
    }

    void start_entry() {
        // Linked into the list before any of its fields are read. Until their keys come, calloc
        // leaves the strings null, as replace_copy needs for its free, and the id 0.
        auto* n = static_cast<fp_node*>(std::calloc(1, sizeof(fp_node)));
        if (n == nullptr) fail(MSG_YAML_GENERATOR_NOT_0094);
        if (fp_node_list_tail) fp_node_list_tail->next = n;
        else fp_node_list_head = n;
        fp_node_list_tail = n;
        node = n;
        // Each entry stands on its own: nothing selected or named in the
        // previous entry carries over.
        key = fp_key::none;
        forget_file();
        exception = nullptr;
    }

    // A new name drops the exception, so samples after it need a detection of their own. The node
    // keeps the last name the entry gives.
    void on_filename(const char* v) {
        exception = nullptr;
        replace_copy(&file, v);
        if (node == nullptr) fail(MSG_YAML_GENERATOR_NOT_0096);
        replace_copy(&node->filename, v);
    }

    // Without a current file, because none was named yet or check_wrong dropped it, the text goes
    // to the node alone and no exception is added or looked up.
    void on_detection(const char* v) {
        if (file != nullptr) {
            if (checking) check_detection(v);
            else add_exception(v);
        }
        if (node == nullptr) fail(MSG_YAML_GENERATOR_NOT_0103);
        replace_copy(&node->detection, v);
    }

    // Relies on make_fp_list_prepare_keys having inserted the file names of the same source; a
    // name without a slot ends the process. An expression that does not compile still gets its
    // record, with status -1, so the check pass can find it by its text.
    void add_exception(const char* v) {
        int32_t slot = find_file_slot(set, file);
        if (slot < 0) fail(MSG_YAML_GENERATOR_CANT_0100, file);
        auto* entry = static_cast<rule*>(brp_calloc(storage, 1, static_cast<int32_t>(RULE_SIZE)));
        if (entry == nullptr) fail(MSG_YAML_GENERATOR_NOT_0101);
        entry->detection = brp_strdup(storage, v);
        if (entry->detection == nullptr)
            fail(MSG_YAML_PASER_NOT_0102, v);
        compile_into_storage(entry, v, storage);
        if (entry->detection_status < 0 && source_warnings_on()) {
            const std::string why = pcre_refusal(v);  // empty: it compiled, a copy failed
            if (!why.empty())
                source_warning_at(path, mark, "detection expression \"%s\" does not compile: %s: it never matches",
                                  v, why.c_str());
        }
        // Pushed at the front, so detections A then B of one file leave the chain B, A. The old
        // head has to be fetched before fp_list_set, or entry would end up pointing to itself.
        entry->next = fp_list_get(set, slot);
        fp_list_set(set, slot, entry);
        exception = entry;
    }

    // Compares by exact text, so an expression edited since the set was made ends the process. The
    // exception it selects is the restored record, which makes the samples run on the stored bytes
    // and not on a fresh compilation.
    void check_detection(const char* v) {
        int32_t slot = find_file_slot(set, file);
        if (slot < 0) fail(MSG_YAML_GENERATOR_CHECK_0097, file);
        rule* e = fp_list_get(set, slot);
        if (e == nullptr)
            fail(MSG_YAML_GENERATOR_CHECK_0098, file);
        for (; e != nullptr; e = e->next)
            if (e->detection != nullptr && std::strcmp(e->detection, v) == 0) break;
        if (e == nullptr)
            fail(MSG_YAML_GENERATOR_CHECK_0099, file, v);
        exception = e;
    }

    // check tells a failed sample and goes on; the build stops at the first.
    bool sample_told(const char* fmt, const char* a, const char* b) __attribute__((format(printf, 2, 0))) {
        // False sends the caller on to its fail call, which ends the process; true means the error
        // was told and the caller returns to read the next token.
        if (!source_sample_errors_on()) return false;
        source_error_at(path, mark, fmt, a, b);
        return true;
    }

    // Tests three things in order: a detection came first, it compiled, and it matches the sample.
    // Each is tested once with sample_told and once more for fail, so with sample errors off the
    // first broken one ends the process. The match has to begin at the first character: detection
    // b fails on the sample ab.
    void check_right(const char* v) {
        if (exception == nullptr && sample_told("check_right \"%s\" stands before the detection of the entry for %s: "
                                                "mkbin stops here with [0104]",
                                                v, file))
            return;
        if (exception == nullptr)
            fail(MSG_YAML_GENERATOR_CHECK_0104, file, v);
        const char* text = exception->detection ? exception->detection : "";
        if (exception->detection_status < 0 &&
            sample_told("check_right \"%s\" cannot be tried: detection \"%s\" does not compile (mkbin stops here "
                        "with [0106])",
                        v, text))
            return;
        if (exception->detection_status < 0)
            fail(MSG_YAML_GENERATOR_CHECK_0106, text, v);
        if (!stored_exception_matches(exception, v) &&
            sample_told("check_right \"%s\" does not match detection \"%s\" from its first character: mkbin "
                        "stops here with [0105]",
                        v, text))
            return;
        if (!stored_exception_matches(exception, v))
            fail(MSG_YAML_GENERATOR_CHECK_0105, text, v);
    }

    // Goes through the tests of check_right with the last one reversed. As matching is anchored,
    // detection b passes on the sample ab although b occurs in it.
    void check_wrong(const char* v) {
        if (exception == nullptr && sample_told("check_wrong \"%s\" stands before the detection of the entry for %s: "
                                                "mkbin stops here with [0107]",
                                                v, file))
            return;
        if (exception == nullptr)
            fail(MSG_YAML_GENERATOR_CHECK_0107, file, v);
        const char* text = exception->detection ? exception->detection : "";
        // An expression that did not compile matches nothing and would pass here, so it has to be
        // refused before the sample is tried.
        if (exception->detection_status < 0 &&
            sample_told("check_wrong \"%s\" cannot be tried: detection \"%s\" does not compile (mkbin stops here "
                        "with [0109])",
                        v, text))
            return;
        if (exception->detection_status < 0)
            fail(MSG_YAML_GENERATOR_CHECK_0109, text, v);
        if (stored_exception_matches(exception, v) &&
            sample_told("check_wrong \"%s\" matches detection \"%s\": mkbin stops here with [0108]", v, text))
            return;
        if (stored_exception_matches(exception, v))
            fail(MSG_YAML_GENERATOR_CHECK_0108, text, v);
    }

    // The key stays selected after its value, so the scalars of a plain list under one key all
    // reach the same case. Values before the entry's first known key are dropped.
    void on_value(const char* v) {
        switch (key) {
            case fp_key::filename:
                on_filename(v);
                break;
            case fp_key::detection:
                on_detection(v);
                break;
            case fp_key::check_right:
                if (checking && file != nullptr) check_right(v);
                break;
            case fp_key::check_wrong:
                if (checking && file != nullptr) check_wrong(v);
                // Done in both passes, so that fill and check leave off at the same point: after
                // one check_wrong value, later detections and samples of the entry are skipped
                // until another filename.
                forget_file();
                break;
            case fp_key::fp_id:
                if (node == nullptr) fail(MSG_YAML_GENERATOR_NOT_0110);
                node->fp_id = rule_int_reading(v);
                // Told in the fill pass alone, as a check pass over the same source would repeat
                // it.
                if (!checking) warn_fp_id(v, node->fp_id);
                break;
            case fp_key::none:
                break;
        }
    }

    void warn_fp_id(const char* v, int32_t id) {
        if (!is_whole_integer(v))
            source_warning_at(path, mark, "fp_id \"%s\" is not a number: it is read as %d", v, id);
        const auto [it, first] = id_lines.emplace(id, mark.line + 1);
        if (!first)
            source_warning_at(path, mark,
                              "duplicate fp_id %d (first given at line %zu): check_fp_list finds only the first", id,
                              it->second);
    }

    void warn_unknown_key(const char* k) {
        const std::string near = did_you_mean(k, fp_key_names);
        // key is still the last known key of this entry, the one the value will go to: after
        // detection, the value of a misspelt key is taken as another detection.
        if (key == fp_key::none)
            source_warning_at(path, mark, "unknown fp_rule key \"%s\"%s: its value is ignored", k, near.c_str());
        else
            source_warning_at(path, mark, "unknown fp_rule key \"%s\"%s: its value is read as the %s", k,
                              near.c_str(), fp_key_names[static_cast<int>(key) - 1]);
    }

    void on_token(const yaml_token_t& t) {
        // Kept for the warnings and errors raised further down, which are handed only the text.
        // Set for scalars alone, so it points at the value and not at the colon before it.
        if (t.type == YAML_SCALAR_TOKEN) mark = t.start_mark;
        switch (walk.step(t)) {
            case entry_walk::event::entry_start:
                start_entry();
                break;
            case entry_walk::event::key: {
                // An unknown key keeps the previous key selected.
                fp_key k = fp_key_of(yaml_scalar(t));
                if (k == fp_key::none && !checking) warn_unknown_key(yaml_scalar(t));
                if (k != fp_key::none) key = k;
                break;
            }
            case entry_walk::event::value:
                on_value(yaml_scalar(t));
                break;
            case entry_walk::event::other:
                break;
        }
    }
};

}  // namespace

// An entry counts even when it repeats a file or names none, so the result is a capacity and not
// the number of chains: three entries for two files give 3.
int make_fp_list_count(const char* path) {
    int count = 0;
    entry_walk walk;
    yaml_scan_file(path, {MSG_FAILED_INITIALIZE_PARSER_0086, MSG_FAILED_OPEN_FILE_0087},
                   [&](const yaml_token_t& t) {
                       if (walk.step(t) == entry_walk::event::entry_start) ++count;
                   });
    return count;
}

void make_fp_list_prepare_keys(const char* path, fp_set* fp_rules, void* storage) {
    int count = make_fp_list_count(path);
    // The same count sizes the name set and the array of 8-byte chain heads, so that a slot of the
    // set has a head; a zero head is an empty chain.
    fp_rules->list_count = count;
    tavo_initialize_rev_ordered_set(files_of(fp_rules), count, storage);
    // Allocated even for an empty section, as every rule's own array is.
    fp_rules->lists = static_cast<unsigned char*>(brp_calloc(storage, count, 8));
    if (fp_rules->lists == nullptr) fail(MSG_FAILED_CREATE_FP_0091);

    // The file state mirrors the fill pass: "filename" selects it, another
    // known key leaves it, an unknown key keeps it.
    entry_walk walk;
    bool file_state = false;
    yaml_scan_file(path, {MSG_FAILED_INITIALIZE_PARSER_0089, MSG_FAILED_OPEN_FILE_0090},
                   [&](const yaml_token_t& t) {
                       switch (walk.step(t)) {
                           case entry_walk::event::entry_start:
                               file_state = false;
                               break;
                           case entry_walk::event::key: {
                               fp_key k = fp_key_of(yaml_scalar(t));
                               if (k != fp_key::none) file_state = (k == fp_key::filename);
                               break;
                           }
                           case entry_walk::event::value:
                               if (file_state) {
                                   const char* v = yaml_scalar(t);
                                   tavo_rev_ordered_set_insert(files_of(fp_rules), v,
                                                               static_cast<uint32_t>(std::strlen(v)));
                               }
                               break;
                           case entry_walk::event::other:
                               break;
                       }
                   });
}

int make_fp_list(const char* path, fp_set* fp_rules, void* storage, int checking) {
    // A checking run must not prepare the set, as that would replace the restored names and chains
    // it is there to compare with.
    if (!checking) make_fp_list_prepare_keys(path, fp_rules, storage);
    fp_fill fill{path, fp_rules, storage, checking != 0, {}};
    yaml_scan_file(path, {MSG_FAILED_INITIALIZE_PARSER_0092, MSG_FAILED_OPEN_FILE_0093},
                   [&](const yaml_token_t& t) { fill.on_token(t); });
    // fp_fill has no destructor, and a last entry without check_wrong still holds its file name on
    // the heap.
    fill.forget_file();
    return 0;
}

namespace {

// The first node of each id, for the lookups of the rules reader. The list
// only grows during a build, so the index takes in the nodes appended since
// the last lookup; a list with another head is indexed afresh.
struct fp_node_index {
    const fp_node* head = nullptr;  // the list head the index was made for
    fp_node* last = nullptr;        // last node taken in (null: none yet)
    std::unordered_map<int32_t, fp_node*> first_of_id;
};
fp_node_index node_index;

}  // namespace

// To be called between passes, not during one: a node is indexed once, under the id it has at that
// moment, and an entry whose fp_id has not been read yet still has 0.
fp_node* find_fp_node(int32_t fp_id) {
    if (node_index.head != fp_node_list_head) node_index = fp_node_index{fp_node_list_head, nullptr, {}};
    // Resumes behind the last node taken in, so a lookup walks only the nodes added since the one
    // before.
    for (fp_node* n = node_index.last ? node_index.last->next : fp_node_list_head; n != nullptr; n = n->next) {
        // try_emplace keeps the node already there, so nodes that a check pass appends with the
        // same ids do not displace those of the fill.
        node_index.first_of_id.try_emplace(n->fp_id, n);
        node_index.last = n;
    }
    const auto found = node_index.first_of_id.find(fp_id);
    return found == node_index.first_of_id.end() ? nullptr : found->second;
}

// Pointers handed out by find_fp_node end here; the exceptions in storage are untouched.
void free_fp_node_list() {
    for (fp_node* n = fp_node_list_head; n != nullptr;) {
        fp_node* next = n->next;
        std::free(n->filename);
        std::free(n->detection);
        std::free(n);
        n = next;
    }
    fp_node_list_head = nullptr;
    fp_node_list_tail = nullptr;
    // Needed although find_fp_node compares heads: a new list could get its head at the freed
    // address, and last would then point to freed memory.
    node_index = fp_node_index{};
}
