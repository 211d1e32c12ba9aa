// The command dispatch and the mkbin command: the built tool run in a fresh
// directory, and the mkbin build driven in-process for its failure paths.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "byte_io.h"
#include "cli_support.h"
#include "fail.h"
#include "isolated_build.h"
#include "mkbin.h"
#include "region_allocator.h"
#include "rules_file.h"
#include "rules_file_decode.h"

namespace {

using tavo::load;
using tavo_test::decode_rules_file;
using tavo_test::decoded_rules_file;
using tavo_test::file_exists;
using tavo_test::read_file;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

std::string usage(const std::string& n) {
    return "Usage:\n  " + n + " mkbin\n\tcreate .rules file from sources\n  " + n +
           " check\n\treport on the sources: what mkbin warns about or fails on, every failing false-positive "
           "sample\n  " + n +
           " mkdump binfile dumpfile\n\tcreate dump for mmap from the preivous step .rules file\n  " + n +
           " qtest dumpfile\n\tdumpfile quicktest\n  " + n +
           " test dumpfile\n\tdumpfile more thourough integrity test\n  " + n +
           " rwldump rules_whitelist_file\n\tdump rules whitelist file (v3, v4) content as yaml\n  " + n +
           " mksbins rulesfile\n       create per script rules files\n  " + n +
           " show file\n\tlist what a rules file or dump holds, as yaml\n  " + n +
           " replay [--root DIR] [--rules-file FILE] [--stats] [--explain] [--json] trace\n"
           "\treplay the hooked calls of a trace through the runtime and check their verdicts\n  " + n +
           " mkpd [--partial]\n\tcreate .rules.v2 pattern database from sources\n  " + n +
           " install [--root DIR] [--user NAME] [--rules-owner NAME] [--event-log FILE]\n\tput the compiled files into the install root, each whole, by rename\n  " + n +
           " status [--root DIR] [--user NAME] [--rules-owner NAME] [--event-log FILE]\n\tshow what is installed and what a worker would attach\n  " + n +
           " tune [--whitelist SOURCE] [--syslog] events...\n"
           "\tpropose the rules whitelist that silences the detections of event logs (- for standard input)\n  " + n +
           " mkwhitelist [source]\n\twrite rules_whitelist from its source (rules_whitelist.yaml by default)";
}

// The usage text when it is asked for (status 0), and when the command line
// names no command or lacks arguments (status 2, so that a misspelt command
// in a script is not taken for success).
TEST(CliUsage, PrintsUsageWithBaseName) {
    const struct {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{}, 0},
        {{"help"}, 0},
        {{"-h"}, 0},
        {{"--help"}, 0},
        {{"--help", "mkbin"}, 0},
        {{"build"}, 2},
        {{"MKBIN"}, 2},
        {{"mkbinx"}, 2},
        {{"mkbi"}, 2},
        {{""}, 2},
        {{"mkdump", "only-one-file"}, 2},
        {{"qtest"}, 2},
        {{"test"}, 2},
        {{"rwldump"}, 2},
        {{"mksbins"}, 2},
        {{"Test", "dumpfile"}, 2},
        {{"mkbin\n"}, 2},
        {{"HELP"}, 2},
        {{"-help"}, 2},
        {{"--version2"}, 2},
    };
    TempDir dir;
    for (const auto& [args, status] : cases) {
        std::string joined;
        for (const auto& a : args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        auto r = run_tool(dir.path(), args);
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.out, usage("make-storage"));
        EXPECT_EQ(r.err, "");
    }
    // Nothing was built by any of them.
    EXPECT_FALSE(file_exists(dir.file(".rules")));
    EXPECT_FALSE(file_exists(dir.file(".rules.raw")));
}

