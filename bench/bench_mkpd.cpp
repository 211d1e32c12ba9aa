// The pattern database against the storage engine on generated rule sources
// of 10, 100 and 1,000 rules: both forms are built from the same sources,
// the same hooked calls are judged by tavo_pd_database_check and by
// tavo_check_chain, and the counters give each one's time per call and their
// ratio (the goal at 1,000 rules: 0.1 or less). BM_MkpdBuild is the time of
// one mkpd build of the sources.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "mk_binfile.h"
#include "mk_pattern_db.h"
#include "tavo_storage.h"

namespace {

struct function_letter {
    const char* name;
    char letter;
};
const function_letter FUNCTIONS[] = {{"eval", 'E'},  {"base64_decode", 'D'}, {"include", 'I'},
                                     {"fopen", 'F'}, {"system", 'S'},        {"curl_exec", 'C'}};
constexpr int FUNCTION_COUNT = sizeof FUNCTIONS / sizeof FUNCTIONS[0];

// Rule sources of n rules: anchored expressions and prefixes over short call
// histories, about half bound to a function, some with a parameter condition
// and the global exceptions.
std::string generated_sources(int n) {
    std::mt19937 rng(12345 + n);
    std::string y = "preffix:\n";
    for (const auto& f : FUNCTIONS) y += std::string("  - ") + f.letter + ": [" + f.name + "]\n";
    y += "fp_rules:\n  - fp_rule:\n      fp_id: 1\n      filename: wp-admin/includes/class-pclzip.php\n"
         "      detection: 'E\\|D\\|F\\|'\n";
    y += "rules_group:\n  - group:\n      group_id: 1\n      group_name: all\n      enabled: yes\n";
    y += "rules:\n";
    for (int i = 0; i < n; ++i) {
        const int length = 2 + static_cast<int>(rng() % 3);
        std::string history;
        for (int k = 0; k < length; ++k) history += FUNCTIONS[rng() % FUNCTION_COUNT].letter;
        y += "  - rule:\n      id: " + std::to_string(1000 + i) + "\n";
        if (rng() % 3 == 0) {
            std::string prefix;
            for (char c : history) prefix += std::string(1, c) + "|";
            y += "      detection: 's:" + prefix + "'\n";
        } else {
            std::string expression;
            for (std::size_t k = 0; k < history.size(); ++k)
                expression += std::string(1, history[k]) + (k + 1 < history.size() ? "\\|(?:[A-Z]\\|){0,2}" : "\\|");
            y += "      detection: 'r:" + expression + "'\n";
        }
        if (rng() % 2 == 0) y += std::string("      funcname: ") + FUNCTIONS[rng() % FUNCTION_COUNT].name + "\n";
        if (rng() % 4 == 0) y += "      check_buf: 'r:(?:wget|curl)\\s+http" + std::to_string(i % 10) + "'\n";
        y += "      group_id: 1\n      action: BLOCK\n";
    }
    return y;
}

struct hooked_call {
    const char* function;
    std::string text;
    std::vector<std::string> params;
};

// A request's hooked calls: its history grows, newest letter first.
std::vector<hooked_call> realistic_calls() {
    std::mt19937 rng(99);
    std::vector<hooked_call> calls;
    std::string history;
    for (int i = 0; i < 64; ++i) {
        const function_letter& f = FUNCTIONS[rng() % FUNCTION_COUNT];
        history = std::string(1, f.letter) + "|" + history;
        if (history.size() > 40) history.resize(40);
        hooked_call c{f.name, history, {}};
        if (f.letter == 'S') c.params = {"ls -la /var/www/html"};
        if (f.letter == 'F') c.params = {"/var/www/html/wp-content/uploads/a.txt", "r"};
        if (f.letter == 'D') c.params = {"aGVsbG8gd29ybGQ="};
        if (f.letter == 'E') c.params = {"echo 1;"};
        calls.push_back(std::move(c));
    }
    return calls;
}

template <typename Fn>
bool in_child(const std::string& dir, Fn fn) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(1);
        std::fclose(stdout);
        _exit(fn());
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string make_sources_dir(int n) {
    char tmpl[] = "/tmp/tavo-bench-mkpd-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return "";
    const std::string dir = tmpl;
    std::ofstream(dir + "/rules.yaml") << generated_sources(n);
    return dir;
}

void remove_dir(const std::string& dir) {
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
}

// Both forms of the sources of n rules, attached: the storage through the
// install root (which holds no database), the database mapped beside it.
struct both_forms {
    std::string dir;
    bool storage = false, database = false;
    std::map<std::string, const void*> descriptors;

