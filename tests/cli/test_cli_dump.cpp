// The mapped dump commands run through the real tool: mkdump, qtest, test.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "area_builds.h"
#include "byte_io.h"
#include "cli_support.h"
#include "region_allocator.h"
#include "rules_file.h"

namespace {

using tavo_test::file_exists;
using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::write_file;

// Standard output is compared whole, so this builds the exact text of one qtest run: for
// ".rulesdump" and "success" it gives "quick test mmap .rulesdump file... success" and a newline.
// The end word is "success" or "fail"; details of a failure are expected on standard error
// instead.
std::string qtest_line(const std::string& dump, const char* end) {
    return "quick test mmap " + dump + " file... " + end + "\n";
}
std::string test_line(const std::string& dump, const char* end) {
    return "integrity test mmap " + dump + " file... " + end + "\n";
}
std::string create_line(const std::string& dump, const char* end) {
    return "Create " + dump + " [" + dump + ".tmp] file... " + end + "\n";
}

// A small storage: a pointers table and a root record pointing at a string
// and back at itself.
constexpr uint64_t AREA_SIZE = 2048;

// A void function, because the ASSERT macros leave only the function they stand in. A failed step
// therefore returns here quietly, and the caller has to look at HasFailure. Storing the root's own
// address at offset 8 puts a pointer to a record, besides the one to a string, into the area.
void build_area(unsigned char* area) {
    ASSERT_EQ(brp_malloc_init2(area, AREA_SIZE), 0);
    ASSERT_EQ(brp_make_pointers_table(area, 2), 0);
    void* root = brp_calloc(area, 1, 32);
    char* name = brp_strdup(area, "curl_exec");
    ASSERT_TRUE(root && name);
    tavo::set_ptr_field(root, 0, name);
    tavo::set_ptr_field(root, 8, root);
    ASSERT_EQ(brp_set_pointer_to_number(area, 0, root), 0);
}

// A temporary directory holding a ".rules" written by the library from two
// builds of that storage.
class DumpCommands : public ::testing::Test {
protected:
    tavo_test::TempDir dir;

    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        tavo_test::write_rules_file(dir.file(".rules"), AREA_SIZE, build_area, TAVO_RULES_FILE_KEY);
        // A failed ASSERT inside build_area ends only that callback, so without this check the
        // tests would go on with a half-built rules file.
        ASSERT_FALSE(HasFailure());
    }

    // Runs one mkdump inside the temporary directory and compares exit status and both output
    // streams exactly. The dump name must be relative to that directory, since it is used both as
    // the tool's argument and to look for the leftover ".tmp", which must be gone after success
    // and failure alike.
    void expect_mkdump(const std::string& rules, const std::string& dump, int status, const char* end,
                       const std::string& err = "") {
        RunResult r = run_tool(dir.path(), {"mkdump", rules, dump});
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.status, status) << r.err;
        EXPECT_EQ(r.out, create_line(dump, end));
        EXPECT_EQ(r.err, err);
        EXPECT_FALSE(file_exists(dir.file(dump + ".tmp")));
    }
};

