/*
 * Runs the calls of a trace through the runtime and compares the verdicts with the trace's
 * expectations. replay_trace_file reads the trace, attaches the rules, then goes through the
 * requests in order: it resets the queue, sets the script, runs the request-start check and then
 * judges the calls one after another. State builds up in the runtime (the queue, the parameter
 * registry, the current script), so the order of calls can affect the verdicts. A result passes
 * through verdict_text for the printed line, print_event for the JSON line and check for the
 * counts, which decide the exit status.
 */
#include "replay.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command_line.h"
#include "fail.h"
#include "global_copy.h"
#include "map.h"
#include "mapped_dump.h"
#include "messages.h"
#include "pattern_db.h"
#include "recognizers.h"
#include "replay_event.h"
#include "replay_trace.h"
#include "command_line.h"
#include "rule_records.h"
#include "storage_attach.h"
#include "tavo_storage.h"

namespace {

// The pointers are borrowed, root is a copy. A null rules_file leaves the choice of rules to the
// runtime, under root.
struct replay_options {
    std::string root = ".";
    const char* rules_file = nullptr;
    bool stats = false;
    bool explain = false;
    bool json = false;
    const char* trace = nullptr;
};

// Ten slots of at most 1024 bytes (a longer value keeps 1023): what the
// registry cannot hold is reported, not hidden.
constexpr std::size_t REGISTRY_SLOTS = 10;
// fill_registry reports by these two sizes: a value of 1024 bytes draws no cut note, one of 1025
// is reported as cut to 1023.
constexpr std::size_t REGISTRY_SLOT_BYTES = 1024;
constexpr std::size_t REGISTRY_CUT_LENGTH = 1023;

const char* kind_name(uint32_t kind) {
    switch (kind) {
        case TAVO_KIND_COMMON: return "common";
        case TAVO_KIND_INTERNAL: return "internal";
        case TAVO_KIND_LOG: return "log";
        default: return "none";
    }
}

// A log entry is detected but has not fired, so it neither adds to the detections nor breaks an
// expectation of none.
bool rule_fired(const tavo_recognizer_result& r) {
    return r.detected != 0 && (r.kind == TAVO_KIND_COMMON || r.kind == TAVO_KIND_INTERNAL);
}

std::string verdict_text(const tavo_recognizer_result& r) {
    if (r.detected == 0) return "nothing";
    if (r.kind == TAVO_KIND_LOG) return "nothing (log entry)";
    char head[96];
    std::snprintf(head, sizeof head, "rule %d, %s, action hint %u", r.rule_id, kind_name(r.kind), r.action_hint);
    std::string text = head;
    if (r.description != nullptr) text += std::string(", \"") + r.description + "\"";
    return text;
}

std::string expectation_text(const trace_expectation& e) {
    std::string text = e.fires ? "rule " + std::to_string(e.rule_id) : "nothing";
    if (e.action_hint) text += ", action hint " + std::to_string(*e.action_hint);
    if (e.kind) text += std::string(", ") + kind_name(static_cast<uint32_t>(*e.kind));
    return text;
}

// Without a rule to fire, a given kind must still match: {kind: log} holds for a log entry and
// fails for a result of another kind. With a rule, the id must agree, and so must the hint and
// kind where the trace gives them.
bool holds(const trace_expectation& e, const tavo_recognizer_result& r) {
    if (!e.fires) return !rule_fired(r) && (!e.kind || static_cast<int64_t>(r.kind) == *e.kind);
    if (!rule_fired(r) || r.rule_id != static_cast<int32_t>(e.rule_id)) return false;
    if (e.action_hint && static_cast<int64_t>(r.action_hint) != *e.action_hint) return false;
    if (e.kind && static_cast<int64_t>(r.kind) != *e.kind) return false;
    return true;
}

// Trace numbers are 64-bit while the runtime takes int: 3000000000 becomes 2147483647 instead of
// wrapping to a negative number.
int clamp_int(int64_t v) { return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v); }