// A command line with an option the command does not take, an option
// without its value or one argument too many is refused before anything
// runs: one numbered message, status 2, nothing written.
TEST(CliUsage, RefusesUnknownOptionsAndStrayArguments) {
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"mkpd", "--parital"}, "[0277] Bad option --parital of mkpd (the only option is --partial)\n"},
        {{"mkbin", "--partial"}, "[0277] Bad option --partial of mkbin (it takes no options)\n"},
        {{"mkbin", "-x"}, "[0277] Bad option -x of mkbin (it takes no options)\n"},
        {{"status", "--root"},
         "[0277] Bad option --root of status (the options are --root DIR, --user NAME, --rules-owner NAME, "
         "--event-log FILE)\n"},
        {{"replay", "--verbose", "t.yaml"},
         "[0277] Bad option --verbose of replay (the options are --root DIR, --rules-file FILE, --stats, --explain, "
         "--json)\n"},
        {{"mkbin", "extra-arg"}, "[0295] Stray argument extra-arg of mkbin (usage: make-storage mkbin)\n"},
        {{"check", "rules.yaml"}, "[0295] Stray argument rules.yaml of check (usage: make-storage check)\n"},
        {{"mkwhitelist", "a.yaml", "b.yaml"},
         "[0295] Stray argument b.yaml of mkwhitelist (usage: make-storage mkwhitelist [source])\n"},
        {{"tune", "--verbose", "e.jsonl"},
         "[0277] Bad option --verbose of tune (the options are --whitelist SOURCE, --syslog)\n"},
        {{"mkdump", ".rules", ".rulesdump", "more"},
         "[0295] Stray argument more of mkdump (usage: make-storage mkdump binfile dumpfile)\n"},
        {{"mkpd", "--partial", "x"}, "[0295] Stray argument x of mkpd (usage: make-storage mkpd [--partial])\n"},
        {{"replay", "a.yaml", "--stats", "b.yaml"},
         "[0295] Stray argument b.yaml of replay (usage: make-storage replay [--root DIR] [--rules-file FILE] "
         "[--stats] [--explain] [--json] trace)\n"},
        {{"install", "--root", "r", "-"},
         "[0295] Stray argument - of install (usage: make-storage install [--root DIR] [--user NAME] "
         "[--rules-owner NAME] [--event-log FILE])\n"},
    };
    TempDir dir;
    tavo_test::copy_dir_files(std::string(FIXTURES_DIR) + "/tool-minimal-sources", dir.path());
    for (const auto& [args, err] : cases) {
        std::string joined;
        for (const auto& a : args) joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        auto r = run_tool(dir.path(), args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, err);
    }
    EXPECT_FALSE(file_exists(dir.file(".rules")));
    EXPECT_FALSE(file_exists(dir.file(".rules.v2")));
    EXPECT_FALSE(file_exists(dir.file(".rulesdump")));
}

// The smallest source set that builds and passes the restore verification.
const std::string minimal_sources = std::string(FIXTURES_DIR) + "/tool-minimal-sources";
// Those sources hold the hooked functions and no rule, which mkbin tells.
const std::string no_rules_warning = "rules.yaml: warning: there is no \"rules\" section: the storage has no rules\n";

