// Lookups on the decision path against standard containers on the same keys.
//
// BM_MapGetVsUnorderedMap/<keys>: map_get_ on a storage map built in an area,
// against std::unordered_map<std::string, int32_t>::find, alternating in one
// loop; counter "map_over_unordered" = map_get_ time / unordered_map time.
// Two key sets: short function names, and script paths that share their
// first 16 bytes (the map hashes only those, so they all share one chain).
//
// BM_ScriptPathLookups/<paths>: the full-key index the runtime keeps next to
// its path-keyed maps, against std::unordered_map; see below.
//
// BM_FindPartialVsLowerBound: tavo_rev_ordered_find_partial against
// std::lower_bound over the same reversed keys (compared from the probe's
// end, no copy), half hits and half misses; counter
// "find_partial_over_lower_bound".
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "map.h"
#include "map_index.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Runs ours and then theirs once over all probes in every iteration, and
// reports the time per lookup of each and their ratio (ours / theirs) as the
// counters ours_ns, theirs_ns and ratio.
template <typename Ours, typename Theirs>
void time_alternately(benchmark::State& state, std::size_t probe_count, Ours ours, Theirs theirs,
                      const char* ours_ns, const char* theirs_ns, const char* ratio) {
    clock_type::duration ours_time{}, theirs_time{};
    for (auto _ : state) {
        auto t0 = clock_type::now();
        ours();
        auto t1 = clock_type::now();
        theirs();
        auto t2 = clock_type::now();
        ours_time += t1 - t0;
        theirs_time += t2 - t1;
    }
    const double lookups = static_cast<double>(state.iterations()) * static_cast<double>(probe_count);
    state.counters[ours_ns] = std::chrono::duration<double, std::nano>(ours_time).count() / lookups;
    state.counters[theirs_ns] = std::chrono::duration<double, std::nano>(theirs_time).count() / lookups;
    state.counters[ratio] =
        std::chrono::duration<double>(ours_time).count() / std::chrono::duration<double>(theirs_time).count();
    state.SetItemsProcessed(static_cast<int64_t>(lookups) * 2);
}

std::vector<std::string> function_names(int n) {
    static const char* const stems[] = {"eval", "include", "fopen", "mail", "curl_exec", "system", "exec",
                                        "passthru", "proc_open", "file_put_contents", "unserialize", "assert"};
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(std::string(stems[i % 12]) + "_" + std::to_string(i));
    return out;
}

std::vector<std::string> shared_prefix_paths(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back("/var/www/html/wp/module" + std::to_string(i) + "/index.php");
    return out;
}

// The same keys, each with its index as value, in a storage map built in
// area and in um; null (the benchmark skipped) when the area is too small.
map_base* fill_both(benchmark::State& state, std::vector<unsigned char>& area, const std::vector<std::string>& keys,
                    std::unordered_map<std::string, int32_t>& um) {
    area.assign(64u << 20, 0);
    brp_malloc_init2(area.data(), area.size());
    auto* m = static_cast<map_base*>(brp_calloc(area.data(), 1, 32));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto v = static_cast<int32_t>(i);
        if (brp_map_set_(m, keys[i].c_str(), &v, sizeof v, area.data()) != 0) {
            state.SkipWithError("area too small");
            return nullptr;
        }
        um.emplace(keys[i], v);
    }
    return m;
}

void map_vs_unordered(benchmark::State& state, const std::vector<std::string>& keys) {
    std::vector<unsigned char> area;
    std::unordered_map<std::string, int32_t> um;
    map_base* m = fill_both(state, area, keys, um);
    if (m == nullptr) return;
    // Probes: every key, plus as many absent keys.
    std::vector<std::string> probes = keys;
    for (const auto& k : keys) probes.push_back(k + "_x");

    time_alternately(
        state, probes.size(),
        [&] {
            for (const auto& p : probes) benchmark::DoNotOptimize(map_get_(m, p.c_str()));
        },
        [&] {
            for (const auto& p : probes) benchmark::DoNotOptimize(um.find(p));
        },
        "map_get_ns", "unordered_ns", "map_over_unordered");
}