// The command table has checked the line: known options with their values,
// exactly one trace.
replay_options options_of(const command_line& line) {
    replay_options o;
    if (const char* root = line.value("--root")) o.root = root;
    o.rules_file = line.value("--rules-file");
    o.stats = line.has("--stats");
    o.explain = line.has("--explain");
    o.json = line.has("--json");
    o.trace = line.operands[0];
    return o;
}

// realpath allocates the result when given a null buffer, hence the free. A path that does not
// resolve gives an empty string, which callers must test for.
std::string absolute(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string s = real;
    std::free(real);
    return s;
}

// What the runtime did not use, and why, as its notices say.
void print_notices() { std::fputs(tavo_attach_notices(), stderr); }

// Attaches the rules the way a host does and says which file it got.
void attach(const replay_options& o, const replay_trace& t) {
    const std::string root = absolute(o.root);
    if (root.empty() || tavo_set_install_root(root.c_str()) != 0)
        fail(MSG_CANT_USE_INSTALL_0243, o.root.c_str());
    // Declared out here because options.rules_path points into this string while the copy is made;
    // it stays empty when no file was named.
    std::string rules_file;
    if (o.rules_file != nullptr) {
        rules_file = absolute(o.rules_file);
        if (rules_file.empty()) fail(MSG_CANT_ATTACH_NO_SUCH_0244, o.rules_file);
    }
    tavo_storage_options options{};
    options.rules_path = o.rules_file != nullptr ? rules_file.c_str() : nullptr;
    options.app_id = t.application ? t.application->c_str() : nullptr;
    // A replay is the operator's run on their own files, not a worker's: the
    // tool's user is trusted as their owner.
    if (geteuid() != 0) tavo_set_rules_owner(std::to_string(geteuid()).c_str());
    const int attached = tavo_make_global_copy(&options);
    // Printed before the result is examined, so the notices also appear when a failure below ends
    // the run.
    print_notices();
    switch (attached) {
        case TAVO_ATTACH_OK: break;
        case TAVO_ATTACH_NO_LOCK_FILE:
            fail(MSG_CANT_ATTACH_LOCK_FILE_0244, rules_file.c_str(),
                 tavo_get_install_root(), TAVO_LOCK_PATH);
        case TAVO_ATTACH_LOCK_REFUSED:
            fail(MSG_CANT_ATTACH_LOCK_NOT_0244, rules_file.c_str(),
                 tavo_get_install_root(), TAVO_LOCK_PATH);
        case TAVO_ATTACH_NO_ROOT:
            fail(MSG_CANT_ATTACH_RULES_STORAGE_0244, tavo_get_install_root());
        default:
            if (o.rules_file != nullptr)
                fail(MSG_CANT_ATTACH_NOT_USABLE_0244, rules_file.c_str());
            fail(MSG_NOTHING_ATTACH_LOOKED_0245, tavo_get_install_root(),
                 TAVO_PD_SIGS_PATH, TAVO_PD_PATH, TAVO_SIGS_DUMP_PATH, TAVO_SIGS_RULES_PATH, TAVO_DUMP_PATH,
                 TAVO_RULES_PATH);
    }
    // The database path names the rules file; a mapped dump of it, when
    // the runtime took that, is the same name with "dump" added.
    if (tavo_get_database_version() == TAVO_DB_VERSION_PATTERN)
        std::printf("attached: %s (pattern database)\n", tavo_get_current_db_path());
    else if (tavo_global_storage.release == mmapdumpfile_free)
        std::printf("attached: %sdump (mapped dump)\n", tavo_get_current_db_path());
    else
        std::printf("attached: %s (rules file)\n", tavo_get_current_db_path());
}

// A relative name is taken from the trace's directory: traces/a.yaml and site.whitelist give
// traces/site.whitelist. A trace path without a slash leaves the name as it is.
std::string whitelist_path(const replay_options& o, const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    const std::string trace = o.trace;
    const std::size_t slash = trace.rfind('/');
    return slash == std::string::npos ? name : trace.substr(0, slash + 1) + name;
}

