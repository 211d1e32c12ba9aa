// Damage sweeps: every truncation length and a bit flip at every header
// offset and at a stride over the rest (a checksum covers it) of small real
// files, each through the
// reader or command that takes it. Every case must end refused or working,
// never with a signal or a sanitizer report. The counts are printed.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "area_bounds.h"
#include "byte_io.h"
#include "cli_support.h"
#include "test.h"
#include "map.h"
#include "region_allocator.h"
#include "mapped_dump.h"
#include "restore_verification.h"
#include "rules_file.h"
#include "rules_whitelist.h"
#include "tavo_storage.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

enum class outcome { refused, working };

struct sweep_counts {
    std::size_t cases = 0, refused = 0, working = 0;
};

// Runs try_one on good cut and on good with one bit flipped (the bit rotating
// with the offset) at every offset of its first dense bytes (the headers,
// which no checksum covers) and at every stride-th offset after them, and
// prints what happened.
struct sweep_result {
    sweep_counts truncations, flips;
};

struct sweep_plan {
    std::size_t dense = 0;   // flips at every offset below this
    std::size_t stride = 1;  // then at every stride-th offset
};

sweep_result sweep(const char* name, const std::string& good, sweep_plan plan,
                   const std::function<outcome(const std::string&)>& try_one) {
    sweep_result r;
    auto count = [](sweep_counts& c, outcome o) {
        ++c.cases;
        (o == outcome::working ? c.working : c.refused)++;
    };
    auto next = [&](std::size_t at) { return at + (at < plan.dense ? 1 : plan.stride); };
    for (std::size_t len = 0; len < good.size(); len = next(len)) count(r.truncations, try_one(good.substr(0, len)));
    for (std::size_t off = 0; off < good.size(); off = next(off)) {
        std::string b = good;
        b[off] = static_cast<char>(b[off] ^ (1 << (off % 8)));
        count(r.flips, try_one(b));
    }
    std::printf("[ sweep    ] %s (%zu bytes; cut and flipped at every byte below %zu, then every %zu): %zu truncations "
                "(%zu refused, %zu working), %zu flips (%zu refused, %zu working)\n",
                name, good.size(), plan.dense, plan.stride, r.truncations.cases, r.truncations.refused,
                r.truncations.working, r.flips.cases, r.flips.refused, r.flips.working);
    return r;
}

// Cases that cost a process, and every case of the instrumented build, are
// slower: fewer of them keep the suite's time reasonable.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t AREA_CASES = 400, PROCESS_CASES = 60;
#else
constexpr std::size_t AREA_CASES = 600, PROCESS_CASES = 100;
#endif

// Every header byte, and about `area_flips` offsets of the rest.
sweep_plan plan_for(const std::string& good, std::size_t header, std::size_t area_flips) {
    const std::size_t rest = good.size() > header ? good.size() - header : 0;
    return {header, std::max<std::size_t>(1, rest / area_flips)};
}

// The header and relocation table of a rules file: what no checksum covers.
std::size_t rules_file_header(const std::string& f) {
    return f.size() < 21 ? f.size() : 21 + 16 * tavo::load<uint64_t>(f.data() + 13);
}

// One real build of a small source set: ".rules" by mkbin, the per-script
// files by mksbins, and a dump made in this process (so that its address is
// free here and in every forked child).
class DamageSweeps : public ::testing::Test {
protected:
    static TempDir* dir;
    static std::string rules, dump, slist, srule;

    static void SetUpTestSuite() {
        dir = new TempDir;
        tavo_test::copy_dir_files(FIXTURES_DIR "/verify-good-sources", dir->path());
        write_file(dir->file("scripts.yaml"), read_file(FIXTURES_DIR "/mksbins-one-script-three-rules/rules.yaml"));
        RunResult b = run_tool(dir->path(), {"mkbin"});
        RunResult s = run_tool(dir->path(), {"mksbins", "scripts.yaml"});
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        ASSERT_EQ(s.status, 0) << s.out << s.err;
        ASSERT_EQ(brp_create_mmap_dump(dir->file(".rules").c_str(), dir->file(".rulesdump").c_str()), 0);
        rules = read_file(dir->file(".rules"));
        dump = read_file(dir->file(".rulesdump"));
        slist = read_file(dir->file("autorules.slist"));
        for (const auto& e : std::filesystem::directory_iterator(dir->path()))
            if (e.path().extension() == ".srule") srule = read_file(e.path().string());
        ASSERT_FALSE(srule.empty());
    }
    static void TearDownTestSuite() {
        delete dir;
        dir = nullptr;
    }

    // The file at a scratch name in the source directory.
    static std::string put(const std::string& name, const std::string& bytes) {
        const std::string path = dir->file(name);
        write_file(path, bytes);
        return path;
    }
};

TempDir* DamageSweeps::dir = nullptr;
std::string DamageSweeps::rules, DamageSweeps::dump, DamageSweeps::slist, DamageSweeps::srule;

