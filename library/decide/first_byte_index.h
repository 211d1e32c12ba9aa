// The process-local index of the attached rules storage, built once at
// attach beside the expressions the attach prepares.
//
// The rules of the enabled groups are tried in storage order on every hooked
// call, and most of them are anchored detections that need a certain first
// byte of the call text. The index lists the group members in walk order
// and files each under every first byte its detection may start with (what
// PCRE's analysis of the compiled expression says, expression_facts.h), so a
// call walks only the members filed under its text's first byte, without
// reading the other records or running their expressions, and skips those
// whose required byte the text lacks. It also holds what lets a call skip a
// rule without reading its record: the functions each rule lists, its
// script condition's answer per script, and what its parameter conditions
// need of a parameter. Each such test is one the rule match itself makes on
// the road the rule takes, so a skipped rule is one that could not fire.
// Rules keep their order and a rule that cannot be analysed is always tried.
//
// It also records which stored expressions may run with PCRE's start
// optimisations: those whose text holds no backtracking-control verb
// "(*...)" and no callout "(?C", where the optimisations cannot change a
// result. Every other expression, and any expression of a storage the index
// was not built for, runs with PCRE_NO_START_OPTIMIZE. Of those, the
// parameter conditions and the detections get PCRE's machine code (one per
// distinct compiled block), which runs them in place of the interpreter
// where it can finish (stored_pcre.h).
//
// The index belongs to one root record: it is used only while that root is
// the attached one, and cleared when the storage is released. The attach
// (a fresh one or a reload's, which prepares the new storage before the old
// one goes) only names the storage to index; the first request start, or
// the first call judged before any, builds the index
// (reading the expressions' texts, which the attach itself never touches,
// so the attach stays proportional to the pages it must read). Building it
// allocates, once per attached storage; using it allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "expression_facts.h"
#include "global_data.h"
#include "prechecks.h"
#include "rules_group.h"
#include "stored_expressions.h"

namespace tavo {

// One group member, as the walk reads it.
struct indexed_rule {
    const rule* record;
    int32_t level;               // the rule's level
    uint32_t group;              // its group's place in rule_index::groups
    int16_t required_byte;       // a byte the call text must hold, or NO_REQUIRED_BYTE
    bool required_caseless;      // either case of required_byte will do
    bool before_execution_negative;  // tried at request start, never per call
    bool function_restricted;    // fires only for the functions it lists (the
                                 // function test is on every road the rule takes)
    bool script_conditioned;     // fires only where its script condition holds
    bool evaluated_only;         // fires only for calls made by evaluated code
    uint32_t conditions;         // its parameter conditions' filters in
                                 // rule_index::condition_filters, or NO_FILTERS
};

inline constexpr uint32_t NO_FILTERS = UINT32_MAX;

// One rules group and its members' run in the rule table.
struct indexed_group {
    const rules_group* group;
    uint32_t first;  // first member in rules
    uint32_t end;    // one past the last
};

// PCRE's machine code for a stored expression (a pcre_extra from
// pcre_study with PCRE_STUDY_JIT_COMPILE), freed with the index.
struct jit_code_free {
    void operator()(void* extra) const;
};
using jit_code = std::unique_ptr<void, jit_code_free>;
// A pattern PCRE compiled in this process (pcre_free).
struct pattern_free {
    void operator()(void* pattern) const;
};
using own_pattern = std::unique_ptr<void, pattern_free>;

// A stored expression free of verbs and callouts, its search facts, and,
// for a parameter condition PCRE could compile to machine code, that code
// (a search then runs it; null: the interpreter runs). For a detection,
// the same program compiled anchored (the machine code cannot take the
// anchoring of a run) and its machine code: an anchored run then runs them.
struct optimisable_block {
    const unsigned char* compiled;
    search_facts facts;
    const void* jit = nullptr;
    const void* anchored_pattern = nullptr;
    const void* anchored_jit = nullptr;
};

// Slot 0 of rule_index::by_start is the empty text's; slot 1 + b a text
// that starts with byte b.
inline constexpr int START_SLOTS = 257;

struct rule_index {
    const global_data* root = nullptr;         // the root record it was built for, or null
    const rules_group* first_group = nullptr;  // root->rules_groups when built
    std::vector<indexed_group> groups;
    std::vector<indexed_rule> rules;
    // Per slot, the places in rules (ascending) of the members whose
    // detection may match a text of that slot and that are not in any_start.
    std::vector<uint32_t> by_start[START_SLOTS];
    // The places of the members tried whatever the text (their detection may
    // start with most bytes, or cannot be analysed).
    std::vector<uint32_t> any_start;
    // The compiled blocks that may run with start optimisations, sorted,
    // each with what a search of it needs of a text.
    std::vector<optimisable_block> start_optimisable;
    std::vector<jit_code> jit_codes;  // what start_optimisable's jit fields point at
    std::vector<own_pattern> anchored_patterns;  // and its anchored_pattern fields
    std::vector<param_condition_filters> condition_filters;

