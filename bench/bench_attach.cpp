// Attaching the rules of an install root, each against the work it cannot
// avoid, timed alternately in one loop:
//
//   BM_AttachDumpOverMmap       attach + release of a current mapped dump,
//                               over mmap of the same file and a read of
//                               every page ("attach_over_mmap");
//   BM_DumpAttachByRuleCount     the same at 1,000, 10,000 and 100,000 rules
//                               (the argument), built for it;
//   BM_AttachRulesFileOverRead  attach + release of a rules file (no dump),
//                               over one read of the whole file
//                               ("attach_over_read");
//   BM_DirtyAfterAttach         the private dirty bytes of the dump's mapping
//                               after an attach, next to the dump's size,
//                               without and with a whitelist (whose field in
//                               the root record is all the attach may write).
//
// The storage is built by the tool's own mkbin code from 1,000 generated rules.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cli_support.h"
#include "global_copy.h"
#include "mapped_dump.h"
#include "mkbin.h"
#include "tavo_storage.h"

namespace {

constexpr int RULES = 1000;

void write(const std::string& path, const std::string& text) {
    tavo_test::write_file(path, text);
    chmod(path.c_str(), 0644);
}

// Sources of count rules, each with its own detection and parameter condition.
std::string rules_yaml(int count = RULES) {
    std::string y =
        "preffix:\n  - E: [eval]\n  - D: [base64_decode]\n  - S: [system]\n  - I: [include]\n  - F: [fopen]\n"
        "rules_group:\n  - group:\n      group_id: 1\n      group_name: bench\n      app_name_id: 0\n"
        "      enabled: yes\nrules:\n";
    for (int i = 0; i < count; ++i) {
        y += "  - rule:\n      id: " + std::to_string(1000 + i) + "\n      detection: 'r:E\\|(D\\|){" +
             std::to_string(i % 7 + 1) + "}S\\|x" + std::to_string(i) + "'\n      check_buf: 'r:cmd" +
             std::to_string(i) + "[a-z]+'\n      group_id: 1\n      action: BLOCK\n";
    }
    return y;
}

// An install root with ".rules" built from the sources, optionally its
// current dump and a whitelist.
struct install {
    tavo_test::TempDir scratch;  // removed by this process only, not by the build's child
    std::string root;
    std::string rules, dump;
    bool wants_dump = false;
    bool ok = false;
    pid_t owner = getpid();

    install(bool with_dump, bool with_whitelist, int count = RULES) {
        if (scratch.path().empty()) return;
        root = scratch.path();
        rules = root + "/.rules";
        dump = root + "/.rulesdump";
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd) == nullptr || chdir(root.c_str()) != 0) return;
        write("rules.yaml", rules_yaml(count));
        const bool built = mk_binfile() == 0;
        unlink("rules.yaml");
        if (chdir(cwd) != 0 || !built) return;
        write(root + "/.tavo-lock", "");
        wants_dump = with_dump;
        if (with_whitelist) {
            // Version 4: one record for /index.php with the id 1000.
            const std::string path = "/index.php";
            std::string wl("\x04\0\0\0", 4);
            wl += static_cast<char>(path.size() + 1);
            wl += '\0';
            wl += path;
            wl += '\0';
            wl += '\x01';
            wl += std::string("\xe8\x03\0\0", 4);
            write(root + "/rules_whitelist", wl);
        }
        ok = true;
    }
    // Writes the dump of a root that wants one. Dumps are made after every
    // build: a dump is usable only where its mapping was made, and the
    // builds could leave something of this process there.
    void make_dump() {
        if (!ok || !wants_dump) return;
        ok = brp_create_mmap_dump(rules.c_str(), dump.c_str()) == 0;
        chmod(dump.c_str(), 0644);
        // Written back, so that only the attach's own writes count as dirty.
        int fd = open(dump.c_str(), O_RDONLY);
        if (fd >= 0) {
            fsync(fd);
            close(fd);
        }
    }
    // Makes this root the process's install root.
    bool use() const { return ok && tavo_set_install_root(root.c_str()) == 0; }
    ~install() {
        // The build's child process exits through the static destructors too.
        if (getpid() != owner) return;
        tavo_free_global_copy();
        tavo_set_install_root(nullptr);
    }
};

// The install roots the benchmarks use, built once per run: every rules
// file first, then the dumps.
install& install_for(bool with_dump, bool with_whitelist) {
    static std::unique_ptr<install> roots[2][2];
    if (!roots[0][0]) {
        roots[0][0] = std::make_unique<install>(false, false);
        roots[1][0] = std::make_unique<install>(true, false);
        roots[1][1] = std::make_unique<install>(true, true);
        roots[1][0]->make_dump();
        roots[1][1]->make_dump();
    }
    return *roots[with_dump][with_dump && with_whitelist];
}

bool attach_once(bool from_dump) {
    const int rc = tavo_make_global_copy(nullptr);
    const bool right_form = (tavo_global_storage.release == mmapdumpfile_free) == from_dump;
    benchmark::DoNotOptimize(tavo_global_copy);
    tavo_free_global_copy();
    return rc == 0 && right_form;
}

