// The two forms of the same rule sources agree: random sources within what
// mkpd carries and random traces of hooked calls, both forms built with the
// real tool, every call judged by the storage engine (tavo_check_chain) and
// by the pattern database (tavo_pd_database_check) through the public
// header, the result records compared call by call. A disagreement prints
// the smallest source and trace that still show it.
//
// Excluded from the comparison, as the README says: the marking of the
// call's letter (each call gets its own fresh copy of the history, so a mark
// never reaches a later call), and the script-rules fallback (no per-script
// rules are made here).
//
// TAVO_DIFFERENTIAL_SEEDS=N runs N seeds instead of the fixed set
// (scripts/mkpd-differential.sh).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "tavo_storage.h"

namespace {

using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

using result_record = tavo_recognizer_result;

// Ties a hooked function to the letter that stands for it in the call history. The rule sources
// and both checks take their names and letters from this one table, so they can't drift apart.
struct function_letter {
    const char* name;
    char letter;
};
// mkbin wants system, include and fopen hooked.
const function_letter FUNCTIONS[] = {{"eval", 'E'}, {"system", 'S'}, {"fopen", 'F'}, {"mail", 'M'}, {"include", 'I'}};
// Worked out from the array, here 5, so that random indexes stay in range when an entry is added.
constexpr unsigned FUNCTION_COUNT = sizeof FUNCTIONS / sizeof FUNCTIONS[0];
const char* const SCRIPTS[] = {"/w/a/x.php", "/w/b/y.php", "/w/c.php", "/w/up/upload7.php"};
const char* const PARAMS[] = {"rm -rf /", "ls", "/etc/passwd", "w", "r", "x.phtml", "wget http://e", ""};

// One hooked call of a trace. function and script are indexes into FUNCTIONS and SCRIPTS, and text
// already holds the history up to and including this call, so a call can be dropped without
// touching the others.
struct call {
    int function;
    std::string text;
    std::vector<std::string> params;
    int script, level, group_id;
};

// Rules stay separate entries until sources() joins them, which lets smallest() erase one and
// write the file again.
struct scenario {
    std::string header;              // everything before the rules
    std::vector<std::string> rules;  // one "- rule:" entry each
    std::vector<call> trace;

