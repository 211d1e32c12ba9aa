// Filling the parameter registry for a hooked call against plain copies.
//
// BM_AddParams/<bytes>: empty the registry and add ten values of <bytes>
// bytes each, as the host does for a call with ten arguments.
// BM_AddWholeParams/<bytes>: the same with whole values (what the host hands
// over: every byte, a value longer than a slot read in place).
// BM_MemcpyBaseline/<bytes>: ten plain memcpy of the same bytes into a
// static table of the same shape. Both run in the same program, so the two
// figures compare directly; adding a parameter allocates nothing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "call_params.h"
#include "tavo_storage.h"

namespace {

constexpr int VALUES_PER_CALL = PARAM_SLOT_COUNT;

char baseline_table[PARAM_SLOT_COUNT][PARAM_SLOT_SIZE];

void BM_AddParams(benchmark::State& state) {
    const std::string value(static_cast<std::size_t>(state.range(0)), 'p');
    for (auto _ : state) {
        tavo_free_func_params_new();
        for (int i = 0; i < VALUES_PER_CALL; ++i)
            benchmark::DoNotOptimize(tavo_add_func_param_value_add_new(value.c_str(), value.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * VALUES_PER_CALL);
    state.SetBytesProcessed(state.iterations() * VALUES_PER_CALL * state.range(0));
}

void BM_AddWholeParams(benchmark::State& state) {
    const std::string value(static_cast<std::size_t>(state.range(0)), 'p');
    for (auto _ : state) {
        tavo_free_func_params_new();
        for (int i = 0; i < VALUES_PER_CALL; ++i)
            benchmark::DoNotOptimize(tavo_add_func_param_whole(value.c_str(), value.size()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * VALUES_PER_CALL);
    state.SetBytesProcessed(state.iterations() * VALUES_PER_CALL * state.range(0));
}

void BM_MemcpyBaseline(benchmark::State& state) {
    const std::string value(static_cast<std::size_t>(state.range(0)), 'p');
    for (auto _ : state) {
        for (int i = 0; i < VALUES_PER_CALL; ++i) {
            benchmark::DoNotOptimize(baseline_table);
            std::memcpy(baseline_table[i] + PARAM_PREFIX_SIZE, value.c_str(), value.size());
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * VALUES_PER_CALL);
    state.SetBytesProcessed(state.iterations() * VALUES_PER_CALL * state.range(0));
}

}  // namespace

BENCHMARK(BM_AddParams)->Arg(8)->Arg(64)->Arg(1024);
BENCHMARK(BM_AddWholeParams)->Arg(8)->Arg(64)->Arg(1024)->Arg(100000);
BENCHMARK(BM_MemcpyBaseline)->Arg(8)->Arg(64)->Arg(1024);