// Opens path for reading and gives its size; -1 when either fails.
int open_sized(const std::string& path, std::size_t* size) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0) {
        *size = static_cast<std::size_t>(st.st_size);
        return fd;
    }
    if (fd >= 0) close(fd);
    return -1;
}

// mmap of the whole file and a read of every page: what any use of a mapped
// file costs.
bool mmap_and_touch(const std::string& path) {
    std::size_t size = 0;
    int fd = open_sized(path, &size);
    if (fd < 0) return false;
    void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) return false;
    const long page = sysconf(_SC_PAGESIZE);
    unsigned sum = 0;
    for (std::size_t off = 0; off < size; off += static_cast<std::size_t>(page))
        sum += static_cast<const volatile unsigned char*>(p)[off];
    benchmark::DoNotOptimize(sum);
    munmap(p, size);
    return true;
}

// One read of the whole file into a fresh buffer.
bool read_whole(const std::string& path) {
    std::size_t size = 0;
    int fd = open_sized(path, &size);
    if (fd < 0) return false;
    std::vector<unsigned char> buf(size);
    const ssize_t n = read(fd, buf.data(), buf.size());
    close(fd);
    benchmark::DoNotOptimize(buf.data());
    return n == static_cast<ssize_t>(size);
}

template <typename Work, typename Baseline>
void time_against(benchmark::State& state, Work work, Baseline baseline, const char* ratio_name) {
    using clock = std::chrono::steady_clock;
    clock::duration w{}, b{};
    for (auto _ : state) {
        const auto t0 = clock::now();
        const bool work_ok = work();
        const auto t1 = clock::now();
        const bool base_ok = baseline();
        const auto t2 = clock::now();
        if (!work_ok || !base_ok) return state.SkipWithError("attach or baseline failed");
        w += t1 - t0;
        b += t2 - t1;
    }
    auto ns = [](clock::duration d) {
        return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
    };
    state.counters["attach_ns"] = benchmark::Counter(ns(w), benchmark::Counter::kAvgIterations);
    state.counters["baseline_ns"] = benchmark::Counter(ns(b), benchmark::Counter::kAvgIterations);
    state.counters[ratio_name] = b.count() > 0 ? ns(w) / ns(b) : 0.0;
}

void BM_AttachDumpOverMmap(benchmark::State& state) {
    install& in = install_for(true, false);
    if (!in.use()) return state.SkipWithError("could not build the install root");
    time_against(state, [] { return attach_once(true); }, [&] { return mmap_and_touch(in.dump); },
                 "attach_over_mmap");
}

void BM_DumpAttachByRuleCount(benchmark::State& state) {
    // One root at a time, each built and dumped when first asked for.
    static std::unique_ptr<install> root;
    static int built_for = 0;
    const int count = static_cast<int>(state.range(0));
    if (built_for != count) {
        root.reset();
        root = std::make_unique<install>(true, false, count);
        root->make_dump();
        built_for = count;
    }
    if (!root->use()) return state.SkipWithError("could not build the install root");
    time_against(state, [] { return attach_once(true); }, [&] { return mmap_and_touch(root->dump); },
                 "attach_over_mmap");
    struct stat st;
    state.counters["dump_bytes"] = stat(root->dump.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : 0.0;
}

void BM_AttachRulesFileOverRead(benchmark::State& state) {
    install& in = install_for(false, false);
    if (!in.use()) return state.SkipWithError("could not build the install root");
    time_against(state, [] { return attach_once(false); }, [&] { return read_whole(in.rules); },
                 "attach_over_read");
}

// Private_Dirty of the mapping that starts at address, in bytes, or -1.
long private_dirty_bytes(uintptr_t address) {
    std::ifstream smaps("/proc/self/smaps");
    char start[32];
    std::snprintf(start, sizeof start, "%lx-", static_cast<unsigned long>(address));
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        if (line.rfind(start, 0) == 0) {
            inside = true;
        } else if (inside && line.rfind("Private_Dirty:", 0) == 0) {
            return std::stol(line.substr(14)) * 1024;
        }
    }
    return -1;
}

void BM_DirtyAfterAttach(benchmark::State& state) {
    install& in = install_for(true, state.range(0) != 0);
    if (!in.use()) return state.SkipWithError("could not build the install root");
    long dirty = -1;
    for (auto _ : state) {
        if (tavo_make_global_copy(nullptr) != 0 || tavo_global_storage.release != mmapdumpfile_free)
            return state.SkipWithError("the dump was not attached");
        dirty = private_dirty_bytes(reinterpret_cast<uintptr_t>(tavo_global_storage.area) - MMAP_DUMP_HEADER_SIZE);
        tavo_free_global_copy();
    }
    struct stat st;
    stat(in.dump.c_str(), &st);
    state.counters["private_dirty_bytes"] = static_cast<double>(dirty);
    state.counters["dump_bytes"] = static_cast<double>(st.st_size);
}

}  // namespace

BENCHMARK(BM_AttachDumpOverMmap)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DumpAttachByRuleCount)->ArgName("rules")->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AttachRulesFileOverRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirtyAfterAttach)->ArgName("whitelist")->Arg(0)->Arg(1)->Iterations(20);
