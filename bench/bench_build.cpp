// The tool on generated realistic sources (tests/support/generated_sources.h),
// each against its baseline timed in the same loop, one after the other.
//
// BM_MkbinVsScanAndCompile/<rules>: `make-storage mkbin` against one libyaml
// scan of "rules.yaml" plus compiling and studying every expression of the
// sources three times (what any build of the storage must do); counter
// "ratio" = mkbin / baseline.
//
// BM_TestPerRule: `make-storage test` on the dump of 100,000 rules against
// the same on 1,000 rules; counter "ratio" = time per rule at 100,000 / time
// per rule at 1,000 (1 is linear). The 100,000-rule source is built once and
// must pass test; counter "mkbin_100k_s" is its build time.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <pcre.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <yaml.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "generated_sources.h"

namespace {

using clock_type = std::chrono::steady_clock;

// The tool under test: the one built with this benchmark, or the one
// TAVO_MAKE_STORAGE names (to time another build of it on the same sources).
const char* tool_path() {
    const char* other = std::getenv("TAVO_MAKE_STORAGE");
    return other && *other ? other : MAKE_STORAGE_BIN;
}

// Runs the tool in dir with its output thrown away; its exit status.
int run_tool(const std::string& dir, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::freopen("/dev/null", "w", stdout);
        std::freopen("/dev/null", "w", stderr);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(tool_path()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool_path(), argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

double seconds(clock_type::duration d) { return std::chrono::duration<double>(d).count(); }

// A generated source set in a directory of its own.
struct generated_set {
    tavo_test::TempDir dir;
    explicit generated_set(int rules) {
        tavo_test::generated_shape shape;
        shape.rules = rules;
        tavo_test::write_generated_sources(dir.path(), shape);
    }
};

void compile_and_study(const std::string& expr) {
    const char* error = nullptr;
    int offset = 0;
    pcre* re = pcre_compile(expr.c_str(), 0, &error, &offset, nullptr);
    if (re == nullptr) return;
    pcre_extra* extra = pcre_study(re, 0, &error);
    pcre_free_study(extra);
    pcre_free(re);
}

// One libyaml scan of rules.yaml, then every expression of the sources
// (rules' and false positives' detection and check_buf, the rce patterns)
// compiled and studied three times.
void scan_and_compile(const std::string& dir) {
    std::vector<std::string> expressions;
    FILE* f = std::fopen((dir + "/rules.yaml").c_str(), "r");
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_file(&parser, f);
    bool is_key = false, wanted = false;
    for (;;) {
        yaml_token_t t;
        if (!yaml_parser_scan(&parser, &t)) break;
        const bool end = t.type == YAML_STREAM_END_TOKEN;
        if (t.type == YAML_KEY_TOKEN) is_key = true;
        if (t.type == YAML_VALUE_TOKEN) is_key = false;
        if (t.type == YAML_SCALAR_TOKEN) {
            const char* s = reinterpret_cast<const char*>(t.data.scalar.value);
            if (is_key) wanted = std::strcmp(s, "detection") == 0 || std::strcmp(s, "check_buf") == 0;
            else if (wanted) expressions.emplace_back(std::strncmp(s, "r:", 2) == 0 ? s + 2 : s);
        }
        yaml_token_delete(&t);
        if (end) break;
    }
    yaml_parser_delete(&parser);
    std::fclose(f);
    std::ifstream rce(dir + "/rce_patterns_list");
    for (std::string line; std::getline(rce, line);) {
        const auto bar = line.find('|', line.find('|') + 1);
        if (bar != std::string::npos) expressions.push_back(line.substr(bar + 1));
    }
    for (int round = 0; round < 3; ++round)
        for (const auto& e : expressions) compile_and_study(e);
}

void BM_MkbinVsScanAndCompile(benchmark::State& state) {
    generated_set set(static_cast<int>(state.range(0)));
    clock_type::duration ours{}, base{};
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        if (run_tool(set.dir.path(), {"mkbin"}) != 0) {
            state.SkipWithError("mkbin failed");
            return;
        }
        const auto t1 = clock_type::now();
        scan_and_compile(set.dir.path());
        const auto t2 = clock_type::now();
        ours += t1 - t0;
        base += t2 - t1;
    }
    state.counters["mkbin_s"] = seconds(ours) / static_cast<double>(state.iterations());
    state.counters["baseline_s"] = seconds(base) / static_cast<double>(state.iterations());
    state.counters["ratio"] = seconds(ours) / seconds(base);
    // The largest process of the program's tool runs so far against this
    // rules file: the build's own peak when this is the largest source set
    // run yet (the 100,000 rules of the goal).
    struct rusage children {};
    struct stat rules {};
    if (getrusage(RUSAGE_CHILDREN, &children) == 0 && stat((set.dir.path() + "/.rules").c_str(), &rules) == 0 &&
        rules.st_size > 0) {
        state.counters["peak_rss_mib"] = static_cast<double>(children.ru_maxrss) / 1024.0;
        state.counters["peak_over_rules"] =
            static_cast<double>(children.ru_maxrss) * 1024.0 / static_cast<double>(rules.st_size);
    }
}
BENCHMARK(BM_MkbinVsScanAndCompile)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// The sizes of the build goals, each built once per repetition.
BENCHMARK(BM_MkbinVsScanAndCompile)
    ->Arg(1000)->Arg(10000)->Arg(100000)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TestPerRule(benchmark::State& state) {
    constexpr int small_rules = 1000, large_rules = 100000;
    generated_set small(small_rules), large(large_rules);
    const auto b0 = clock_type::now();
    const bool built = run_tool(large.dir.path(), {"mkbin"}) == 0;
    const auto b1 = clock_type::now();
    if (!built || run_tool(small.dir.path(), {"mkbin"}) != 0 ||
        run_tool(large.dir.path(), {"mkdump", ".rules", "rules.dump"}) != 0 ||
        run_tool(small.dir.path(), {"mkdump", ".rules", "rules.dump"}) != 0) {
        state.SkipWithError("the sources do not build");
        return;
    }
    clock_type::duration at_large{}, at_small{};
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        if (run_tool(large.dir.path(), {"test", "rules.dump"}) != 0) {
            state.SkipWithError("the 100,000-rule storage fails test");
            return;
        }
        const auto t1 = clock_type::now();
        if (run_tool(small.dir.path(), {"test", "rules.dump"}) != 0) {
            state.SkipWithError("the 1,000-rule storage fails test");
            return;
        }
        const auto t2 = clock_type::now();
        at_large += t1 - t0;
        at_small += t2 - t1;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["mkbin_100k_s"] = seconds(b1 - b0);
    state.counters["test_100k_ms"] = seconds(at_large) * 1e3 / n;
    state.counters["test_1k_ms"] = seconds(at_small) * 1e3 / n;
    state.counters["ratio"] = (seconds(at_large) / large_rules) / (seconds(at_small) / small_rules);
}
BENCHMARK(BM_TestPerRule)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