    std::string sources() const {
        std::string s = header + "rules:\n";
        for (const std::string& r : rules) s += r;
        return s;
    }
};

template <typename T>
const T& pick(std::mt19937& rng, const std::vector<T>& v) {
    // v must not be empty, since a remainder by 0 is undefined. The reference points into v and is
    // good only while the vector lives.
    return v[rng() % v.size()];
}

// Joins one to three parts, repeats allowed. Drawing the E part and then the [A-Z] part gives
// E\|[A-Z]\|, an E followed by one more letter.
std::string letters_expression(std::mt19937& rng) {
    const std::vector<std::string> parts = {"E\\|", "S\\|", "F\\|", "M\\|", "I\\|", "[A-Z]\\|", "(?:[A-Z]\\|)*"};
    std::string e;
    for (int n = 1 + static_cast<int>(rng() % 3); n > 0; --n) e += pick(rng, parts);
    return e;
}

// One generator, started from the seed, makes the random choices, so a seed stands for the same
// scenario on each run. Adding, removing or moving a draw shifts those after it and gives old seed
// numbers other scenarios.
scenario generate(uint32_t seed) {
    std::mt19937 rng(seed);
    scenario s;
    s.header = "preffix:\n";
    for (const auto& f : FUNCTIONS) s.header += std::string("  - ") + f.letter + ": [" + f.name + "]\n";
    s.header += "signs: 5\nfp_rules:\n";
    const char* const fp_files[] = {"a/x.php", "b/y.php"};
    // i % 2 gives entries 1 and 3 the file b/y.php and entry 2 the file a/x.php. Both are tails of
    // paths in SCRIPTS, so the entries can apply to calls of the trace.
    for (int i = 1; i <= 3; ++i)
        s.header += "  - fp_rule:\n      fp_id: " + std::to_string(i) + "\n      filename: " + fp_files[i % 2] +
                    "\n      detection: '" + letters_expression(rng) + "'\n";
    s.header += "rules_group:\n";
    // Writes the group ids 1 and 2, the same range from which the rules below draw theirs.
    for (int g = 1; g <= 2; ++g)
        s.header += "  - group:\n      group_id: " + std::to_string(g) + "\n      group_name: g\n      enabled: " +
                    (rng() % 3 != 0 ? "yes" : "no") + "\n";
    const std::vector<std::string> conditions = {"s:rm ", "s:/etc/", "r:^w", "r:http", "s:x.", "r:^$"};
    // One to eight rules with ids from 100 upwards, so an id in a report leads back to its entry:
    // 103 is the fourth.
    for (int i = 0, n = 1 + static_cast<int>(rng() % 8); i < n; ++i) {
        std::string r = "  - rule:\n      id: " + std::to_string(100 + i) + "\n      description: d" +
                        std::to_string(i) + "\n";
        switch (rng() % 3) {
            case 0: r += "      detection: 'r:" + letters_expression(rng) + "'\n"; break;
            case 1: r += std::string("      detection: 's:") + FUNCTIONS[rng() % FUNCTION_COUNT].letter + "|'\n"; break;
            default: r += std::string("      detection: 'c:") + FUNCTIONS[rng() % FUNCTION_COUNT].letter + "'\n"; break;
        }
        if (rng() % 2) r += std::string("      funcname: ") + FUNCTIONS[rng() % FUNCTION_COUNT].name + "\n";
        if (rng() % 4 == 0) r += "      check_buf: '" + pick(rng, conditions) + "'\n";
        if (rng() % 6 == 0) r += "      file_op_name: '" + pick(rng, conditions) + "'\n";
        if (rng() % 6 == 0) r += "      file_op_content: '" + pick(rng, conditions) + "'\n";
        if (rng() % 5 == 0) r += "      check_ext: '.phtml'\n";
        // Two draws: whether there is a script_ext, then which one. The two values fit the last
        // two paths in SCRIPTS.
        if (rng() % 5 == 0) r += rng() % 2 ? "      script_ext: 't:c.php'\n" : "      script_ext: 'r:upload[0-9]'\n";
        // check_fp_list is drawn only when check_fp is not switched off, and it names one of the
        // ids 1 to 3 that the header defines.
        if (rng() % 4 == 0) r += "      check_fp: no\n";
        else if (rng() % 3 == 0) r += "      check_fp_list: " + std::to_string(1 + rng() % 3) + "\n";
        if (rng() % 6 == 0) r += "      check_mail: 1\n";
        if (rng() % 8 == 0) r += "      check_block: yes\n";
        r += "      level: " + std::to_string(rng() % 3) + "\n";
        r += "      group_id: " + std::to_string(1 + rng() % 2) + "\n";
        // The empty entry leaves the action line out, so rules without an action occur as well.
        const char* const actions[] = {"LOG", "BLOCK", "KILL", ""};
        if (const char* a = actions[rng() % 4]; a[0] != '\0') r += std::string("      action: ") + a + "\n";
        s.rules.push_back(r);
    }
    std::string history;
    for (int i = 0, n = 2 + static_cast<int>(rng() % 6); i < n; ++i) {
        call c;
        c.function = static_cast<int>(rng() % FUNCTION_COUNT);
        // The newest call goes in front: eval and then system give "E|" and then "S|E|".
        history = std::string(1, FUNCTIONS[c.function].letter) + "|" + history;
        c.text = history;
        // The 8 here and the 4 below are the lengths of PARAMS and SCRIPTS and have to follow
        // them.
        for (int p = static_cast<int>(rng() % 3); p > 0; --p) c.params.push_back(PARAMS[rng() % 8]);
        c.script = static_cast<int>(rng() % 4);
        c.level = rng() % 4 == 0 ? static_cast<int>(rng() % 3) : 0;
        c.group_id = rng() % 4 == 0 ? 2 : 0;
        s.trace.push_back(c);
    }
    return s;
}

std::string describe(const result_record& r) {
    std::ostringstream o;
    o << "detected " << r.detected << " kind " << r.kind << " rule " << r.rule_id << " hint " << r.action_hint
      << " description " << (r.description ? r.description : "(none)") << " recognizer "
      << (r.recognizer ? r.recognizer : "(none)");
    return o.str();
}

std::string describe(const call& c) {
    std::string s = std::string(FUNCTIONS[c.function].name) + " \"" + c.text + "\" script " + SCRIPTS[c.script] +
                    " level " + std::to_string(c.level) + " group " + std::to_string(c.group_id) + " params";
    for (const std::string& p : c.params) s += " \"" + p + "\"";
    return s;
}

// The first call on which the two forms disagree, as a text; "" when they
// agree on every call; "build: ..." when a form cannot be had.
std::string first_disagreement(const scenario& s) {
    TempDir dir;
    write_file(dir.file("rules.yaml"), s.sources());
    const auto pd = run_tool(dir.path(), {"mkpd"});
    // The "build:" prefix is how the callers tell a failed build from a disagreement. Nothing is
    // attached yet, so there is nothing to release.
    if (pd.status != 0) return "build: mkpd failed: " + pd.err;
    const auto bin = run_tool(dir.path(), {"mkbin"});
    if (bin.status != 0) return "build: mkbin failed: " + bin.out + bin.err;
    // The storage through an install root without the database, the
    // database mapped beside it.
    std::rename(dir.file(".rules.v2").c_str(), dir.file("pd.v2").c_str());
    write_file(dir.file(".tavo-lock"), "");
    if (tavo_set_install_root((dir.path() + "/").c_str()) != 0 || tavo_make_global_copy(nullptr) != 0)
        return "build: the storage does not attach";
    const std::string pd_path = dir.file("pd.v2");
    tavo_pd_set_v2_database_paths(pd_path.c_str(), pd_path.c_str());
    std::string found;
    // Recorded instead of returned: a non-empty text skips the call loop, while the release steps
    // at the end still run.
    if (tavo_pd_database_init() != 1) found = "build: the database does not attach";
    // The callback captures nothing, so it can reach only a variable with static storage. It is
    // cleared because descriptors from an earlier run belong to a database that has been released
    // since.
    static std::map<std::string, const void*> descriptors;
    descriptors.clear();
    tavo_pd_database_func_foreach([](const char* n, const char*, int, int, const void* d) { descriptors[n] = d; });
    for (std::size_t i = 0; i < s.trace.size() && found.empty(); ++i) {
        const call& c = s.trace[i];
        tavo_set_cur_php_fname(SCRIPTS[c.script], nullptr, 1);
        result_record a, b;
        std::string text_a = c.text, text_b = c.text;
        tavo_free_func_params_new();
        for (const std::string& p : c.params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
        tavo_check_chain(0, &a, 0, FUNCTIONS[c.function].name,
                         text_a.data(), text_a.size(), c.level, c.group_id);
        // The parameters are registered afresh so that the second check starts from the same
        // registry as the first.
        tavo_free_func_params_new();
        for (const std::string& p : c.params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
        tavo_pd_database_check(&b, descriptors[FUNCTIONS[c.function].name],
                               text_b.data(), text_b.size(), 0, c.level, c.group_id);
        // Null must match null before any text is compared, which also keeps strcmp away from null
        // pointers.
        const bool same = a.detected == b.detected && a.kind == b.kind && a.rule_id == b.rule_id &&
                          a.action_hint == b.action_hint &&
                          (a.description == nullptr) == (b.description == nullptr) &&
                          (a.description == nullptr || std::strcmp(a.description, b.description) == 0) &&
                          (a.recognizer == nullptr) == (b.recognizer == nullptr) &&
                          (a.recognizer == nullptr || std::strcmp(a.recognizer, b.recognizer) == 0);
        if (!same)
            found = "call " + std::to_string(i) + ": " + describe(c) + "\n  storage:  " + describe(a) +
                    "\n  database: " + describe(b);
    }
    // The script name, registry, database and storage outlive this function, so they are released
    // here for the next run; smallest() makes many.
    tavo_set_cur_php_fname(nullptr, nullptr, 1);
    tavo_free_func_params_new();
    tavo_pd_database_deinit();
    tavo_pd_set_v2_database_paths("", "");
    tavo_free_global_copy();
    return found;
}

// Drops rules, then calls, while the disagreement stays.
scenario smallest(scenario s) {
    // Repeats both passes until a whole round removes nothing, because dropping a call can make a
    // rule superfluous that was needed before.
    for (bool shrunk = true; shrunk;) {
        shrunk = false;
        for (std::size_t i = 0; i < s.rules.size() && s.rules.size() > 1; ++i) {
            scenario t = s;
            t.rules.erase(t.rules.begin() + static_cast<long>(i));
            const std::string d = first_disagreement(t);
            // A smaller rule set that no longer builds is not the disagreement being chased, so
            // that removal is rejected.
            if (!d.empty() && d.rfind("build:", 0) != 0) {
                s = t;
                shrunk = true;
                // The next rule has slid into position i. At i = 0 the unsigned index wraps round,
                // and the loop's ++i brings it back to 0.
                --i;
            }
        }
        for (std::size_t i = 0; i < s.trace.size() && s.trace.size() > 1; ++i) {
            scenario t = s;
            t.trace.erase(t.trace.begin() + static_cast<long>(i));
            // Only calls change here; the rules are a set that has already been built.
            if (!first_disagreement(t).empty()) {
                s = t;
                shrunk = true;
                --i;
            }
        }
    }
    return s;
}

TEST(MkpdDifferential, BothFormsGiveTheSameVerdictOnEveryCall) {
    uint32_t seeds = 40;
    if (const char* n = std::getenv("TAVO_DIFFERENTIAL_SEEDS")) seeds = static_cast<uint32_t>(std::strtoul(n, nullptr, 10));
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        const scenario s = generate(seed);
        const std::string d = first_disagreement(s);
        if (d.empty()) continue;
        // A build failure is reported with its full scenario, since shrinking needs a call on
        // which the results differ.
        const scenario m = d.rfind("build:", 0) == 0 ? s : smallest(s);
        std::string trace;
        for (const call& c : m.trace) trace += "  " + describe(c) + "\n";
        // The check runs once more on the reduced scenario, so that the call number and text
        // printed belong to the trace below them.
        ADD_FAILURE() << "seed " << seed << ": " << first_disagreement(m) << "\nrules.yaml:\n"
                      << m.sources() << "trace:\n"
                      << trace;
        return;
    }
}

}  // namespace
