// Loading a mapped dump against restoring the rules file it was made from.
//
// BM_LoadMappedDump and BM_RestoreRulesFile time each path on its own;
// BM_RestoreOverLoad runs both alternately in one loop and reports their
// ratio (restore time / load time) as the counter "restore_over_load".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "byte_io.h"
#include "cli_support.h"
#include "mapped_dump.h"
#include "region_allocator.h"
#include "rules_file.h"

namespace {

// Fills an area with linked 32-byte records (each pointing at the one before
// it and at a short string), the shape of a storage full of rule records.
void build_area(unsigned char* area, uint64_t size) {
    brp_malloc_init2(area, size);
    brp_make_pointers_table(area, 1);
    void* prev = nullptr;
    for (;;) {
        void* rec = brp_calloc(area, 1, 32);
        char* name = rec ? brp_strdup(area, "include_once") : nullptr;
        if (name == nullptr) break;
        tavo::set_ptr_field(rec, 0, prev);
        tavo::set_ptr_field(rec, 8, name);
        tavo::set_field<uint64_t>(rec, 16, reinterpret_cast<uintptr_t>(prev) & 0xFFFF);
        prev = rec;
    }
    brp_set_pointer_to_number(area, 0, prev);
}

// A rules file and the dump made from it, in a private temporary directory.
struct files {
    tavo_test::TempDir scratch;
    std::string dir, rules, dump;
    bool ok = false;

    explicit files(uint64_t size) {
        if (scratch.path().empty()) return;
        dir = scratch.path();
        rules = dir + "/bench.rules";
        dump = dir + "/bench.rulesdump";
        std::vector<unsigned char> a(size), b(size);
        build_area(a.data(), size);
        build_area(b.data(), size);
        ok = brp_dump_area(a.data(), b.data(), rules.c_str(), TAVO_RULES_FILE_KEY) == 0 &&
             brp_create_mmap_dump(rules.c_str(), dump.c_str()) == 0;
    }
};

files& files_for(uint64_t size) {
    static std::map<uint64_t, std::unique_ptr<files>> made;
    auto& f = made[size];
    if (!f) f = std::make_unique<files>(size);
    return *f;
}

// Loads the dump and reads its root record, as an attach would.
bool load_once(const files& f) {
    brp_release_fn release = nullptr;
    void* area = brp_restore_mmap_dump(f.dump.c_str(), &release);
    if (area == nullptr) return false;
    benchmark::DoNotOptimize(brp_get_pointer_with_number(area, 0));
    release(area);
    return true;
}

bool restore_once(const files& f) {
    void* area = brp_restore_dump(f.rules.c_str(), TAVO_RULES_FILE_KEY);
    if (area == nullptr) return false;
    benchmark::DoNotOptimize(brp_get_pointer_with_number(area, 0));
    std::free(area);
    return true;
}

// Times one path on its own; error names what failed.
void time_each(benchmark::State& state, bool (*once)(const files&), const char* error) {
    files& f = files_for(static_cast<uint64_t>(state.range(0)));
    if (!f.ok) return state.SkipWithError("could not write the files");
    for (auto _ : state)
        if (!once(f)) return state.SkipWithError(error);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_LoadMappedDump(benchmark::State& state) { time_each(state, load_once, "dump not loadable at its address"); }

void BM_RestoreRulesFile(benchmark::State& state) { time_each(state, restore_once, "rules file not restorable"); }

void BM_RestoreOverLoad(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    files& f = files_for(static_cast<uint64_t>(state.range(0)));
    if (!f.ok) return state.SkipWithError("could not write the files");
    clock::duration load{}, restore{};
    for (auto _ : state) {
        auto t0 = clock::now();
        bool loaded = load_once(f);
        auto t1 = clock::now();
        bool restored = restore_once(f);
        auto t2 = clock::now();
        if (!loaded || !restored) return state.SkipWithError("load or restore failed");
        load += t1 - t0;
        restore += t2 - t1;
    }
    state.counters["load_ns"] = benchmark::Counter(
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(load).count()),
        benchmark::Counter::kAvgIterations);
    state.counters["restore_ns"] = benchmark::Counter(
        static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(restore).count()),
        benchmark::Counter::kAvgIterations);
    state.counters["restore_over_load"] =
        load.count() > 0 ? static_cast<double>(restore.count()) / static_cast<double>(load.count()) : 0.0;
}

}  // namespace

BENCHMARK(BM_LoadMappedDump)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_RestoreRulesFile)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
BENCHMARK(BM_RestoreOverLoad)->Arg(64 << 10)->Arg(1 << 20)->Arg(16 << 20);