// In pattern-database mode a host judges a call by the function's
// descriptor, which the database enumerates.
std::map<std::string, const void*> pattern_db_functions() {
    // The callback captures nothing, so it reaches the map through this static pointer, which two
    // enumerations at once would share. It is cleared below before the local map goes away. For a
    // name listed twice, emplace keeps the first descriptor.
    static std::map<std::string, const void*>* found;
    std::map<std::string, const void*> functions;
    found = &functions;
    tavo_pd_database_func_foreach([](const char* name, const char*, int, int, const void* descriptor) {
        if (name != nullptr) found->emplace(name, descriptor);
    });
    found = nullptr;
    return functions;
}

// With --json, the event line the extension would log for a detection.
void print_event(const replay_options& o, const tavo_recognizer_result& r, const std::string& what,
                 const std::vector<std::string>& args) {
    // Tests detected rather than rule_fired, so log entries get an event too.
    if (!o.json || r.detected == 0) return;
    const char* script = tavo_get_cur_php_fname();
    std::printf("%s\n", replay_event_json(r, what, script != nullptr ? script : "", args).c_str());
}

struct replay_counts {
    unsigned long calls = 0, detections = 0, failed = 0;
};

// The tail of a verdict line: the expectation, when the call carries one.
void check(replay_counts& counts, const char* trace, unsigned long line, const std::optional<trace_expectation>& e,
           const tavo_recognizer_result& r) {
    // Counted before the expectation is looked at, so a detection on a call without one is in the
    // total too.
    if (rule_fired(r)) ++counts.detections;
    if (!e) return;
    if (holds(*e, r)) return;
    ++counts.failed;
    std::printf("%s:%lu: expectation failed: expected %s\n", trace, line, expectation_text(*e).c_str());
}

// Fills the registry as a host does and reports what it had to drop.
void fill_registry(const char* trace, const trace_call& c) {
    // Drops the previous call's arguments first; otherwise they would be judged with this call.
    tavo_free_func_params_new();
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        const std::string& a = c.args[i];
        // One note covers the rest and the loop ends: with 12 arguments, i is 10 and the note says
        // 11 to 12 are dropped.
        if (i >= REGISTRY_SLOTS) {
            std::printf("%s:%lu: note: arguments %zu to %zu are dropped: the registry holds %zu\n", trace, c.line,
                        i + 1, c.args.size(), REGISTRY_SLOTS);
            break;
        }
        tavo_add_func_param_value_add_new(a.c_str(), a.size());
        // The two notes exclude each other: the size is tested first, then a strlen below the size
        // reveals an embedded NUL.
        if (a.size() > REGISTRY_SLOT_BYTES)
            std::printf("%s:%lu: note: argument %zu is cut to %zu of its %zu bytes\n", trace, c.line, i + 1,
                        REGISTRY_CUT_LENGTH, a.size());
        else if (std::strlen(a.c_str()) < a.size())
            std::printf("%s:%lu: note: argument %zu is cut at its NUL byte\n", trace, c.line, i + 1);
    }
}

const char* step_name(tavo::match_step step) {
    using tavo::match_step;
    // There is no default label, so a compiler that checks enum switches can point out a step
    // missing here; the question mark below covers values outside the enum.
    switch (step) {
        case match_step::unusable_detection: return "detection does not compile";
        case match_step::whitelist: return "whitelist";
        case match_step::detection: return "detection";
        case match_step::evaluated_code: return "evaluated_code";
        case match_step::check_block_excl: return "check_block_excl";
        case match_step::check_block: return "check_block";
        case match_step::mail_heuristic: return "mail heuristic";
        case match_step::script_ext: return "precheck script_ext";
        case match_step::params_ext: return "precheck check_ext";
        case match_step::params: return "precheck check_buf";
        case match_step::file_name: return "precheck file_op_name";
        case match_step::file_content: return "precheck file_op_content";
        case match_step::function_name: return "precheck funcname";
        case match_step::danger_files: return "precheck danger_files";
        case match_step::target: return "target";
        case match_step::false_positive: return "false-positive exception";
        case match_step::fired: return "fired";
    }
    return "?";
}

