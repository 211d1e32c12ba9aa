// The pattern-database check against the bare Hyperscan scans it runs.
//
// A file of 1,000 patterns (four functions, each with an every-parameter
// database of 200 patterns of which one in ten is confirmed by PCRE, an
// exclude list of 100 and a domain black list of 100), 50 rules per
// function, is laid out by the writer, installed in a temporary root and
// attached. A mix of calls (script paths, URLs, shell and PHP fragments, most
// harmless, a few that fire) is judged one call per iteration:
//
// BM_PdDatabaseCheck: fill the parameters, tavo_pd_database_check.
// BM_HsScanBaseline: fill the parameters, then hs_scan of the same texts with
//   the same mapped databases (every parameter with the function's database,
//   parameters longer than 4 bytes with the exclude list and, as their host
//   names, the domain list) and a callback that only counts.
// Both run in the same program on the same attach, so the difference is the
// check's own work: bits, confirmations, exclusions and the rule search.
#include <benchmark/benchmark.h>

#include <hs/hs.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "byte_io.h"
#include "cli_support.h"
#include "pattern_db.h"
#include "pattern_db_writer.h"
#include "tavo_storage.h"

// Descriptions are written with designated initialisers that name only the
// fields a case sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

struct bench_call {
    const char* function;
    std::vector<std::string> params;
};

const char* const FUNCTIONS[] = {"eval", "include", "curl_exec", "system"};

pd_description thousand_patterns() {
    pd_description d;
    d.words = 8;
    d.initial_bits = {1, 8, 9};
    d.groups = {{1, 0, 1}};
    for (int i = 0; i < 100; ++i) d.exclude_list.push_back({"/vendor/lib" + std::to_string(i) + "/", 0, 0, "", 0});
    for (int i = 0; i < 100; ++i)
        d.domain_black_list.push_back({"evil" + std::to_string(i) + "\\.example", 0, 0, "", 0});
    uint32_t bit = 16;
    for (const char* name : FUNCTIONS) {
        pd_function f{.name = name, .letter = name[0],
                      .flags = PD_FLAG_EVERY_PARAM | PD_FLAG_EXCLUDE_PARAMS | PD_FLAG_DOMAIN};
        for (int i = 0; i < 200; ++i) {
            pd_pattern p{std::string(name) + "_sig" + std::to_string(i) + "\\(", 0, bit + i % 100, "", 0};
            if (i % 10 == 0) p.confirmation = ".*" + std::string(name) + "_sig" + std::to_string(i) + "\\([a-z]+\\)";
            f.every_param.push_back(p);
        }
        for (int r = 0; r < 50; ++r)
            f.rules.push_back({.id = 1000 + r, .group = 0, .mask_bits = {bit + (r * 2) % 100, 8}});
        d.functions.push_back(f);
        bit += 100;
    }
    return d;
}

std::vector<bench_call> call_mix() {
    return {
        {"include", {"/var/www/html/wp-content/plugins/akismet/akismet.php"}},
        {"include", {"/var/www/html/vendor/lib7/autoload.php"}},
        {"eval", {"return array_map('trim', $lines);"}},
        {"eval", {"echo eval_sig4(abc);"}},
        {"curl_exec", {"https://api.wordpress.org/core/version-check/1.7/"}},
        {"curl_exec", {"http://www.evil12.example/payload.txt"}},
        {"system", {"ls -la /tmp", "out"}},
        {"system", {"system_sig10(rm) && wget http://x", "out"}},
        {"include", {"/var/www/html/index.php"}},
        {"eval", {"$a = base64_decode($b); $c = strrev($a);"}},
    };
}

struct attached_db {
    tavo_test::TempDir scratch;
    std::string root;
    std::vector<const void*> descriptors;  // per call of the mix
    bool ok = false;