// The verification in a child, in the source directory: it ends its process
// on a mismatch. A signal is a failure of the test.
outcome verify_in_child(const std::function<void()>& run, const std::string& dir) {
    RunResult r = tavo_test::run_in_child(run, dir);
    EXPECT_EQ(r.term_signal, 0) << r.err;
    EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 255) << r.status << r.err;
    return r.status == 0 ? outcome::working : outcome::refused;
}

// Through the reader and, when it restores, mkbin's read-back verification.
// The checksum and the table checks refuse every damaged file.
TEST_F(DamageSweeps, RulesFile) {
    const sweep_result r = sweep(".rules", rules, plan_for(rules, rules_file_header(rules), AREA_CASES), [&](const std::string& b) {
        const std::string path = put("swept.rules", b);
        void* storage = brp_restore_dump(path.c_str(), TAVO_RULES_FILE_KEY);
        if (storage == nullptr) return outcome::refused;
        const outcome o = verify_in_child([&] { test_restore_data(storage, storage); }, dir->path());
        std::free(storage);
        return o;
    });
    EXPECT_EQ(r.truncations.working, 0u);
    EXPECT_EQ(r.flips.working, 0u);
}

// Per-script files through the reader and the root check of their kind.
TEST_F(DamageSweeps, ScriptFiles) {
    struct kind {
        const char* name;
        const std::string& good;
        uint64_t root_size;
    };
    for (const kind& k : {kind{"autorules.slist", slist, ROOT_OF_SCRIPT_LIST}, kind{".srule", srule, ROOT_OF_SCRIPT_RULES}}) {
        SCOPED_TRACE(k.name);
        const sweep_result r = sweep(k.name, k.good, plan_for(k.good, rules_file_header(k.good), AREA_CASES), [&](const std::string& b) {
            void* storage = brp_restore_dump(put("swept.srule", b).c_str(), TAVO_RULES_FILE_KEY);
            const bool works = storage != nullptr && brp_checked_root(storage, k.root_size) != nullptr;
            std::free(storage);
            return works ? outcome::working : outcome::refused;
        });
        EXPECT_EQ(r.truncations.working, 0u);
        EXPECT_EQ(r.flips.working, 0u);
    }
}

// Through qtest's and test's own steps: the loader, then the checksum the
// dump records; every damaged dump is refused before the verification.
TEST_F(DamageSweeps, MappedDump) {
    const std::string path = dir->file("swept.rulesdump");
    const sweep_result r = sweep(".rulesdump", dump, plan_for(dump, MMAP_DUMP_HEADER_SIZE + BRP_HEADER_SIZE, AREA_CASES), [&](const std::string& b) {
        write_file(path, b);
        brp_release_fn release = nullptr;
        void* storage = brp_restore_mmap_dump(path.c_str(), &release);
        if (storage == nullptr) return outcome::refused;
        const bool sound = brp_mmap_dump_checksum_ok(storage) != 0;
        release(storage);
        if (!sound) return outcome::refused;
        return verify_in_child([&] { std::exit(test_mmap_dumpfile(path.c_str(), 0)); }, dir->path());
    });
    EXPECT_EQ(r.truncations.working, 0u);
    EXPECT_EQ(r.flips.working, 0u);
}

// A dump without a checksum (as written before dumps carried one) reaches
// the verification damaged: `test` must report the damage, not crash.
TEST_F(DamageSweeps, MappedDumpWithoutChecksumThroughTest) {
    std::string old = dump;
    tavo::store<uint32_t>(old.data() + 4, 0);
    const std::string path = dir->file("swept.rulesdump");
    sweep(".rulesdump without checksum, through test", old, plan_for(old, MMAP_DUMP_HEADER_SIZE, PROCESS_CASES), [&](const std::string& b) {
        write_file(path, b);
        // What the loader refuses never reaches the verification.
        brp_release_fn release = nullptr;
        void* storage = brp_restore_mmap_dump(path.c_str(), &release);
        if (storage == nullptr) return outcome::refused;
        release(storage);
        return verify_in_child([&] { std::exit(test_mmap_dumpfile(path.c_str(), 0)); }, dir->path());
    });
}

// Whitelists through the runtime's reader, with the YAML dump of rwldump.
TEST_F(DamageSweeps, Whitelists) {
    using namespace whitelist_test;
    const std::string v3 = v3_file({v3_record("/var/www/index.php", {7, 3, 1000}), v3_record("/a.php", {})});
    const std::string v4 = v4_file({v4_record("/var/www/index.php", {7, 3, 1000}), v4_record("/a.php", {}),
                                    v4_record("/b/c.php", {42})});
    const int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devnull, 0);
    for (const auto& [name, good] : {std::pair{"whitelist v3", v3}, std::pair{"whitelist v4", v4}}) {
        sweep(name, good, plan_for(good, 4, AREA_CASES), [&](const std::string& b) {
            map m{};
            tavo_read_whitelist_from_file2(&m, put("swept.wl", b).c_str(), devnull);
            const bool works = m.base.node_count != 0;
            tavo_free_rules_whitelist(&m);
            return works ? outcome::working : outcome::refused;
        });
    }
    close(devnull);
}

}  // namespace
