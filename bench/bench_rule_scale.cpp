// How a detecting call's cost grows with the rule set: generated sources
// (tests/support/generated_sources.h) of 1,000 and of 10,000 rules, built
// with the real tool, each attached in turn; the calls of generated requests
// that some rule detects, judged with the rule index and the old way (every
// rule of the enabled groups tried), in one run.
//
// Counters: ns per detecting call at each size, both ways, and the ratios
// 10,000 / 1,000 (goal: at most 5 with the index); the time the first
// request start takes to build the index at each size; differing_verdicts
// must be 0.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "first_byte_index.h"
#include "generated_sources.h"
#include "tavo_storage.h"

namespace {

using clock_type = std::chrono::steady_clock;

// An install root holding the .rules of generated sources of n rules.
struct generated_root {
    tavo_test::TempDir scratch;
    std::string dir;
    bool ok = false;
    explicit generated_root(int rules) {
        if (scratch.path().empty()) return;
        dir = scratch.path();
        chmod(dir.c_str(), 0755);
        tavo_test::generated_shape shape;
        shape.rules = rules;
        if (!tavo_test::write_generated_sources(dir, shape) || tavo_test::run_tool(dir, {"mkbin"}).status != 0) return;
        FILE* lock = std::fopen((dir + "/.tavo-lock").c_str(), "w");
        ok = lock != nullptr && std::fclose(lock) == 0;
    }
    bool attach() const {
        return tavo_set_install_root((dir + "/").c_str()) == 0 && tavo_make_global_copy(nullptr) == 0;
    }
};

char call_text[4096];

tavo_recognizer_result judge(const tavo_test::generated_call& c, bool indexed) {
    tavo::tavo_decision_path.use_rule_index = indexed;
    tavo::tavo_decision_path.start_optimisations = indexed;
    std::memcpy(call_text, c.text.c_str(), c.text.size() + 1);
    tavo_free_func_params_new();
    for (const auto& p : c.params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
    tavo_recognizer_result r;
    tavo_check_chain(0, &r, 0, c.function.c_str(), call_text, c.text.size(), 0, 0);
    tavo::tavo_decision_path = {};
    return r;
}

struct scale_figures {
    double indexed_ns = 0, old_ns = 0;
    double index_build_ms = 0;  // the first request start, which builds the index
    int differing = 0;
    bool ok = false;
};

// The detecting calls of the generated requests under the attached rules,
// each judged both ways, rounds times.
scale_figures measure(const generated_root& root, int rounds) {
    scale_figures f;
    if (!root.ok || !root.attach()) return f;
    tavo_set_cur_php_fname("/var/www/html/index.php", nullptr, 1);
    tavo_recognizer_result start;
    const auto built = clock_type::now();
    tavo_check_chain_rinit(&start, 0, 0, 0, "/var/www/html/index.php");
    f.index_build_ms = std::chrono::duration<double, std::milli>(clock_type::now() - built).count();
    std::vector<tavo_test::generated_call> detecting;
    for (uint64_t seed = 1; seed <= 6; ++seed)
        for (const tavo_test::generated_call& c : tavo_test::generated_request(seed, 512))
            if (judge(c, false).detected != 0) detecting.push_back(c);
    clock_type::duration indexed{}, old{};
    uint64_t judged = 0;
    for (int round = 0; round < rounds; ++round)
        for (const tavo_test::generated_call& c : detecting) {
            auto t0 = clock_type::now();
            const tavo_recognizer_result a = judge(c, true);
            indexed += clock_type::now() - t0;
            t0 = clock_type::now();
            const tavo_recognizer_result b = judge(c, false);
            old += clock_type::now() - t0;
            if (a.rule_id != b.rule_id || a.kind != b.kind || a.detected != b.detected) ++f.differing;
            ++judged;
        }
    tavo_free_func_params_new();
    tavo_set_cur_php_fname(nullptr, nullptr, 1);
    tavo_free_global_copy();
    if (judged == 0) return f;
    f.indexed_ns = std::chrono::duration<double, std::nano>(indexed).count() / static_cast<double>(judged);
    f.old_ns = std::chrono::duration<double, std::nano>(old).count() / static_cast<double>(judged);
    f.ok = true;
    return f;
}

void BM_DetectingCallByRuleCount(benchmark::State& state) {
    static const generated_root small(1000), large(10000);
    if (!small.ok || !large.ok) {
        state.SkipWithError("the generated sources were not built");
        return;
    }
    scale_figures a, b;
    for (auto _ : state) {
        a = measure(small, 4);
        b = measure(large, 1);
    }
    if (!a.ok || !b.ok) {
        state.SkipWithError("a storage was not attached, or no call was detected");
        return;
    }
    state.counters["indexed_ns_1000"] = a.indexed_ns;
    state.counters["indexed_ns_10000"] = b.indexed_ns;
    state.counters["old_ns_1000"] = a.old_ns;
    state.counters["old_ns_10000"] = b.old_ns;
    state.counters["indexed_10000_over_1000"] = b.indexed_ns / a.indexed_ns;
    state.counters["old_10000_over_1000"] = b.old_ns / a.old_ns;
    state.counters["index_build_ms_1000"] = a.index_build_ms;
    state.counters["index_build_ms_10000"] = b.index_build_ms;
    state.counters["differing_verdicts"] = a.differing + b.differing;
    if (a.differing + b.differing != 0) state.SkipWithError("the two ways gave different verdicts");
}
BENCHMARK(BM_DetectingCallByRuleCount)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
