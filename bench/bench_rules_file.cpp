// Loading a rules file against reading it: restoring a 16 MiB area
// (one read, one backward unscramble pass, checksum, relocation) compared
// with one plain read of the same file into a buffer: counter
// "restore_over_read" against a buffer already read into before (its pages
// are there), "restore_over_fresh_read" against a new buffer per read, as
// the restore takes one.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "byte_io.h"
#include "cli_support.h"
#include "region_allocator.h"
#include "rules_file.h"

namespace {

constexpr std::size_t AREA_SIZE = 16 << 20;

// Fills an area with linked 64-byte records, each holding a pointer to the
// one before it, until it is nearly full.
void build(void* area) {
    brp_malloc_init2(area, AREA_SIZE);
    void* prev = brp_calloc(area, 1, 64);
    brp_make_pointers_table(area, 1);
    brp_set_pointer_to_number(area, 0, prev);
    while (void* rec = brp_calloc(area, 1, 64)) {
        tavo::store_ptr(rec, prev);
        std::memset(static_cast<unsigned char*>(rec) + 8, 0x41, 40);
        prev = rec;
    }
}

struct sample {
    tavo_test::TempDir scratch;
    std::string dir, path;
    sample() {
        dir = scratch.path();
        path = dir + "/bench.rules";
        std::vector<unsigned char> a(AREA_SIZE), b(AREA_SIZE);
        build(a.data());
        build(b.data());
        brp_dump_area(a.data(), b.data(), path.c_str(), TAVO_RULES_FILE_KEY);
    }
};

double read_once(const std::string& path, std::vector<unsigned char>& buf) {
    const auto t0 = std::chrono::steady_clock::now();
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    fstat(fd, &st);
    buf.resize(static_cast<std::size_t>(st.st_size));
    ssize_t n = read(fd, buf.data(), buf.size());
    close(fd);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same read into a buffer of its own, as a restore has to take one: the
// pages of a fresh buffer are met for the first time by the read.
double read_once_fresh(const std::string& path) {
    const auto t0 = std::chrono::steady_clock::now();
    int fd = open(path.c_str(), O_RDONLY);
    struct stat st;
    fstat(fd, &st);
    void* buf = std::malloc(static_cast<std::size_t>(st.st_size));
    ssize_t n = read(fd, buf, static_cast<std::size_t>(st.st_size));
    close(fd);
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
    std::free(buf);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_RestoreVersusRead(benchmark::State& state) {
    static sample s;
    std::vector<unsigned char> plain;
    double restore_total = 0, read_total = 0, fresh_total = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        void* area = brp_restore_dump(s.path.c_str(), TAVO_RULES_FILE_KEY);
        const double restore = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!area) {
            state.SkipWithError("restore failed");
            break;
        }
        benchmark::DoNotOptimize(area);
        std::free(area);
        state.SetIterationTime(restore);
        restore_total += restore;
        read_total += read_once(s.path, plain);
        fresh_total += read_once_fresh(s.path);
    }
    state.counters["restore_over_read"] = read_total > 0 ? restore_total / read_total : 0;
    state.counters["restore_over_fresh_read"] = fresh_total > 0 ? restore_total / fresh_total : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(AREA_SIZE));
}

}  // namespace

BENCHMARK(BM_RestoreVersusRead)->UseManualTime()->Unit(benchmark::kMillisecond);
