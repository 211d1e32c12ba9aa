// install and status: the compiled files of a sources directory reach an
// install root whole, checked, in order, or not at all; status tells what a
// worker would attach there.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using tavo_test::dir_entries;
using tavo_test::file_exists;
using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

// Both directories come in as macros that must expand to string literals; they are sources to copy
// from, and the tests change only their own copies.
const std::string examples = EXAMPLES_DIR;
const std::string fixtures = FIXTURES_DIR;

// The mask drops the file type bits, so the result compares directly with a chmod value. A path
// that can't be read gives 0, which matches neither 0644 nor 0755, so a missing file fails the
// mode checks too.
mode_t mode_of(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A sources directory with the examples compiled (.rules, .rulesdump) and a
// trusted, empty install root.
class Install : public ::testing::Test {
protected:
    // The order matters: mkdump reads the .rules that mkbin has just written. A failed ASSERT here
    // makes GoogleTest skip the test body, so no test runs on a half-built set. The chmod fixes
    // the root's mode, because a root writable by group or others is refused.
    void SetUp() override {
        tavo_test::copy_dir_files(examples, src.path());
        ASSERT_EQ(run_tool(src.path(), {"mkbin"}).status, 0);
        ASSERT_EQ(run_tool(src.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
        chmod(root.path().c_str(), 0755);
    }
    // Returns the result unchecked, because several tests expect the run to fail.
    RunResult install() { return run_tool(src.path(), {"install", "--root", root.path()}); }
    RunResult status() { return run_tool(src.path(), {"status", "--root", root.path()}); }

    // GoogleTest builds a new fixture object for each test, so both directories start fresh and no
    // test sees another's files.
    TempDir src;
    TempDir root;
};

TEST_F(Install, PutsEveryFileInPlaceWholeAndTellsWhatAWorkerAttaches) {
    const RunResult r = install();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "installed .rules (rules file)\ninstalled .rulesdump (mapped dump)\n");
    EXPECT_EQ(r.err, "");
    // The lock file stays in the root after a successful install, so it belongs in the expected
    // listing. The vectors compare element by element, so a leftover temporary file would fail
    // here.
    EXPECT_EQ(dir_entries(root.path()), (std::vector<std::string>{".rules", ".rulesdump", ".tavo-lock"}));
    for (const char* name : {".rules", ".rulesdump"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(read_file(root.file(name)), read_file(src.file(name)));
        EXPECT_EQ(mode_of(root.file(name)), 0644u);
    }

    const RunResult s = status();
    EXPECT_EQ(s.status, 0) << s.out << s.err;
    EXPECT_NE(s.out.find("root_trusted: yes\n"), std::string::npos) << s.out;
    // Both forms are installed and valid at this point, and the dump is the one chosen over the
    // rules file.
    EXPECT_NE(s.out.find("worker_attaches:\n  form: mapped dump\n  file: " + root.path() + "/.rulesdump\n"
                         "  signature: 20261220\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("- file: .rules\n  kind: rules file\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("  trusted: yes\n  checks: pass\n  signature: 20261220\n"), std::string::npos) << s.out;
}

TEST_F(Install, ScriptFilesGoToTheScriptFolderBeforeTheirList) {
    tavo_test::copy_dir_files(fixtures + "/mksbins-two-scripts", src.path());
    ASSERT_EQ(run_tool(src.path(), {"mksbins", "rules.yaml"}).status, 0);
    const RunResult r = install();
    ASSERT_EQ(r.status, 0) << r.err;
    // The list is renamed after every per-script file it names.
    const std::size_t list = r.out.find("installed phptavorin.compiled.rules/autorules.slist ");
    // Taking the last script line is enough: if it comes before the list, the earlier ones do too.
    const std::size_t last_script = r.out.rfind(".srule (script rules)");
    // Both positions must be real before they are compared. npos is the largest size_t, so a
    // missing list line would otherwise satisfy last_script < list.
    ASSERT_NE(list, std::string::npos) << r.out;
    ASSERT_NE(last_script, std::string::npos) << r.out;
    EXPECT_LT(last_script, list);
    const std::string dir = root.file("phptavorin.compiled.rules");
    EXPECT_EQ(mode_of(dir), 0755u);
    EXPECT_EQ(read_file(dir + "/autorules.slist"), read_file(src.file("autorules.slist")));
    const RunResult s = status();
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("kind: script list\n"), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("kind: script rules\n"), std::string::npos) << s.out;
}

// Each refused copy stops the install before any rename: the installation
// stays as it was and no temporary file is left.
TEST_F(Install, ARefusedFileInstallsNothing) {
    ASSERT_EQ(install().status, 0);
    const std::string old_rules = read_file(root.file(".rules"));
    const std::string old_dump = read_file(root.file(".rulesdump"));
    // One case: a label for the trace, the file to damage and the position of the byte to change,
    // which must lie inside the file.
    struct damage {
        const char* name;
        const char* file;
        std::size_t offset;
    };
    // A byte of the area (under the rules file's checksum), a byte of the
    // dump's area (under its checksum), a whitelist of no known version.
    for (const damage& d : {damage{"rules file", ".rules", 300}, damage{"dump", ".rulesdump", 200}}) {
        SCOPED_TRACE(d.name);
        // Each round rebuilds both files. Without this the .rules damaged in the first round would
        // still be there in the second, where the refusal has to name .rulesdump.
        ASSERT_EQ(run_tool(src.path(), {"mkbin"}).status, 0);
        ASSERT_EQ(run_tool(src.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
        std::string bytes = read_file(src.file(d.file));
        // XOR with a nonzero value changes the byte whatever it held: 0x00 becomes 0x5a, and 0x5a
        // becomes 0x00.
        bytes[d.offset] = static_cast<char>(bytes[d.offset] ^ 0x5a);
        write_file(src.file(d.file), bytes);
        const RunResult r = install();
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // rfind with position 0 can match only at the start, so this is a prefix test. The
        // reader's own reason, between the parentheses, is left open.
        EXPECT_EQ(r.err.rfind(std::string("[0274] ") + d.file + " is refused by the reader (", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("): nothing was installed\n"), std::string::npos) << r.err;
        EXPECT_EQ(read_file(root.file(".rules")), old_rules);
        EXPECT_EQ(read_file(root.file(".rulesdump")), old_dump);
        EXPECT_EQ(dir_entries(root.path()), (std::vector<std::string>{".rules", ".rulesdump", ".tavo-lock"}));
    }
    // The last round left a damaged dump in the sources; rebuilding makes the whitelist the only
    // file to refuse.
    ASSERT_EQ(run_tool(src.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(run_tool(src.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
    // The explicit length keeps the three zero bytes; built from the literal alone, the string
    // would end after the first byte. That byte is 7, neither 3 nor 4.
    write_file(src.file("rules_whitelist"), std::string("\x07\0\0\0", 4));
    const RunResult r = install();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "[0274] rules_whitelist is refused by the reader (not a rules whitelist of version 3 or 4): "
              "nothing was installed\n");
    EXPECT_FALSE(file_exists(root.file("rules_whitelist")));
}

TEST_F(Install, AnUntrustedRootOrNothingToInstallIsRefused) {
    chmod(root.path().c_str(), 0777);
    RunResult r = install();
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[0271] Install root " + root.path() +
                         "/ can't be used: writable by group or others (the runtime would not trust it)\n");
    // Not even .tavo-lock appears, so the root is judged before anything is created in it.
    EXPECT_EQ(dir_entries(root.path()), std::vector<std::string>{});
    // Restores an acceptable mode, so the next runs fail for their own reasons and not for the
    // root's.
    chmod(root.path().c_str(), 0755);

    TempDir empty;
    r = run_tool(empty.path(), {"install", "--root", root.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[0270] Nothing to install: no .rules, .rules.v2 or autorules.slist in the current directory\n");

    // A bad option exits with 2, unlike the 255 of a refused install.
    r = run_tool(src.path(), {"install", "--rot", root.path()});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "[0277] Bad option --rot of install (the only option is --root DIR)\n");
    EXPECT_EQ(dir_entries(root.path()), std::vector<std::string>{});
}

// A dump or pattern database of an earlier set would shadow the new rules
// file (a dump of the same second reads as current; a database always wins).
TEST_F(Install, FormsTheNewSetLacksAreRemoved) {
    ASSERT_EQ(install().status, 0);
    // The content is no real database, so removal can't depend on the old file being readable.
    write_file(root.file(".rules.v2"), "an earlier pattern database");
    chmod(root.file(".rules.v2").c_str(), 0644);
    unlink(src.file(".rulesdump").c_str());
    const RunResult r = install();
    EXPECT_EQ(r.status, 0) << r.err;
    // Removals come before the first install line, so the new .rules never stands beside an older
    // form that would be preferred to it.
    EXPECT_EQ(r.out,
              "removed .rules.v2 (not in the new set)\nremoved .rulesdump (not in the new set)\n"
              "installed .rules (rules file)\n");
    EXPECT_EQ(dir_entries(root.path()), (std::vector<std::string>{".rules", ".tavo-lock"}));
    const RunResult s = status();
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("  form: rules file\n"), std::string::npos) << s.out;
}

TEST_F(Install, APatternDatabaseGoesLastAndIsWhatAWorkerAttaches) {
    ASSERT_EQ(run_tool(src.path(), {"mkpd", "--partial"}).status, 0);
    const RunResult r = install();
    ASSERT_EQ(r.status, 0) << r.err;
    // The form a worker prefers arrives last, when the rest of the set is already in place.
    EXPECT_EQ(r.out,
              "installed .rules (rules file)\ninstalled .rulesdump (mapped dump)\n"
              "installed .rules.v2 (pattern database)\n");
    const RunResult s = status();
    EXPECT_EQ(s.status, 0) << s.out;
    EXPECT_NE(s.out.find("worker_attaches:\n  form: pattern database\n  file: " + root.path() + "/.rules.v2\n"),
              std::string::npos)
        << s.out;
    EXPECT_NE(s.out.find("- file: .rules.v2\n  kind: pattern database\n"), std::string::npos) << s.out;
}

TEST_F(Install, StatusNamesWhatTheRuntimeWouldNotUse) {
    // The root is still empty here: status reports that no form can be attached and exits with 1.
    RunResult s = status();
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("worker_attaches:\n  form: none\n  attach_result: 2\n"), std::string::npos) << s.out;

    ASSERT_EQ(install().status, 0);
    // Two separate faults: 0664 has the group write bit (0664 & 0022 is 0020), which fails the
    // trust check on the dump, while the overwritten .rules fails its content check.
    chmod(root.file(".rulesdump").c_str(), 0664);
    write_file(root.file(".rules"), "not a rules file");
    s = status();
    EXPECT_EQ(s.status, 1);
    EXPECT_NE(s.out.find("- file: .rules\n  kind: rules file\n"), std::string::npos) << s.out;
    // Values that hold a colon are printed in single quotes, unlike the plain "pass" and "yes", so
    // the searched text includes the opening quote.
    EXPECT_NE(s.out.find("checks: 'fail: "), std::string::npos) << s.out;
    EXPECT_NE(s.out.find("trusted: 'no: writable by group or others'\n"), std::string::npos) << s.out;
}

}  // namespace