    explicit both_forms(int n) {
        dir = make_sources_dir(n);
        if (dir.empty()) return;
        if (!in_child(dir, [] { return mk_pattern_db(false); })) return;
        if (in_child(dir, [] { return mk_binfile(); })) {
            const std::string root = dir + "/";
            std::ofstream(root + ".tavo-lock");
            std::rename((root + ".rules.v2").c_str(), (root + "pd.v2").c_str());
            storage = tavo_set_install_root(root.c_str()) == 0 && tavo_make_global_copy(nullptr) == 0;
            std::rename((root + "pd.v2").c_str(), (root + ".rules.v2").c_str());
        }
        const std::string path = dir + "/.rules.v2";
        tavo_pd_set_v2_database_paths(path.c_str(), path.c_str());
        database = tavo_pd_database_init() == 1;
        static std::map<std::string, const void*>* target;
        target = &descriptors;
        tavo_pd_database_func_foreach(
            [](const char* name, const char*, int, int, const void* d) { (*target)[name] = d; });
        tavo_set_cur_php_fname("/var/www/html/index.php", nullptr, 1);
    }
    ~both_forms() {
        tavo_set_cur_php_fname(nullptr, nullptr, 1);
        tavo_pd_database_deinit();
        if (storage) tavo_free_global_copy();
        tavo_pd_set_v2_database_paths("", "");
        remove_dir(dir);
    }
};

char call_text[4096];

void prepare(const hooked_call& c) {
    std::memcpy(call_text, c.text.c_str(), c.text.size() + 1);
    tavo_free_func_params_new();
    for (const auto& p : c.params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
}

void BM_PdVersusChain(benchmark::State& state) {
    both_forms forms(static_cast<int>(state.range(0)));
    if (!forms.database) {
        state.SkipWithError("the pattern database was not built or not attached");
        return;
    }
    const std::vector<hooked_call> calls = realistic_calls();
    tavo_recognizer_result r;
    auto* result = &r;
    using clock = std::chrono::steady_clock;
    clock::duration pd_time{}, chain_time{};
    uint64_t judged = 0;
    for (auto _ : state) {
        for (const hooked_call& c : calls) {
            prepare(c);
            const auto t0 = clock::now();
            tavo_pd_database_check(result, forms.descriptors[c.function], call_text, c.text.size(), 0, 0, 0);
            const auto t1 = clock::now();
            pd_time += t1 - t0;
            benchmark::DoNotOptimize(r);
            if (forms.storage) {
                prepare(c);
                const auto t2 = clock::now();
                tavo_check_chain(0, result, 0, c.function, call_text, c.text.size(), 0, 0);
                chain_time += clock::now() - t2;
                benchmark::DoNotOptimize(r);
            }
            ++judged;
        }
    }
    const double pd_ns = std::chrono::duration<double, std::nano>(pd_time).count() / static_cast<double>(judged);
    state.counters["pd_ns_per_call"] = pd_ns;
    if (forms.storage) {
        const double chain_ns =
            std::chrono::duration<double, std::nano>(chain_time).count() / static_cast<double>(judged);
        state.counters["chain_ns_per_call"] = chain_ns;
        state.counters["pd_over_chain"] = pd_ns / chain_ns;
    }
}
BENCHMARK(BM_PdVersusChain)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_MkpdBuild(benchmark::State& state) {
    const std::string dir = make_sources_dir(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        if (!in_child(dir, [] { return mk_pattern_db(false); })) {
            state.SkipWithError("mkpd failed");
            break;
        }
    }
    remove_dir(dir);
}
BENCHMARK(BM_MkpdBuild)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace
