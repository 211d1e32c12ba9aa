// The storage engine at 1,000 generated rules (tests/support/generated_sources.h)
// on a generated request of realistic calls, with the malware directory set:
// the decision path as it runs now against the same calls judged the old way
// (every rule of the enabled groups tried, every expression run without
// start optimisation), interleaved call by call in one loop.
//
// Counters: new_ns and old_ns per call, their ratio (goal: 0.2 or less), the
// pcre_exec runs per call of each way, and differing_verdicts, which must be
// 0 (the run fails otherwise).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <pcre.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "first_byte_index.h"
#include "generated_sources.h"
#include "tavo_storage.h"

namespace {

using pcre_exec_fn = int (*)(const pcre*, const pcre_extra*, const char*, int, int, int, int*, int);
uint64_t exec_count = 0;

}  // namespace

// Counts the runs; the counting costs both ways alike.
extern "C" int pcre_exec(const pcre* code, const pcre_extra* extra, const char* subject, int length, int start,
                         int options, int* ovector, int ovecsize) {
    static const auto real = reinterpret_cast<pcre_exec_fn>(dlsym(RTLD_NEXT, "pcre_exec"));
    ++exec_count;
    return real(code, extra, subject, length, start, options, ovector, ovecsize);
}

namespace {

std::string sha256_hex(const std::string& text) {
    char hex[65];
    tavo_get_sha256(text.c_str(), hex);
    return hex;
}

struct attached_storage {
    tavo_test::TempDir scratch;
    std::string root;
    bool ok = false;

    explicit attached_storage(int rules) {
        if (scratch.path().empty()) return;
        root = scratch.path() + "/";
        tavo_test::generated_shape shape;
        shape.rules = rules;
        if (!tavo_test::write_generated_sources(root, shape) || tavo_test::run_tool(root, {"mkbin"}).status != 0) return;
        std::ofstream(root + ".tavo-lock");
        const std::string malware = root + "malware";
        mkdir(malware.c_str(), 0700);
        std::ofstream(malware + "/" + sha256_hex("/var/www/html/wp-content/uploads/2024/shell.php"));
        // The scanner wrote its marks a while ago.
        const struct timespec earlier[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        utimensat(AT_FDCWD, malware.c_str(), earlier, 0);
        const std::string rules_file = root + ".rules";
        tavo_storage_options options = {rules_file.c_str(), nullptr};
        if (tavo_set_install_root(root.c_str()) != 0 || tavo_make_global_copy(&options) != 0) return;
        tavo_set_malware_directory_config(malware.c_str());
        tavo_set_cur_php_fname("/var/www/html/index.php", nullptr, 1);
        ok = true;
    }
    ~attached_storage() {
        tavo_set_cur_php_fname(nullptr, nullptr, 1);
        tavo_set_malware_directory_config(nullptr);
        tavo_free_global_copy();
        tavo_set_install_root(nullptr);
    }
};

char call_text[4096];

struct verdict {
    tavo_recognizer_result result;
    char first_byte;
    bool operator==(const verdict& o) const {
        return result.detected == o.result.detected && result.kind == o.result.kind &&
               result.rule_id == o.result.rule_id && result.action_hint == o.result.action_hint &&
               result.description == o.result.description && result.recognizer == o.result.recognizer &&
               first_byte == o.first_byte;
    }
};

// One call judged one way; its time is added to elapsed.
verdict judge(const tavo_test::generated_call& c, bool new_way, std::chrono::steady_clock::duration& elapsed,
              uint64_t& execs) {
    tavo::tavo_decision_path.use_rule_index = new_way;
    tavo::tavo_decision_path.start_optimisations = new_way;
    std::memcpy(call_text, c.text.c_str(), c.text.size() + 1);
    tavo_free_func_params_new();
    for (const auto& p : c.params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
    verdict v{};
    const uint64_t before = exec_count;
    const auto t0 = std::chrono::steady_clock::now();
    tavo_check_chain(0, &v.result, 0, c.function.c_str(), call_text, c.text.size(), 0, 0);
    elapsed += std::chrono::steady_clock::now() - t0;
    execs += exec_count - before;
    v.first_byte = call_text[0];
    return v;
}

// Judges the calls of request both ways per iteration, a request start
// before them.
void judge_both_ways(benchmark::State& state, const std::vector<tavo_test::generated_call>& request) {
    attached_storage storage(static_cast<int>(state.range(0)));
    if (!storage.ok) {
        state.SkipWithError("the generated storage could not be built and attached");
        return;
    }
    std::chrono::steady_clock::duration new_time{}, old_time{};
    uint64_t new_execs = 0, old_execs = 0, calls = 0, differing = 0, fired = 0;
    for (auto _ : state) {
        tavo_recognizer_result start;
        tavo_check_chain_rinit(&start, 0, 0, 0, "/var/www/html/index.php");
        for (const auto& c : request) {
            const verdict now = judge(c, true, new_time, new_execs);
            const verdict old = judge(c, false, old_time, old_execs);
            differing += now == old ? 0 : 1;
            fired += now.result.detected;
            ++calls;
        }
    }
    tavo::tavo_decision_path = {};
    if (differing != 0) state.SkipWithError("the two ways gave different verdicts");
    const auto per_call = [&](std::chrono::steady_clock::duration d) {
        return std::chrono::duration<double, std::nano>(d).count() / static_cast<double>(calls);
    };
    state.counters["new_ns"] = per_call(new_time);
    state.counters["old_ns"] = per_call(old_time);
    state.counters["new_over_old"] = per_call(new_time) / per_call(old_time);
    state.counters["new_execs"] = static_cast<double>(new_execs) / static_cast<double>(calls);
    state.counters["old_execs"] = static_cast<double>(old_execs) / static_cast<double>(calls);
    state.counters["fired"] = static_cast<double>(fired) / static_cast<double>(calls);
    state.counters["differing_verdicts"] = static_cast<double>(differing);
}

// A whole request of 512 calls: the queue text grows to 1 KB.
void BM_StorageEngine(benchmark::State& state) { judge_both_ways(state, tavo_test::generated_request(1, 512)); }
BENCHMARK(BM_StorageEngine)->Arg(1000)->Unit(benchmark::kMicrosecond);

// Calls no rule detects (a letter no rule starts with, after the same 1 KB
// history): every rule of the enabled groups is walked to the end.
void BM_StorageEngineQuiet(benchmark::State& state) {
    std::vector<tavo_test::generated_call> request = tavo_test::generated_request(1, 512);
    std::vector<tavo_test::generated_call> quiet;
    for (std::size_t i = request.size() - 16; i < request.size(); ++i) {
        tavo_test::generated_call c = request[i];
        c.text[0] = 'X';
        c.function = "str_replace";
        quiet.push_back(c);
    }
    judge_both_ways(state, quiet);
}
BENCHMARK(BM_StorageEngineQuiet)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