// What --explain hears from the decision code during one check.
struct tried_rule {
    int64_t id;
    // The test that stopped the rule, or fired when none did.
    tavo::match_step ended_at;
};

void note_rule(void* context, const rule* r, tavo::match_step step) {
    // context is the vector that replay_trace_file gives to the observer.
    static_cast<std::vector<tried_rule>*>(context)->push_back({r->id, step});
}

void print_tried(const std::vector<tried_rule>& tried) {
    if (tried.empty()) std::printf("  no rule tried\n");
    for (const tried_rule& t : tried)
        std::printf("  rule %lld: %s%s\n", static_cast<long long>(t.id),
                    t.ended_at == tavo::match_step::fired ? "" : "failed at ", step_name(t.ended_at));
}

void print_stats() {
    struct cost {
        uint32_t id;
        uint64_t total;
    };
    std::vector<cost> costs;
    int i = 0;
    while (const tavo_counter_slot* s = tavo_counter_saver_iterate(&i)) costs.push_back({s->id, s->total});
    // Stable, so rules with equal totals stay in the order the counters gave them.
    std::stable_sort(costs.begin(), costs.end(), [](const cost& a, const cost& b) { return a.total > b.total; });
    std::printf("rule time, slowest first:\n");
    for (const cost& c : costs) std::printf("  rule %u: %llu ns\n", c.id, static_cast<unsigned long long>(c.total));
}

}  // namespace

