// Costs on the per-call path of the runtime: the queue buffer and the timing
// counters, each against a baseline timed in the same loop.
//
// BM_QueueAddVsMemcpy: tavo_queue_buffer_add of alternating letters (every
// call recorded, the text moving back to the end of the area now and then)
// against a plain memcpy of the same two bytes per entry; counters
// "queue_add_ns", "memcpy_ns", "queue_over_memcpy", and "allocs_per_add"
// (heap allocations made during the adds, per add).
//
// BM_CounterAddRule{Inactive,Active}VsClock: tavo_counter_saver_add_rule on
// 64 ids against a plain clock_gettime(CLOCK_MONOTONIC); counters
// "add_rule_ns", "clock_gettime_ns", "add_rule_over_clock" and
// "allocs_per_add".
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "tavo_storage.h"

// Every heap allocation of the process is counted, so a benchmark can show
// that its operation makes none.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);

namespace {
std::uint64_t heap_allocations = 0;
}  // namespace

extern "C" void* malloc(std::size_t n) {
    ++heap_allocations;
    return __libc_malloc(n);
}
extern "C" void* calloc(std::size_t n, std::size_t size) {
    ++heap_allocations;
    return __libc_calloc(n, size);
}
extern "C" void* realloc(void* p, std::size_t n) {
    ++heap_allocations;
    return __libc_realloc(p, n);
}

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int OPS_PER_ROUND = 1024;

// Runs ours and then the baseline once per iteration, each doing
// OPS_PER_ROUND operations, and reports the time per operation of each,
// their ratio, and the heap allocations per operation made by ours.
template <typename Ours, typename Baseline>
void time_against(benchmark::State& state, Ours ours, Baseline baseline, const char* ours_ns,
                  const char* baseline_ns, const char* ratio) {
    if (heap_allocations == 0) {  // the benchmark library has allocated by now
        state.SkipWithError("heap allocations are not being counted");
        return;
    }
    clock_type::duration ours_time{}, baseline_time{};
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = heap_allocations;
        auto t0 = clock_type::now();
        ours();
        auto t1 = clock_type::now();
        allocations += heap_allocations - before;
        baseline();
        auto t2 = clock_type::now();
        ours_time += t1 - t0;
        baseline_time += t2 - t1;
    }
    const double ops = static_cast<double>(state.iterations()) * OPS_PER_ROUND;
    state.counters[ours_ns] = std::chrono::duration<double, std::nano>(ours_time).count() / ops;
    state.counters[baseline_ns] = std::chrono::duration<double, std::nano>(baseline_time).count() / ops;
    state.counters[ratio] =
        std::chrono::duration<double>(ours_time).count() / std::chrono::duration<double>(baseline_time).count();
    state.counters["allocs_per_add"] = static_cast<double>(allocations) / ops;
    state.SetItemsProcessed(static_cast<int64_t>(ops));
}

void BM_QueueAddVsMemcpy(benchmark::State& state) {
    tavo_queue_buffer_init(0);
    static char area[TAVO_QUEUE_BUFFER_SIZE];
    const char entries[2][2] = {{'a', '|'}, {'b', '|'}};
    std::size_t at = sizeof area;
    time_against(
        state,
        [] {
            for (int i = 0; i < OPS_PER_ROUND; ++i) tavo_queue_buffer_add(i % 2 == 0 ? 'a' : 'b');
            benchmark::DoNotOptimize(tavo_queue_buffer_string());
        },
        [&] {
            for (int i = 0; i < OPS_PER_ROUND; ++i) {
                if (at < 2) at = sizeof area;
                at -= 2;
                std::memcpy(area + at, entries[i % 2], 2);
                benchmark::DoNotOptimize(area + at);
            }
            benchmark::ClobberMemory();
        },
        "queue_add_ns", "memcpy_ns", "queue_over_memcpy");
}
BENCHMARK(BM_QueueAddVsMemcpy);

void add_rule_vs_clock(benchmark::State& state, bool active) {
    tavo_counter_saver_set_active(1, 1);
    tavo_counter_saver_reset();
    tavo_counter_saver_set_active(active ? 1 : 0, 1);
    const std::uint64_t start = tavo_rdtsc();
    time_against(
        state,
        [&] {
            for (int i = 0; i < OPS_PER_ROUND; ++i)
                benchmark::DoNotOptimize(tavo_counter_saver_add_rule(1 + i % 64, start));
        },
        [] {
            for (int i = 0; i < OPS_PER_ROUND; ++i) {
                timespec ts;
                clock_gettime(CLOCK_MONOTONIC, &ts);
                benchmark::DoNotOptimize(ts);
            }
        },
        "add_rule_ns", "clock_gettime_ns", "add_rule_over_clock");
    if (tavo_counter_saver_get_items() != (active ? 64 : 0)) state.SkipWithError("unexpected number of ids counted");
    tavo_counter_saver_set_active(0, 0);
}

void BM_CounterAddRuleInactiveVsClock(benchmark::State& state) { add_rule_vs_clock(state, false); }
BENCHMARK(BM_CounterAddRuleInactiveVsClock);

void BM_CounterAddRuleActiveVsClock(benchmark::State& state) { add_rule_vs_clock(state, true); }
BENCHMARK(BM_CounterAddRuleActiveVsClock);

}  // namespace