TEST_F(DumpCommands, MkdumpThenQtestSucceedsInALaterProcess) {
    // An older dump under the final name is replaced in one step.
    write_file(dir.file(".rulesdump"), "previous dump");
    expect_mkdump(".rules", ".rulesdump", 0, "done");

    std::string dump = read_file(dir.file(".rulesdump"));
    // The size word fills bytes 24 to 31, so the file needs 32 bytes before it can be loaded. The
    // area follows that header directly: 32 + 2048 = 2080 bytes in total.
    ASSERT_GE(dump.size(), 32u);
    EXPECT_EQ(tavo::load<uint64_t>(dump.data() + 24), AREA_SIZE);
    EXPECT_EQ(dump.size(), 32 + AREA_SIZE);

    RunResult q = run_tool(dir.path(), {"qtest", ".rulesdump"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, qtest_line(".rulesdump", "success"));
    EXPECT_EQ(q.err, "");

    EXPECT_EQ(read_file(dir.file(".rulesdump")), dump) << "loading wrote to the file";
}

// The integrity test re-reads the sources, so its storage must come from a
// real build: mkbin on a source set, then mkdump, test and qtest.
class DumpIntegrity : public ::testing::TestWithParam<const char*> {};

TEST_P(DumpIntegrity, TestOfADumpOfARealBuildSucceeds) {
    const std::string sources = GetParam();
    if (!file_exists(sources + "/rules.yaml")) GTEST_SKIP() << "no rules.yaml in " << sources;
    tavo_test::TempDir dir;
    ASSERT_FALSE(dir.path().empty());
    // The tool runs on a copy, so the ".rules" and ".rulesdump" it writes land in the temporary
    // directory and not among the sources.
    tavo_test::copy_dir_files(sources, dir.path());
    RunResult b = run_tool(dir.path(), {"mkbin"});
    ASSERT_EQ(b.status, 0) << b.out << b.err;

    RunResult m = run_tool(dir.path(), {"mkdump", ".rules", ".rulesdump"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, create_line(".rulesdump", "done"));

    RunResult t = run_tool(dir.path(), {"test", ".rulesdump"});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_EQ(t.out, test_line(".rulesdump", "success"));
    EXPECT_EQ(t.err, "");
    RunResult q = run_tool(dir.path(), {"qtest", ".rulesdump"});
    EXPECT_EQ(q.status, 0);
    EXPECT_EQ(q.out, qtest_line(".rulesdump", "success"));
}

INSTANTIATE_TEST_SUITE_P(SourceSets, DumpIntegrity,
                         ::testing::Values(EXAMPLES_DIR, FIXTURES_DIR "/dump-hooks-only-sources"));

// Overwrites sizeof(T) bytes in place and does not grow the string, so off + sizeof(T) must not
// exceed its size. Callers name T explicitly because it sets the width written: a plain 27 goes
// out as four bytes with int32_t, a plain 0 as eight with uint64_t.
template <typename T>
void put(std::string& b, std::size_t off, T v) {
    tavo::store<T>(b.data() + off, v);
}

struct damaged_dump {
    const char* name;
    void (*apply)(std::string&);
};

// Sizes follow from the good dump of 2080 bytes. "short-header" stops at byte 20, before the area
// size at 24; "inflated-area-size" claims 2048 + 1048576 = 1050624 bytes; "truncated-area" keeps
// 1040 bytes while its header still promises 2048.
const damaged_dump damaged_dumps[] = {
    {"empty", [](std::string& b) { b.clear(); }},
    {"short-header", [](std::string& b) { b.resize(20); }},
    {"wrong-format", [](std::string& b) { put<int32_t>(b, 0, 27); }},
    {"null-address", [](std::string& b) { put<uint64_t>(b, 8, 0); }},
    {"inflated-header-size", [](std::string& b) { put<uint64_t>(b, 16, 1u << 20); }},
    {"inflated-area-size", [](std::string& b) { put<uint64_t>(b, 24, tavo::load<uint64_t>(b.data() + 24) + (1u << 20)); }},
    {"truncated-area", [](std::string& b) { b.resize(b.size() / 2); }},
};

TEST_F(DumpCommands, DamagedDumpsFailWithStatusOne) {
    expect_mkdump(".rules", ".rulesdump", 0, "done");
    const std::string good = read_file(dir.file(".rulesdump"));

    std::vector<std::pair<std::string, std::string>> cases;
    for (const damaged_dump& d : damaged_dumps) {
        // Every case starts from a fresh copy of the good dump, so it carries just its own damage.
        std::string b = good;
        d.apply(b);
        cases.emplace_back(std::string(d.name) + ".rulesdump", b);
        write_file(dir.file(cases.back().first), b);
    }
    // Listed without being written, so opening it fails and the expected reason becomes the
    // system's ENOENT text.
    cases.emplace_back("missing.rulesdump", "");

    for (const auto& [name, contents] : cases) {
        SCOPED_TRACE(name);
        // The bare "fail" is explained on standard error: the file and why.
        const std::string why =
            name + ": " +
            (name == "missing.rulesdump"
                 ? std::string(std::strerror(ENOENT))
                 : "not a dump of this tool for this machine, damaged, or its mapping address is taken") +
            "\n";
        RunResult q = run_tool(dir.path(), {"qtest", name});
        // A zero signal shows that the tool rejected the file by itself and did not crash while
        // following a bad size or address. The test command below must reject the same file in the
        // same words.
        EXPECT_EQ(q.term_signal, 0);
        EXPECT_EQ(q.status, 1);
        EXPECT_EQ(q.out, qtest_line(name, "fail"));
        EXPECT_EQ(q.err, why);
        RunResult t = run_tool(dir.path(), {"test", name});
        EXPECT_EQ(t.term_signal, 0);
        EXPECT_EQ(t.status, 1);
        EXPECT_EQ(t.out, test_line(name, "fail"));
        EXPECT_EQ(t.err, why);
    }
}

// The checksum word catches damage anywhere in the area; a dump without one
// (written before dumps carried it) is tested as before.
TEST_F(DumpCommands, QtestAndTestVerifyTheChecksumWhenOneIsRecorded) {
    expect_mkdump(".rules", ".rulesdump", 0, "done");
    const std::string good = read_file(dir.file(".rulesdump"));
    // Zero means that no checksum is recorded. If the fresh dump held zero here, the flipped-byte
    // cases would not exercise the check at all.
    ASSERT_NE(tavo::load<uint32_t>(good.data() + 4), 0u);

    struct checksum_case {
        const char* name;
        std::size_t offset;      // byte flipped (0: none)
        bool zero_checksum;
        bool passes;
    };
    const std::size_t last = good.size() - 1;
    // With 2080 bytes the flips hit byte 1040 and byte 2079, both behind the 32-byte header, and
    // byte 5, which belongs to the checksum word at 4 to 7. Damage to the area and damage to the
    // recorded sum must be reported alike.
    for (const checksum_case& c : {checksum_case{"middle-area-byte", good.size() / 2, false, false},
                                   checksum_case{"last-area-byte", last, false, false},
                                   checksum_case{"checksum-byte", 5, false, false},
                                   checksum_case{"no-checksum", 0, true, true}}) {
        SCOPED_TRACE(c.name);
        std::string b = good;
        if (c.offset != 0) b[c.offset] = static_cast<char>(b[c.offset] ^ 0x10);
        if (c.zero_checksum) put<uint32_t>(b, 4, 0);
        const std::string name = std::string(c.name) + ".rulesdump";
        write_file(dir.file(name), b);
        RunResult q = run_tool(dir.path(), {"qtest", name});
        EXPECT_EQ(q.term_signal, 0);
        EXPECT_EQ(q.status, c.passes ? 0 : 1);
        EXPECT_EQ(q.out, qtest_line(name, c.passes ? "success" : "fail"));
        EXPECT_EQ(q.err, c.passes ? "" : "[0231] Something wrong on checksum test of " + name + "\n");
        // Only failing dumps are given to the integrity test. It would need rule sources to
        // compare with, and this hand-built storage has none, so the passing case stops at qtest.
        if (!c.passes) {
            RunResult t = run_tool(dir.path(), {"test", name});
            EXPECT_EQ(t.term_signal, 0);
            EXPECT_EQ(t.status, 1);
            EXPECT_EQ(t.out, test_line(name, "fail"));
            EXPECT_EQ(t.err, "[0231] Something wrong on checksum test of " + name + "\n");
        }
    }
}

struct bad_rules {
    const char* name;
    void (*apply)(std::string&);
};

// Each entry spoils a copy of a good ".rules". The truncated case drops 100 bytes but keeps at
// least the 21 that "header-only" keeps, so it does not cut into the header.
const bad_rules bad_rules_files[] = {
    {"wrong-format", [](std::string& b) { b[0] = 27; }},
    {"flipped-area-byte", [](std::string& b) { b[b.size() - 5] ^= 0x40; }},
    {"truncated", [](std::string& b) { b.resize(b.size() - 100 > 21 ? b.size() - 100 : 21); }},
    {"header-only", [](std::string& b) { b.resize(21); }},
    {"empty", [](std::string& b) { b.clear(); }},
};

TEST_F(DumpCommands, MkdumpOfABadRulesFileLeavesNoDumpBehind) {
    const std::string good = read_file(dir.file(".rules"));
    std::vector<std::string> names{"missing.rules"};
    for (const bad_rules& d : bad_rules_files) {
        std::string b = good;
        d.apply(b);
        names.push_back(std::string(d.name) + ".rules");
        write_file(dir.file(names.back()), b);
    }
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string why =
            name + ": " +
            (name == "missing.rules" ? std::string(std::strerror(ENOENT))
                                     : "not a rules file of this tool, or damaged: its format, size, relocations or "
                                       "checksum are wrong") +
            "\n";
        // Each bad input is tried twice, first with no dump under the target name and then over an
        // existing one. A failed mkdump must neither create the target nor touch the old contents.
        expect_mkdump(name, "new.rulesdump", 1, "fail", why);
        EXPECT_FALSE(file_exists(dir.file("new.rulesdump")));

        // An existing dump stays as it was.
        write_file(dir.file("old.rulesdump"), "old dump");
        expect_mkdump(name, "old.rulesdump", 1, "fail", why);
        EXPECT_EQ(read_file(dir.file("old.rulesdump")), "old dump");
    }
}

TEST_F(DumpCommands, MkdumpIntoAMissingDirectoryReportsTheOpenFailure) {
    RunResult r = run_tool(dir.path(), {"mkdump", ".rules", "no-such-dir/.rulesdump"});
    EXPECT_EQ(r.status, 1);
    // The dump is first written under the name with ".tmp" added, so the missing directory already
    // shows when that file is opened. Two lines are expected on standard error: the failed call,
    // then the file that could not be written.
    EXPECT_EQ(r.out, create_line("no-such-dir/.rulesdump", "fail"));
    EXPECT_EQ(r.err,
              "open(dumpfile, O_CREAT | O_RDWR, 0644): No such file or directory\n"
              "no-such-dir/.rulesdump.tmp: the dump could not be written\n");
}

TEST_F(DumpCommands, MkdumpOverADirectoryFailsAndRemovesTheTemporary) {
    // Renaming a plain file onto a directory fails with EISDIR, so this reaches the last step of
    // mkdump after the temporary was written. The temporary must then be removed and the directory
    // keep its content.
    ASSERT_EQ(mkdir(dir.file("taken").c_str(), 0755), 0);
    write_file(dir.file("taken/inside"), "x");
    RunResult r = run_tool(dir.path(), {"mkdump", ".rules", "taken"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, create_line("taken", "fail"));
    EXPECT_EQ(r.err, std::string("taken.tmp: cannot be renamed to taken (") + std::strerror(EISDIR) + ")\n");
    EXPECT_FALSE(file_exists(dir.file("taken.tmp")));
    EXPECT_EQ(read_file(dir.file("taken/inside")), "x");
}

}  // namespace