TEST(CliMkbin, BuildsRulesFileFromMinimalSources) {
    TempDir dir;
    tavo_test::copy_dir_files(minimal_sources, dir.path());
    auto r = run_tool(dir.path(), {"mkbin"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, no_rules_warning);
    EXPECT_FALSE(file_exists(dir.file(".rules.raw")));
    struct stat st;
    ASSERT_EQ(stat(dir.file(".rules").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    decoded_rules_file d;
    ASSERT_TRUE(decode_rules_file(read_file(dir.file(".rules")), TAVO_RULES_FILE_KEY, d));
    EXPECT_EQ(d.format, 28);
    const auto& a = d.area;
    ASSERT_GE(a.size(), 67u + 2392u);
    EXPECT_EQ(load<int32_t>(&a[4]), 12345);
    EXPECT_EQ(load<uint64_t>(&a[8]), d.size);
    // The real area is the sizing pass's estimate plus a tenth; the counters
    // are those of the first build, which issued the same requests.
    const uint64_t s = load<uint64_t>(&a[32]) + 11 * load<uint64_t>(&a[40]) + 67;
    EXPECT_EQ(d.size, s + s / 10);
    EXPECT_NE(d.checksum, 0u);
    EXPECT_EQ(d.checksum, tavo_test::crc32_bitwise(a.data(), a.size()));

    // Relocations ascend, stay inside the area, and all imply one base
    // address (0: the writer stores each word as its target's offset).
    ASSERT_FALSE(d.relocations.empty());
    std::set<uint64_t> positions;
    uint64_t base = 0;
    for (size_t k = 0; k < d.relocations.size(); ++k) {
        const auto [pos, target] = d.relocations[k];
        SCOPED_TRACE(k);
        if (k > 0) {
            EXPECT_GT(pos, d.relocations[k - 1].position);
        }
        EXPECT_LT(pos + 8, d.size);
        EXPECT_LT(target, d.size);
        const uint64_t word = load<uint64_t>(&a[pos]);
        if (k == 0) base = word - target;
        EXPECT_EQ(word - target, base);
        positions.insert(pos);
    }
    // Pointer 0 of the pointers table is the root record, the first
    // allocation, at area offset 67.
    EXPECT_EQ(load<uint64_t>(&a[48]), 1u);
    const uint64_t table = load<uint64_t>(&a[24]) - base;
    ASSERT_LT(table + 8, d.size);
    EXPECT_TRUE(positions.count(24));
    EXPECT_TRUE(positions.count(table));
    EXPECT_EQ(load<uint64_t>(&a[table]) - base, 67u);
}

TEST(CliMkbin, RenameFailureKeepsRawFile) {
    TempDir dir;
    tavo_test::copy_dir_files(minimal_sources, dir.path());
    ASSERT_EQ(mkdir(dir.file(".rules").c_str(), 0755), 0);
    write_file(dir.file(".rules/keep"), "x");
    auto r = run_tool(dir.path(), {"mkbin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // rename(2) of a file onto a directory fails with EISDIR.
    EXPECT_EQ(r.err, no_rules_warning + "[0202] Can't rename .rules.raw to .rules (Errno:" + std::to_string(EISDIR) +
                         ", " + std::strerror(EISDIR) + ")\n");
    EXPECT_TRUE(file_exists(dir.file(".rules.raw")));
    EXPECT_EQ(read_file(dir.file(".rules/keep")), "x");
}

TEST(CliMkbin, UnwritableRawFileFailsInTheChild) {
    TempDir dir;
    tavo_test::copy_dir_files(minimal_sources, dir.path());
    write_file(dir.file(".rules"), "previous rules file");
    ASSERT_EQ(mkdir(dir.file(".rules.raw").c_str(), 0755), 0);
    auto r = run_tool(dir.path(), {"mkbin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, no_rules_warning + "[0156] Something wrong on bin creation\n.rules.raw: cannot be written (" +
                         std::strerror(EISDIR) + ")\n");
    EXPECT_EQ(r.out, "[0157] Child exited with code 255\n");
    EXPECT_EQ(read_file(dir.file(".rules")), "previous rules file");
}

// The real tool whose build sequence ends the child: a reader's own message
// on standard error, the child's status on standard output.
TEST(CliMkbin, ReaderFailureEndsTheChildAndKeepsOldRulesFile) {
    TempDir dir;
    write_file(dir.file(".rules"), "previous rules file");
    write_file(dir.file("rules.yaml"), "rules:\n  - rule:\n      check_fp_list: 0\n");
    auto r = run_tool(dir.path(), {"mkbin"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "[0157] Child exited with code 255\n");
    EXPECT_EQ(r.err, "[0021] Something wrong on functions list for rules creation. Incorrect fp_rules list 0\n");
    EXPECT_EQ(read_file(dir.file(".rules")), "previous rules file");
    EXPECT_FALSE(file_exists(dir.file(".rules.raw")));
}

// One child writing several files: every sizing pass starts from an empty
// sizing area, so equal builds give equal files sized by their own needs.
TEST(IsolatedBuild, SeveralFilesFromOneChild) {
    TempDir dir;
    const area_build_messages bm = {"[s-init]\n", "[s-root]\n", "[buffers]\n", "[a-init]\n",
                                    "[a-root]\n", "[b-init]\n", "[b-root]\n", "[dump]\n"};
    const build_child_messages cm = {"[fork]\n", "[exit %d]\n", "[signal %d]\n"};
    const install_messages im = {"[restore %s]\n", "[rename %s %s %d %s]\n"};
    // No root allocation: the fill makes its own records and pointers table.
    auto fill = [](void* area, void* root) {
        if (root) std::exit(20);
        void* list = brp_calloc(area, 1, 32);
        char* name = brp_strdup(area, "a name");
        std::memcpy(static_cast<char*>(list) + 3, &name, sizeof name);
        brp_make_pointers_table(area, 1);
        brp_set_pointer_to_number(area, 0, list);
    };
    auto r = tavo_test::run_in_child(
        [&] {
            run_build_child(
                [&] {
                    build_area_file({"one.raw", 0, false, fill}, bm);
                    build_area_file({"two.raw", 0, false, fill}, bm);
                },
                cm);
            auto check = [](void* storage) {
                auto* list = static_cast<char*>(brp_get_pointer_with_number(storage, 0));
                char* name;
                std::memcpy(&name, list + 3, sizeof name);
                std::printf("%s\n", name);
            };
            install_area_file("one.raw", "one", check, true, im);
            install_area_file("two.raw", "two", check, true, im);
        },
        dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a name\na name\n");
    EXPECT_EQ(r.err, "");
    decoded_rules_file one, two;
    ASSERT_TRUE(decode_rules_file(read_file(dir.file("one")), TAVO_RULES_FILE_KEY, one));
    ASSERT_TRUE(decode_rules_file(read_file(dir.file("two")), TAVO_RULES_FILE_KEY, two));
    const uint64_t s = 32 + 7 + 8 + 3 * 11 + 67;
    EXPECT_EQ(one.size, s + s / 10);
    EXPECT_EQ(two.size, one.size);
    EXPECT_FALSE(file_exists(dir.file("one.raw")));
    EXPECT_FALSE(file_exists(dir.file("two.raw")));
}

// A storage past the format's limit: the reader's failure, then one line
// naming the limit that was hit; nothing is written.
TEST(IsolatedBuild, StoragePastTheFormatsLimitNamesIt) {
    const struct {
        const char* name;
        uint64_t asked;  // one request of the fill
        bool reader_fails;
    } cases[] = {
        // The sizing pass itself runs out of room.
        {"beyond the room", 3ULL << 30, true},
        // The sizing pass fits, the real areas with their tenth would not.
        {"beyond with the tenth", 2000000000ULL, false},
    };
    const area_build_messages bm = {"[s-init]\n", "[s-root]\n", "[buffers]\n", "[a-init]\n",
                                    "[a-root]\n", "[b-init]\n", "[b-root]\n", "[dump]\n"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const uint64_t asked = c.asked;
        auto fill = [asked](void* area, void*) {
            if (brp_malloc(area, asked) == nullptr) fail("[reader] no room\n");
        };
        auto r = tavo_test::run_in_child([&] { build_area_file({"big.raw", 0, false, fill}, bm); }, dir.path());
        EXPECT_EQ(r.status, 255);
        const std::string first = c.reader_fails ? "[reader] no room\n" : "";
        const std::string last = c.reader_fails ? "" : "[buffers]\n";
        EXPECT_EQ(r.err.rfind(first + "The storage needs more room than the format allows (", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(" bytes asked, an area holds at most 2147483647): shorten or split the rule sources\n" +
                             last),
                  std::string::npos)
            << r.err;
        EXPECT_FALSE(file_exists(dir.file("big.raw")));
    }
}

// A ".raw" file that does not read back is never renamed into place.
TEST(CliMkbin, DamagedRawFileIsNotInstalled) {
    TempDir dir;
    write_file(dir.file(".rules"), "previous rules file");
    write_file(dir.file(".rules.raw"), std::string("\x1c") + std::string(100, '\x01'));
    auto r = tavo_test::run_in_child(
        [&] {
            install_area_file(".rules.raw", ".rules", [](void*) { std::printf("verified\n"); }, false,
                              {"[0159] Something wrong on restore test\n", "[0202] %s %s %d %s\n"});
        },
        dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "[0159] Something wrong on restore test\n"
              ".rules.raw: the file read back is damaged: its format, size, relocations or checksum are wrong\n");
    EXPECT_EQ(read_file(dir.file(".rules")), "previous rules file");
    EXPECT_TRUE(file_exists(dir.file(".rules.raw")));
}

// A build child that fails, in either way, reaches the parent only as its
// exit status; the existing ".rules" stays as it was.
TEST(CliMkbin, FailingChildLeavesOldRulesFile) {
    struct failing_child {
        const char* name;
        void (*fill)();
        std::string expected_out;
    };
    const failing_child cases[] = {
        {"reader ends the child", [] { std::exit(255); }, "[0157] Child exited with code 255\n"},
        {"other exit code", [] { std::exit(3); }, "[0157] Child exited with code 3\n"},
        {"killed", [] { raise(SIGKILL); }, "[0158] Child terminated abnormally, signal 9\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        write_file(dir.file(".rules"), "previous rules file");
        // The verification would print; it must not run.
        auto r = tavo_test::run_in_child(
            [&] {
                mk_binfile_with([&](void*, void*) { c.fill(); }, [](void*) { std::printf("verified\n"); });
            },
            dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.expected_out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir.file(".rules")), "previous rules file");
        EXPECT_FALSE(file_exists(dir.file(".rules.raw")));
    }
}

// The fill runs three times on empty areas (sizing, A, B) with the root
// record already pointer 0, and the verification sees the restored storage.
TEST(CliMkbin, FillAndVerifySeeTheRootRecord) {
    TempDir dir;
    auto r = tavo_test::run_in_child(
        [&] {
            mk_binfile_with(
                [](void* area, void* gd) {
                    // The root record is the first allocation.
                    if (static_cast<unsigned char*>(gd) - static_cast<unsigned char*>(area) != 67)
                        std::exit(10);
                    unsigned char* gdb = static_cast<unsigned char*>(gd);
                    for (int i = 0; i < 2392; ++i)
                        if (gdb[i] != 0) std::exit(11);
                    // A pointer word inside the root record, to the record itself.
                    std::memcpy(gdb + 100, &gd, sizeof gd);
                },
                [](void* storage) {
                    unsigned char* gd = static_cast<unsigned char*>(storage) + 67;
                    void* word;
                    std::memcpy(&word, gd + 100, sizeof word);
                    if (word != gd) std::exit(12);
                    std::printf("verified\n");
                });
        },
        dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "verified\n");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file_exists(dir.file(".rules")));
    EXPECT_FALSE(file_exists(dir.file(".rules.raw")));
}

}  // namespace