    attached_db() {
        if (scratch.path().empty()) return;
        root = scratch.path();
        std::string error;
        if (!write_pattern_database(thousand_patterns(), root + "/.rules.v2", &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return;
        }
        std::FILE* lock = std::fopen((root + "/.tavo-lock").c_str(), "w");
        if (lock != nullptr) std::fclose(lock);
        tavo_set_install_root(root.c_str());
        ok = tavo_make_global_copy(nullptr) == 0 && tavo_get_database_version() == 1;
        for (const bench_call& c : call_mix()) descriptors.push_back(find(c.function));
    }
    ~attached_db() {
        tavo_free_global_copy();
        tavo_set_install_root(nullptr);
    }

    static const void* find(const char* name) {
        static const char* wanted;
        static const void* found;
        wanted = name;
        found = nullptr;
        tavo_pd_database_func_foreach([](const char* n, const char*, int, int, const void* d) {
            if (std::strcmp(n, wanted) == 0) found = d;
        });
        return found;
    }
};

attached_db& database() {
    static attached_db db;
    return db;
}

void fill_params(const bench_call& c) {
    tavo_free_func_params_new();
    for (const std::string& p : c.params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
}

void BM_PdDatabaseCheck(benchmark::State& state) {
    attached_db& db = database();
    if (!db.ok) {
        state.SkipWithError("no pattern database attached");
        return;
    }
    const std::vector<bench_call> calls = call_mix();
    char text[] = "e|i|c|";
    std::size_t i = 0, fired = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % calls.size();
        fill_params(calls[k]);
        tavo_recognizer_result result;
        tavo_pd_database_check(&result, db.descriptors[k], text, sizeof text - 1, 0, 0, 0);
        fired += result.detected;
        benchmark::ClobberMemory();
    }
    state.counters["fired"] = benchmark::Counter(static_cast<double>(fired), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

int count_match(unsigned int, unsigned long long, unsigned long long, unsigned int, void* ctx) {
    ++*static_cast<int*>(ctx);
    return 0;
}

void BM_HsScanBaseline(benchmark::State& state) {
    attached_db& db = database();
    if (!db.ok) {
        state.SkipWithError("no pattern database attached");
        return;
    }
    const pd_file_header h = tavo::load<pd_file_header>(tavo_pd.base);
    const auto* exclude = static_cast<const hs_database_t*>(tavo_pd_database_ptr(h.exclude_db));
    const auto* domains = static_cast<const hs_database_t*>(tavo_pd_database_ptr(h.domain_db));
    std::vector<const hs_database_t*> per_call;
    hs_scratch_t* scratch = nullptr;
    hs_alloc_scratch(exclude, &scratch);
    hs_alloc_scratch(domains, &scratch);
    for (const void* d : db.descriptors) {
        const auto desc = tavo::load<pd_function_descriptor>(d);
        per_call.push_back(static_cast<const hs_database_t*>(tavo_pd_database_ptr(desc.every_param_db)));
        hs_alloc_scratch(per_call.back(), &scratch);
    }
    const std::vector<bench_call> calls = call_mix();
    std::size_t i = 0;
    int matches = 0;
    for (auto _ : state) {
        const std::size_t k = i++ % calls.size();
        fill_params(calls[k]);
        int index = 0, length = 0;
        while (const char* v = tavo_get_params_new(&index, &length)) {
            hs_scan(per_call[k], v, static_cast<unsigned>(length), 0, scratch, count_match, &matches);
            if (length > 4) {
                hs_scan(exclude, v, static_cast<unsigned>(length), 0, scratch, count_match, &matches);
                char domain[256] = {};
                tavo_extract_domain_name(v, domain, sizeof domain);
                hs_scan(domains, domain, static_cast<unsigned>(std::strlen(domain)), 0, scratch, count_match, &matches);
            }
            if (index == -1) break;
        }
        benchmark::ClobberMemory();
    }
    hs_free_scratch(scratch);
    benchmark::DoNotOptimize(matches);
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_PdDatabaseCheck);
BENCHMARK(BM_HsScanBaseline);

}  // namespace
