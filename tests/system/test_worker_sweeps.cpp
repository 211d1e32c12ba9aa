// Worker sweeps: the installation files damaged by bad luck (one byte flipped,
// checksum left as it was) and by an attacker (one byte flipped and the
// checksum recomputed), each attached and judged the way a PHP worker does,
// through replay over the example rules and traces. Every case must end
// either refused (the rules file beside it used instead) or judged exactly as
// the undamaged file judges: never a signal, never a run without rules. The
// counts are printed. A forged file whose compiled expressions differ from
// what their texts compile to is counted apart and not judged: bytecode runs
// as it stands, and only the trust model keeps such a file out.
//
// The suite flips at a stride; scripts/worker-sweeps.sh sets
// TAVO_SWEEP_EVERY_BYTE=1 to flip every byte.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "byte_io.h"
#include "cli_support.h"
#include "forged_expressions.h"
#include "install_root.h"
#include "mapped_dump.h"
#include "region_allocator.h"
#include "command_line.h"
#include "replay.h"
#include "rules_file.h"
#include "rules_file_decode.h"
#include "script_rules.h"
#include "tavo_storage.h"

namespace {

using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

bool every_byte() {
    const char* v = std::getenv("TAVO_SWEEP_EVERY_BYTE");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

// Cases of the suite per sweep: each is a forked worker.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t CASES = 150;
#else
constexpr std::size_t CASES = 500;
#endif

struct counts {
    std::size_t cases = 0, refused = 0, same = 0, differed = 0, signalled = 0, forged = 0;
};

void print(const char* name, std::size_t size, std::size_t stride, const counts& c) {
    std::printf("[ sweep    ] %s (%zu bytes, every %zu): %zu cases: %zu refused (the rules file used, or the "
                "script rules dropped), %zu judged as the undamaged file, %zu judged otherwise, %zu signals, %zu "
                "forged compiled expressions (trusted, not judged)\n",
                name, size, stride, c.cases, c.refused, c.same, c.differed, c.signalled, c.forged);
}

// The rules file's area, decoded, and a writer for a changed one: the file
// as the tool writes it, with its checksum recomputed.
std::string rules_file_with_area(const std::string& file, const std::vector<unsigned char>& area) {
    std::string out = file;
    const std::size_t header = 21 + 16 * tavo::load<uint64_t>(file.data() + 13);
    std::vector<unsigned char> scrambled = area;
    tavo::store<uint32_t>(out.data() + 9, tavo_test::crc32_bitwise(area.data(), area.size()));
    brp_scramble(scrambled.data(), scrambled.size(), TAVO_RULES_FILE_KEY);
    std::memcpy(out.data() + header, scrambled.data(), scrambled.size());
    return out;
}

// The dump with its area checksum recomputed.
std::string dump_with_checksum(std::string dump) {
    tavo::store<uint32_t>(dump.data() + 4,
                          tavo_test::crc32_bitwise(reinterpret_cast<const unsigned char*>(dump.data()) + 32,
                                                   dump.size() - 32));
    return dump;
}

// An install root with the example rules: ".rules", ".rulesdump" made in
// this process (so that its address is free in every forked worker), the
// lock file, and the example traces.
class WorkerSweeps : public ::testing::Test {
protected:
    static TempDir* dir;
    static std::string rules, dump, baseline, script_baseline, no_script_baseline;
    static std::map<std::string, std::string> script_files;
    static std::pair<void*, std::size_t> reserved;

    // In a worker: the dump's address made free again.
    static void free_dump_address() { munmap(reserved.first, reserved.second); }

    static constexpr const char* SCRIPT_RULES =
        "rules:\n"
        "  - rule:\n      id: 2001\n      description: eval in the scripted page\n"
        "      detection: 'r:E\\|'\n      funcname: eval\n      level: 1\n      group_id: 1\n"
        "      action: BLOCK\n      script: /srv/app/scripted.php\n"
        "  - rule:\n      id: 2002\n      description: system in the other page\n"
        "      detection: 'r:S\\|'\n      level: 1\n      group_id: 1\n      script: /srv/app/other.php\n";
    static constexpr const char* SCRIPT_TRACE =
        "requests:\n"
        "  - script: /srv/app/scripted.php\n    level: 1\n    calls:\n"
        "      - function: eval\n        args: [\"$a = 1;\"]\n"
        "      - function: system\n        args: [\"ls\"]\n"
        "  - script: /srv/app/other.php\n    level: 1\n    calls:\n"
        "      - function: eval\n        args: [\"$a = 1;\"]\n"
        "      - function: system\n        args: [\"ls\"]\n";

    static std::string root() { return dir->file("root") + "/"; }

    static void SetUpTestSuite() {
        dir = new TempDir;
        const std::string src = dir->file("src");
        ASSERT_EQ(mkdir(src.c_str(), 0700), 0);
        ASSERT_EQ(mkdir(dir->file("root").c_str(), 0700), 0);
        tavo_test::copy_dir_files(EXAMPLES_DIR, src);
        RunResult b = run_tool(src, {"mkbin"});
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        rules = read_file(src + "/.rules");
        ASSERT_EQ(brp_create_mmap_dump((src + "/.rules").c_str(), (src + "/.rulesdump").c_str()), 0);
        dump = read_file(src + "/.rulesdump");
        // The dump's address stays reserved in this process, so that nothing
        // it maps later lands there; each worker frees it before attaching.
        reserved = {reinterpret_cast<void*>(tavo::load<uint64_t>(dump.data() + 8)), dump.size()};
        ASSERT_EQ(mmap(reserved.first, reserved.second, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0),
                  reserved.first);
        write_file(root() + ".tavo-lock", "");
        // Script rules for a script of a trace of their own.
        write_file(src + "/scripts.yaml", SCRIPT_RULES);
        write_file(dir->file("scripts.trace.yaml"), SCRIPT_TRACE);
        RunResult s = run_tool(src, {"mksbins", "scripts.yaml"});
        ASSERT_EQ(s.status, 0) << s.out << s.err;
        ASSERT_EQ(mkdir((root() + TAVO_SCRIPT_RULES_DIR).c_str(), 0700), 0);
        for (const auto& e : std::filesystem::directory_iterator(src)) {
            const std::string ext = e.path().extension().string();
            if (ext == ".srule" || ext == ".slist") script_files[e.path().filename().string()] = read_file(e.path().string());
        }
        ASSERT_EQ(script_files.size(), 3u);
        const RunResult good = judge(rules, dump);
        ASSERT_EQ(good.status, 0) << good.out << good.err;
        ASSERT_NE(good.out.find("(mapped dump)"), std::string::npos) << good.out;
        baseline = verdicts(good.out);
        ASSERT_NE(baseline.find("detections"), std::string::npos) << good.out;
        const RunResult with = judge_scripts();
        ASSERT_EQ(with.status, 0) << with.out << with.err;
        script_baseline = with.out;
        const std::string dir_path = root() + "phptavorin.compiled.rules";
        std::filesystem::rename(dir_path, dir_path + ".off");
        const RunResult without = judge_scripts(false);
        std::filesystem::rename(dir_path + ".off", dir_path);
        ASSERT_EQ(without.status, 0) << without.out << without.err;
        no_script_baseline = without.out;
        ASSERT_NE(script_baseline, no_script_baseline);
    }
    static void TearDownTestSuite() {
        if (reserved.first != nullptr) munmap(reserved.first, reserved.second);
        delete dir;
        dir = nullptr;
    }

    // The output without its first line, which names the file attached.
    static std::string verdicts(const std::string& out) {
        const std::size_t nl = out.find('\n');
        return nl == std::string::npos ? std::string() : out.substr(nl + 1);
    }

    // Installs the two files (the dump newer than the rules file) and runs
    // both example traces through replay in a forked worker.
    static void install(const std::string& rules_bytes, const std::string& dump_bytes) {
        write_file(root() + ".rules", rules_bytes);
        write_file(root() + ".rulesdump", dump_bytes);
        const time_t now = std::time(nullptr);
        tavo_test::set_mtime(root() + ".rules", now - 10);
        tavo_test::set_mtime(root() + ".rulesdump", now);
    }

    static RunResult judge(const std::string& rules_bytes, const std::string& dump_bytes) {
        install(rules_bytes, dump_bytes);
        return tavo_test::run_in_child(
            [] {
                // A worker that tries to take the machine's memory fails
                // instead: the attach must stay within a small multiple of
                // the file.
                const rlimit as{std::size_t{2} << 30, std::size_t{2} << 30};
#if !defined(__SANITIZE_ADDRESS__)
                setrlimit(RLIMIT_AS, &as);
#else
                (void)as;
#endif
                free_dump_address();
                alarm(20);
                leave_if_forged();
                const std::string r = root();
                int status = 0;
                for (const char* trace : {"attacks.trace.yaml", "benign.trace.yaml"}) {
                    std::string t = dir->file("src/") + trace;
                    const command_line line{0, nullptr, {t.c_str()}, {{"--root", r.c_str()}}};
                    status |= replay_trace_file(line);
                    tavo_free_global_copy();
                }
                std::fflush(nullptr);
                _exit(status);
            },
            dir->path());
    }

    // In a worker, before the replay: ends it with FORGED when the storage it
    // attaches runs a forged compiled expression (see forged_expressions.h).
    static void leave_if_forged() {
        if (tavo_set_install_root(root().c_str()) == 0 && tavo_make_global_copy(nullptr) == 0 &&
            !tavo_test::expressions_match_their_texts(tavo_get_global_data()))
            _exit(FORGED);
        tavo_free_global_copy();
        tavo_set_install_root(nullptr);
    }
    static constexpr int FORGED = 77;

    // The script trace over the installed files, in a forked worker.
    static RunResult judge_scripts(bool with_files = true) {
        install(rules, dump);
        if (with_files)
            for (const auto& [name, bytes] : script_files) write_file(root() + TAVO_SCRIPT_RULES_DIR + name, bytes);
        return tavo_test::run_in_child(
            [] {
                free_dump_address();
                alarm(20);
                const std::string rt = root();
                const std::string t = dir->file("scripts.trace.yaml");
                const command_line line{0, nullptr, {t.c_str()}, {{"--root", rt.c_str()}}};
                const int status = replay_trace_file(line);
                std::fflush(nullptr);
                _exit(status);
            },
            dir->path());
    }

    // One case: refused when the worker attached the rules file, the same
    // when its verdicts are the undamaged dump's.
    // A hostile change may change a verdict (a rule's own bytes are the
    // attacker's): then only signals fail.
    static void count(counts& c, const RunResult& r, std::size_t off, bool hostile = false) {
        ++c.cases;
        if (r.term_signal != 0) {
            ++c.signalled;
            ADD_FAILURE() << "signal " << r.term_signal << " at offset " << off << "\n" << r.err;
            return;
        }
        if (r.status == FORGED) {
            ++c.forged;
            return;
        }
        const bool from_rules_file = r.out.find("(rules file)") < r.out.find('\n');
        const std::string v = verdicts(r.out);
        // Each of the two traces prints its own attach line.
        std::string rest = v;
        const std::size_t second = rest.find("attached: ");
        if (second != std::string::npos) rest.erase(second, rest.find('\n', second) - second + 1);
        std::string base = baseline;
        const std::size_t base_second = base.find("attached: ");
        if (base_second != std::string::npos) base.erase(base_second, base.find('\n', base_second) - base_second + 1);
        if (r.status == 0 && rest == base) {
            (from_rules_file ? c.refused : c.same)++;
            return;
        }
        ++c.differed;
        if (!hostile) ADD_FAILURE() << "status " << r.status << "\n" << r.out << r.err;
    }

    static std::size_t stride_for(std::size_t size, std::size_t cases = CASES) {
        return every_byte() ? 1 : std::max<std::size_t>(1, size / cases);
    }
};

TempDir* WorkerSweeps::dir = nullptr;
std::string WorkerSweeps::rules, WorkerSweeps::dump, WorkerSweeps::baseline, WorkerSweeps::script_baseline,
    WorkerSweeps::no_script_baseline;
std::map<std::string, std::string> WorkerSweeps::script_files;
std::pair<void*, std::size_t> WorkerSweeps::reserved;

// Bad luck: one bit of the dump's area flipped, its checksum as it was.
TEST_F(WorkerSweeps, MappedDumpAreaFlips) {
    counts c;
    const std::size_t area = MMAP_DUMP_HEADER_SIZE, stride = stride_for(dump.size() - area);
    for (std::size_t off = area; off < dump.size(); off += stride) {
        std::string b = dump;
        b[off] = static_cast<char>(b[off] ^ (1 << (off % 8)));
        count(c, judge(rules, b), off);
    }
    print(".rulesdump area flips", dump.size(), stride, c);
    EXPECT_EQ(c.differed + c.signalled, 0u);
}

// An attacker: one byte of the dump's area changed and the checksum
// recomputed, so only the record walk stands between the bytes and the
// worker. A dump without a checksum (the older kind) is the same case.
TEST_F(WorkerSweeps, MappedDumpHostileWithValidChecksum) {
    counts c;
    const std::size_t area = MMAP_DUMP_HEADER_SIZE, stride = stride_for(dump.size() - area);
    for (std::size_t off = area; off < dump.size(); off += stride) {
        std::string b = dump;
        b[off] = static_cast<char>(b[off] ^ (1 << (off % 8)));
        if (off % 2 == 0)
            b = dump_with_checksum(b);
        else
            tavo::store<uint32_t>(b.data() + 4, 0);
        count(c, judge(rules, b), off, true);
    }
    print(".rulesdump hostile, checksum valid or absent", dump.size(), stride, c);
    EXPECT_EQ(c.signalled, 0u);
}

// An attacker: the rules file's area changed and its checksum recomputed,
// with no dump beside it to fall back from (a refusal attaches nothing: the
// worker reports it and ends, which counts as refused).
TEST_F(WorkerSweeps, RulesFileHostileWithValidChecksum) {
    tavo_test::decoded_rules_file d;
    ASSERT_TRUE(tavo_test::decode_rules_file(rules, TAVO_RULES_FILE_KEY, d));
    counts c;
    const std::size_t stride = stride_for(d.area.size());
    for (std::size_t off = 0; off < d.area.size(); off += stride) {
        std::vector<unsigned char> area = d.area;
        area[off] = static_cast<unsigned char>(area[off] ^ (1 << (off % 8)));
        // An older dump is passed over for the rules file.
        write_file(root() + ".rulesdump", dump);
        tavo_test::set_mtime(root() + ".rulesdump", 1000);
        const std::string hostile = rules_file_with_area(rules, area);
        write_file(root() + ".rules", hostile);
        const RunResult r = tavo_test::run_in_child(
            [] {
                free_dump_address();
                alarm(20);
                leave_if_forged();
                const std::string rt = root();
                std::string t = dir->file("src/attacks.trace.yaml");
                const command_line line{0, nullptr, {t.c_str()}, {{"--root", rt.c_str()}}};
                std::fflush(nullptr);
                _exit(replay_trace_file(line));
            },
            dir->path());
        ++c.cases;
        if (r.term_signal != 0) {
            ++c.signalled;
            ADD_FAILURE() << "signal " << r.term_signal << " at " << off << "\n" << r.err;
        } else if (r.status == FORGED) {
            ++c.forged;
        } else if (r.status == 255) {
            ++c.refused;
        } else if (r.status == 0) {
            ++c.same;
        } else {
            ++c.differed;  // a changed rule may change a verdict: no failure
        }
    }
    print(".rules hostile, checksum valid", rules.size(), stride, c);
    EXPECT_EQ(c.signalled, 0u);
}

// Per-script files: the script list and a script's rules, flipped with
// their checksum as it was (each must be dropped, with the verdicts of no
// script rules) and with it recomputed (no signal, whatever they judge).
TEST_F(WorkerSweeps, ScriptFilesFlippedAndHostile) {
    tavo_test::decoded_rules_file d;
    std::vector<std::string> names;
    for (const auto& f : script_files) names.push_back(f.first);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string good = script_files[name];
        ASSERT_TRUE(tavo_test::decode_rules_file(good, TAVO_RULES_FILE_KEY, d));
        // What the worker judges without this one file.
        script_files.erase(name);
        unlink((root() + TAVO_SCRIPT_RULES_DIR + name).c_str());
        const RunResult dropped = judge_scripts();
        script_files[name] = good;
        ASSERT_EQ(dropped.status, 0) << dropped.out << dropped.err;
        for (const bool hostile : {false, true}) {
            counts c;
            const std::size_t stride = stride_for(d.area.size(), CASES / 5);
            for (std::size_t off = 0; off < d.area.size(); off += stride) {
                std::vector<unsigned char> area = d.area;
                area[off] = static_cast<unsigned char>(area[off] ^ (1 << (off % 8)));
                std::string bytes = rules_file_with_area(good, area);
                if (!hostile) tavo::store<uint32_t>(bytes.data() + 9, d.checksum);
                script_files[name] = bytes;
                const RunResult r = judge_scripts();
                ++c.cases;
                if (r.term_signal != 0) {
                    ++c.signalled;
                    ADD_FAILURE() << "signal " << r.term_signal << " at " << off << "\n" << r.err;
                } else if (r.status == 0 && r.out == dropped.out) {
                    ++c.refused;
                } else if (r.status == 0 && r.out == script_baseline) {
                    ++c.same;
                } else {
                    ++c.differed;
                    if (!hostile) ADD_FAILURE() << "at " << off << "\n" << r.out << r.err;
                }
            }
            script_files[name] = good;
            print((name + (hostile ? " hostile, checksum valid" : " flips")).c_str(), good.size(), stride, c);
            EXPECT_EQ(c.signalled, 0u);
        }
    }
}

}  // namespace