    // The functions the members list, numbered; per number, a bit per place
    // in rules: set when the member lists the function.
    struct name_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::unordered_map<std::string, uint32_t, name_hash, std::equal_to<>> function_numbers;
    std::vector<std::vector<uint64_t>> listed_by_function;

    // The walk's lists, made from the above when the index is built: per
    // function number, the places (ascending) of the members that list the
    // function or are not restricted to functions; those not restricted
    // alone, for a function no member lists; and per start slot a row of
    // slot_words words, a bit per place, set when the member is filed under
    // the slot or under any start.
    std::vector<std::vector<uint32_t>> places_by_function;
    std::vector<uint32_t> unrestricted_places;
    std::vector<uint64_t> slot_members;
    std::size_t slot_words = 0;

    // The last answers of that lookup, by where the host keeps the name (a
    // host names a function by the same text on every call): a hit is the
    // same address holding the same name, compared with its end.
    struct function_answer {
        const char* address = nullptr;
        const std::vector<uint32_t>* places = nullptr;  // the walk's list for it
        std::size_t length = 0;
        char name[48] = {};
    };
    static constexpr std::size_t FUNCTION_ANSWERS = 8;
    mutable function_answer function_answers[FUNCTION_ANSWERS];

    // The script conditions' answers for one script, filled as the walk asks
    // (-1: not asked yet); reset when the current script changes. The walk's
    // only writes; sized when the index is built.
    mutable std::vector<int8_t> script_condition_holds;
    mutable std::string script_answered;  // the script they answer for
};

// Switches of the decision path, on by default. Tests and benchmarks turn
// them off to run the same calls the old way and compare.
struct decision_path_switches {
    bool use_rule_index = true;
    bool start_optimisations = true;
    bool use_param_memo = true;  // param_memo.h
    bool use_jit = true;         // parameter conditions searched by PCRE's machine code
};
extern decision_path_switches tavo_decision_path;

// Collects what the index needs while the attach walks a storage's
// expressions: each compiled block and the text it was compiled from.
class rule_index_builder {
public:
    explicit rule_index_builder(const area_span& area);
    // text is the NUL-terminated text the block was compiled from; an
    // expression whose text does not lie in the area is not recorded.
    void note_expression(const compiled_expr& expr, const char* text);
    // Indexes the groups of root and replaces the process's index. Never
    // fails the attach: a storage it cannot index is walked the old way.
    void finish(const global_data* root);

private:
    area_span area_;
    struct noted {
        const unsigned char* compiled;
        const char* text;
    };
    std::vector<noted> optimisable_;
    bool failed_ = false;
};

// Names the storage the attach just prepared as the one to index.
void index_at_first_request(const area_span& area, global_data* root);

// Builds the index of the named storage if it is the attached one and has
// none yet (a request starts).
void build_pending_rule_index();

// The index of the attached root, or null (none built, another root, or the
// index switched off).
const rule_index* current_rule_index();

// Forgets the index built, keeping a pending one.
void clear_rule_index();

// Forgets the index and, when it names released, the pending storage (the
// storage of root released is being released; a storage prepared for a
// reload and not yet attached keeps its pending index).
void release_rule_index(const global_data* released);

// When compiled, a block of the attached storage, may run with start
// optimisations, what a search of it needs of a text; else null.
const search_facts* start_optimisable(const unsigned char* compiled);
// The same block's entry, with its machine code; null as above.
const optimisable_block* optimisable_block_of(const unsigned char* compiled);

// False when the text holds "(*" (a verb or a leading option) or "(?C" (a
// callout) anywhere, so the optimisations could change what it reports.
bool expression_allows_start_optimisation(const char* text, std::size_t len);

// The slot of rule_index::by_start a call text of length bytes falls in.
inline int start_slot(const char* call_text, std::size_t length) {
    return length == 0 ? 0 : 1 + static_cast<unsigned char>(call_text[0]);
}

}  // namespace tavo