int replay_trace_file(const command_line& line) {
    const replay_options o = options_of(line);
    // Read before attaching: the attach needs the trace's application id, and a faulty trace ends
    // the run before the runtime is set up.
    const replay_trace t = read_replay_trace(o.trace);
    attach(o, t);

    // One map serves all requests and has to outlive the last check, because the runtime is handed
    // its address with the script; a trace without a whitelist passes null instead.
    tavo_map whitelist{};
    tavo_map* script_whitelist = nullptr;
    if (t.whitelist) {
        const std::string path = whitelist_path(o, *t.whitelist);
        tavo_read_whitelist_from_file(&whitelist, path.c_str());
        script_whitelist = &whitelist;
    }
    if (o.stats) {
        tavo_counter_saver_set_active(1, 1);
        tavo_counter_saver_reset();
    }

    std::vector<tried_rule> tried;
    // The runtime is given a pointer to this local observer, which in turn points to tried, so
    // both must live until the global is cleared after the loop.
    const tavo::match_observer observer{note_rule, &tried};
    if (o.explain) tavo::rule_match_observer = &observer;

    const bool pattern_db = tavo_get_database_version() == TAVO_DB_VERSION_PATTERN;
    // Filled after attach, since the functions come from the attached database; in the other modes
    // the map stays empty and tavo_is_function_hooked answers instead.
    const std::map<std::string, const void*> pd_functions =
        pattern_db ? pattern_db_functions() : std::map<std::string, const void*>{};

    replay_counts counts;
    for (const trace_request& req : t.requests) {
        // A request's own value wins over the trace's: with level 1 in the trace, a request saying
        // level: 3 is checked at 3 and one without at 1.
        const int level = clamp_int(req.level.value_or(t.level));
        const int group = clamp_int(req.group.value_or(t.group));
        const int log_mode = clamp_int(req.log_mode.value_or(t.log_mode));
        // A request starts with an empty queue and its script.
        tavo_queue_buffer_init(0);
        tavo_set_cur_php_fname(req.script.c_str(), script_whitelist, 1);
        tavo_recognizer_result result{};
        tavo_check_chain_rinit(&result, log_mode, level, group, req.script.c_str());
        // A start check is shown when the trace expects something of it or a rule fired; a mere
        // log entry without an expectation is passed over, event included.
        if (req.start || rule_fired(result)) {
            std::printf("%s:%lu: request start %s: %s\n", o.trace, req.line, req.script.c_str(),
                        verdict_text(result).c_str());
            print_event(o, result, "request start", {});
            check(counts, o.trace, req.line, req.start, result);
        }
        for (const trace_call& c : req.calls) {
            ++counts.calls;
            // The new script stays in force for the later calls of this request; the next request
            // sets its own.
            if (c.script) tavo_set_cur_php_fname(c.script->c_str(), script_whitelist, 1);
            // Filled by tavo_is_function_hooked or tavo_pd_database_make_info, depending on the
            // mode; info[0] is the letter that stands for the call in the queue.
            char info[3];
            const void* descriptor = nullptr;
            if (pattern_db) {
                const auto f = pd_functions.find(c.function);
                if (f != pd_functions.end()) descriptor = f->second;
            }
            // With a rules file or dump this test also fills info, so it has to run before info is
            // used below.
            if (pattern_db ? descriptor == nullptr : tavo_is_function_hooked(c.function.c_str(), info) == nullptr) {
                // A host never asks about a function it does not hook.
                std::printf("%s:%lu: %s: not hooked\n", o.trace, c.line, c.function.c_str());
                // Clears the previous verdict, so the expectation is tested against nothing:
                // expect: none holds, a rule id fails.
                result = tavo_recognizer_result{};
                check(counts, o.trace, c.line, c.expect, result);
                continue;
            }
            if (pattern_db) {
                // The database says whether the call's arguments are needed;
                // its function info carries no list mask.
                tavo_pd_database_make_info(descriptor, info);
                if (info[0] != '\0') tavo_queue_buffer_add(info[0]);
                // When the arguments are not needed the registry is still emptied, so that those
                // of an earlier call do not linger.
                if (tavo_pd_database_is_args_requirde(descriptor) != 0)
                    fill_registry(o.trace, c);
                else
                    tavo_free_func_params_new();
                tavo_reset_logger_rce();
                // Fetched after the letter was added, so text and length include this call.
                char* text = const_cast<char*>(tavo_queue_buffer_string());
                tavo_pd_database_check(&result, descriptor, text, tavo_queue_buffer_string_len(), log_mode, level,
                                       group);
                std::printf("%s:%lu: %s: %s\n", o.trace, c.line, c.function.c_str(), verdict_text(result).c_str());
                if (o.explain) std::printf("  (the pattern database is not explained rule by rule)\n");
                print_event(o, result, c.function, c.args);
                check(counts, o.trace, c.line, c.expect, result);
                continue;
            }
            // The letter goes in first: the uppercase mark below changes the last letter in the
            // queue, which must be this call's.
            tavo_queue_buffer_add(info[0]);
            fill_registry(o.trace, c);
            // The fast list checks mark the call's letter in the queue; an
            // rce pattern that only logs makes this call's verdict internal.
            tavo_reset_logger_rce();
            // tavo_param_check works on this copy; a difference from info[0] afterwards is how its
            // hit is noticed.
            char letter = info[0];
            tavo_param_check(&letter, "", static_cast<int>(tavo_get_params_flags(info)));
            if (letter != info[0]) tavo_queue_buffer_uppercase_last();

            // Drops what the request-start check or an earlier call noted, so --explain lists this
            // call's rules alone.
            tried.clear();
            // Taken after the marking, so the rules are matched against a queue that carries it.
            char* text = const_cast<char*>(tavo_queue_buffer_string());
            tavo_check_chain(0, &result, log_mode, c.function.c_str(), text, tavo_queue_buffer_string_len(), level,
                             group);
            std::printf("%s:%lu: %s: %s\n", o.trace, c.line, c.function.c_str(), verdict_text(result).c_str());
            if (o.explain) print_tried(tried);
            print_event(o, result, c.function, c.args);
            check(counts, o.trace, c.line, c.expect, result);
        }
    }

    // The observer is a local, so the runtime must not keep its address past this function.
    tavo::rule_match_observer = nullptr;
    if (o.stats) print_stats();
    std::printf("%lu calls, %lu detections, %lu expectations failed\n", counts.calls, counts.detections,
                counts.failed);
    if (t.whitelist) tavo_free_rules_whitelist(&whitelist);
    tavo_free_global_copy();
    return counts.failed == 0 ? 0 : 1;
}