void BM_MapGetVsUnorderedMap_FunctionNames(benchmark::State& state) {
    map_vs_unordered(state, function_names(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_MapGetVsUnorderedMap_FunctionNames)->Arg(64)->Arg(1024);

void BM_MapGetVsUnorderedMap_SharedPrefixPaths(benchmark::State& state) {
    map_vs_unordered(state, shared_prefix_paths(static_cast<int>(state.range(0))));
}
BENCHMARK(BM_MapGetVsUnorderedMap_SharedPrefixPaths)->Arg(64)->Arg(1024);

// Script paths of one site, as the runtime's maps hold them: the whitelist,
// the autorules map and the loaded-rules cache all share their first 16
// bytes ("/var/www/html/wp").
std::vector<std::string> site_paths(int n) {
    static const char* const dirs[] = {"wp-content/plugins/", "wp-content/themes/", "wp-content/uploads/",
                                       "wp-includes/", "wp-admin/includes/"};
    std::vector<std::string> out;
    out.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        out.push_back(std::string("/var/www/html/") + dirs[i % 5] + "module-" + std::to_string(i / 50) + "/file-" +
                      std::to_string(i) + ".php");
    return out;
}

// BM_ScriptPathLookups/<paths>: what the runtime's script lookups do, the
// full-key index kept next to a stored map (map_index::get), against
// std::unordered_map<std::string, ...>::find on the same probes (half hits,
// half misses), alternating in one loop: counter "index_ratio". Counter
// "stored_map_ratio": map_get_ on the stored map alone (its hash sees only
// the shared prefix), against unordered_map on a sample of the probes.
void BM_ScriptPathLookups(benchmark::State& state) {
    const std::vector<std::string> keys = site_paths(static_cast<int>(state.range(0)));
    std::vector<unsigned char> area;
    std::unordered_map<std::string, int32_t> um;
    map_base* m = fill_both(state, area, keys, um);
    if (m == nullptr) return;
    std::vector<std::string> probes;
    for (std::size_t i = 0; i < 1000; ++i) {
        probes.push_back(keys[(i * 7919) % keys.size()]);
        probes.push_back(keys[(i * 104729) % keys.size()] + ".bak");
    }
    const std::vector<std::string> sample(probes.begin(), probes.begin() + 20);
    map_index index;
    benchmark::DoNotOptimize(index.get(m, probes[0].c_str()));  // built when the map is loaded

    clock_type::duration index_time{}, um_time{}, stored_time{}, um_sample_time{};
    for (auto _ : state) {
        auto t0 = clock_type::now();
        for (const auto& p : probes) benchmark::DoNotOptimize(index.get(m, p.c_str()));
        auto t1 = clock_type::now();
        for (const auto& p : probes) benchmark::DoNotOptimize(um.find(p));
        auto t2 = clock_type::now();
        for (const auto& p : sample) benchmark::DoNotOptimize(map_get_(m, p.c_str()));
        auto t3 = clock_type::now();
        for (const auto& p : sample) benchmark::DoNotOptimize(um.find(p));
        auto t4 = clock_type::now();
        index_time += t1 - t0;
        um_time += t2 - t1;
        stored_time += t3 - t2;
        um_sample_time += t4 - t3;
    }
    auto sec = [](clock_type::duration d) { return std::chrono::duration<double>(d).count(); };
    const double n = static_cast<double>(state.iterations());
    state.counters["index_ns"] = sec(index_time) * 1e9 / (n * static_cast<double>(probes.size()));
    state.counters["unordered_ns"] = sec(um_time) * 1e9 / (n * static_cast<double>(probes.size()));
    state.counters["stored_map_us"] = sec(stored_time) * 1e6 / (n * static_cast<double>(sample.size()));
    state.counters["index_ratio"] = sec(index_time) / sec(um_time);
    state.counters["stored_map_ratio"] = sec(stored_time) / sec(um_sample_time);
}
BENCHMARK(BM_ScriptPathLookups)->Arg(100000)->Unit(benchmark::kMillisecond);

bool signed_less(char a, char b) { return static_cast<signed char>(a) < static_cast<signed char>(b); }

// Stored (reversed) key before the probe read from its end.
bool stored_before_probe(const std::string& stored, std::string_view probe) {
    return std::lexicographical_compare(stored.begin(), stored.end(), probe.rbegin(), probe.rend(), signed_less);
}

// Slot of a stored key that the probe ends with, for a set where no key ends
// another: the key is the greatest one not after the reversed probe.
long lower_bound_partial(const std::vector<std::string>& sorted, std::string_view probe) {
    auto it = std::lower_bound(sorted.begin(), sorted.end(), probe, stored_before_probe);
    auto is_ending = [&](const std::string& s) {
        return s.size() <= probe.size() && std::equal(s.begin(), s.end(), probe.rbegin());
    };
    if (it != sorted.end() && is_ending(*it)) return it - sorted.begin();
    if (it != sorted.begin() && is_ending(*(it - 1))) return it - 1 - sorted.begin();
    return -1;
}

void BM_FindPartialVsLowerBound(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    std::vector<unsigned char> area(16u << 20);
    brp_malloc_init2(area.data(), area.size());
    auto* set = static_cast<rev_ordered_set*>(brp_calloc(area.data(), 1, sizeof(rev_ordered_set)));
    tavo_initialize_rev_ordered_set(set, n, area.data());
    std::vector<std::string> sorted;
    for (int i = 0; i < n; ++i) {
        const std::string name = "plugin" + std::to_string(i * 7919 % (n * 10)) + "_" + std::to_string(i) + ".php";
        if (tavo_rev_ordered_set_insert(set, name.data(), static_cast<uint32_t>(name.size())) < 0) {
            state.SkipWithError("insert failed");
            return;
        }
        sorted.emplace_back(name.rbegin(), name.rend());
    }
    std::sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), signed_less);
    });
    std::vector<std::string> probes;
    for (int i = 0; i < n; ++i) {
        const std::string name = "plugin" + std::to_string(i * 7919 % (n * 10)) + "_" + std::to_string(i) + ".php";
        probes.push_back("/var/www/html/wp-content/plugins/" + name);
        probes.push_back("/var/www/html/wp-content/plugins/" + name + "5");
    }
    for (const auto& p : probes) {
        const bool ours = tavo_rev_ordered_find_partial(set, p.data(), static_cast<uint32_t>(p.size())) >= 0;
        const bool theirs = lower_bound_partial(sorted, p) >= 0;
        if (ours != theirs) {
            state.SkipWithError("the two lookups disagree");
            return;
        }
    }

    time_alternately(
        state, probes.size(),
        [&] {
            for (const auto& p : probes)
                benchmark::DoNotOptimize(tavo_rev_ordered_find_partial(set, p.data(), static_cast<uint32_t>(p.size())));
        },
        [&] {
            for (const auto& p : probes) benchmark::DoNotOptimize(lower_bound_partial(sorted, p));
        },
        "find_partial_ns", "lower_bound_ns", "find_partial_over_lower_bound");
}
BENCHMARK(BM_FindPartialVsLowerBound)->Arg(64)->Arg(4096);

}  // namespace
