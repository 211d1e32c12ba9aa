// The mksbins command: per-script rule files and the script list, made by the
// built tool in a fresh directory and read back through the rules-file
// reader.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cli_support.h"
#include "map.h"
#include "region_allocator.h"
#include "rule_records.h"
#include "rules_file.h"

namespace {

using tavo_test::dir_entries;
using tavo_test::file_exists;
using tavo_test::read_file;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

const std::string fixtures = FIXTURES_DIR;

// Base names: "autorules." and the SHA-256 of the path followed by its zero
// byte (computed independently of the tool).
const std::string base_index = "autorules.d27351239ee46dd9b3984776eb3cde3ea72a3a8cc706bc9987afd8b6557f2a0b";
const std::string base_a = "autorules.55876e9e71946dafc584537d0eec31afd837e8f5084e75e1d5663478ca39648f";
// The digest of the six bytes of "/a.php" alone, which must not be used.
const std::string base_a_without_zero =
    "autorules.d67f8d35dee5ce451abcd11932ba4b69d68990fd44a24ab06c8fd7e5362d6148";
const std::string base_star = "autorules.17d5f5a33ab5f6aed0395d2bc0a4e5df61d92441ea8d77b0952c01bc8aa8bde0";

// A rules file read back into a live area.
struct restored_file {
    std::unique_ptr<void, decltype(&std::free)> area{nullptr, &std::free};
    uint64_t size = 0;

    explicit restored_file(const std::string& path) {
        area.reset(brp_restore_dump(path.c_str(), TAVO_RULES_FILE_KEY));
        if (area) size = brp_get_region_size(area.get());
    }
    bool inside(const void* p) const {
        const auto* b = static_cast<const unsigned char*>(area.get());
        const auto* q = static_cast<const unsigned char*>(p);
        return q >= b && q < b + size;
    }
    void* root() const { return brp_get_pointer_with_number(area.get(), 0); }
};

// The rules of a per-script file from pointer 0 on, each checked to lie in the
// area (that is, relocated).
std::vector<const rule*> script_rules(const restored_file& f) {
    std::vector<const rule*> rules;
    for (const rule* r = static_cast<const rule*>(f.root()); r != nullptr; r = r->next) {
        EXPECT_TRUE(f.inside(r));
        if (!f.inside(r) || rules.size() > 100) break;
        rules.push_back(r);
    }
    return rules;
}

// Packed record fields are read by value: a reference to one would be
// misaligned.
template <typename T>
T value_of(T v) {
    return v;
}

std::vector<int64_t> ids_of(const std::vector<const rule*>& rules) {
    std::vector<int64_t> ids;
    for (const rule* r : rules) ids.push_back(value_of(r->id));
    return ids;
}

// The autorules map of a script list: script path -> base name, each name a
// string inside the area.
std::map<std::string, std::string> script_list(const restored_file& f) {
    std::map<std::string, std::string> entries;
    const auto* m = static_cast<const map*>(f.root());
    EXPECT_TRUE(f.inside(m));
    if (!f.inside(m)) return entries;
    map_iter it = map_iter_();
    while (const char* path = map_next_(&m->base, &it)) {
        const char* name = static_cast<const char*>(tavo::load_ptr(map_value_(&it)));
        EXPECT_TRUE(f.inside(name)) << path;
        if (f.inside(name)) entries[path] = name;
    }
    EXPECT_EQ(value_of(m->base.node_count), entries.size());
    return entries;
}

void expect_mode_0644(const std::string& path) {
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode)) << path;
    EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
}

// Files made under a restrictive umask still end with mode 0644.
class RestrictiveUmask {
public:
    RestrictiveUmask() : old_(umask(077)) {}
    ~RestrictiveUmask() { umask(old_); }

private:
    mode_t old_;
};

TEST(CliMksbins, ThreeRulesOfOneScriptInFileOrder) {
    TempDir dir;
    const std::string source = fixtures + "/mksbins-one-script-three-rules/rules.yaml";
    tavo_test::RunResult r;
    {
        RestrictiveUmask mask;
        r = run_tool(dir.path(), {"mksbins", source});
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // One file per script, the list, and no ".raw" left; the rule without a
    // script and the one with an empty script value made no file.
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{base_index + ".srule", "autorules.slist"}));
    expect_mode_0644(dir.file("autorules.slist"));
    expect_mode_0644(dir.file(base_index + ".srule"));

    restored_file list(dir.file("autorules.slist"));
    ASSERT_TRUE(list.area);
    EXPECT_EQ(script_list(list), (std::map<std::string, std::string>{{"/var/www/index.php", base_index}}));

    restored_file srule(dir.file(base_index + ".srule"));
    ASSERT_TRUE(srule.area);
    const auto rules = script_rules(srule);
    ASSERT_EQ(ids_of(rules), (std::vector<int64_t>{11, 13, 15}));

    // The copies are whole rules of this area.
    EXPECT_STREQ(rules[0]->description, "first of the script");
    EXPECT_EQ(value_of(rules[0]->detection_kind), DETECTION_KIND_REGEX);
    EXPECT_STREQ(rules[0]->detection, "^E\\|");
    EXPECT_EQ(value_of(rules[0]->detection_status), 1);
    EXPECT_TRUE(srule.inside(rules[0]->detection_expr.compiled));
    EXPECT_EQ(value_of(rules[0]->group_id), 1);
    EXPECT_EQ(value_of(rules[1]->detection_kind), DETECTION_KIND_PREFIX);
    EXPECT_STREQ(rules[1]->detection_string, "<?php");
    EXPECT_EQ(value_of(rules[2]->detection_kind), DETECTION_KIND_CHAR);
    EXPECT_EQ(value_of(rules[2]->detection_char), 'A');
    EXPECT_EQ(value_of(rules[2]->action), RULE_ACTION_BLOCK);
    EXPECT_EQ(value_of(rules[2]->has_functions), 1);
    const auto* functions = static_cast<const map*>(rules[2]->functions);
    ASSERT_TRUE(srule.inside(functions));
    EXPECT_NE(map_get_(&functions->base, "eval"), nullptr);
    EXPECT_NE(map_get_(&functions->base, "assert"), nullptr);
    for (const rule* x : rules) EXPECT_TRUE(srule.inside(x->description));
}

TEST(CliMksbins, TwoScriptsGiveTwoFilesAndOneList) {
    TempDir dir;
    auto r = run_tool(dir.path(), {"mksbins", fixtures + "/mksbins-two-scripts/rules.yaml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir_entries(dir.path()),
              (std::vector<std::string>{base_star + ".srule", base_a + ".srule", "autorules.slist"}));
    // The six-character path is hashed with its zero byte.
    EXPECT_FALSE(file_exists(dir.file(base_a_without_zero + ".srule")));

    restored_file list(dir.file("autorules.slist"));
    ASSERT_TRUE(list.area);
    EXPECT_EQ(script_list(list), (std::map<std::string, std::string>{{"/a.php", base_a}, {"*", base_star}}));

    const struct {
        std::string base;
        std::vector<int64_t> ids;
    } files[] = {
        {base_a, {1, 3}},
        {base_star, {2}},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.base);
        expect_mode_0644(dir.file(f.base + ".srule"));
        restored_file srule(dir.file(f.base + ".srule"));
        ASSERT_TRUE(srule.area);
        EXPECT_EQ(ids_of(script_rules(srule)), f.ids);
    }
}

// A rebuild replaces the files of the same scripts in place; the files of
// other scripts are left alone.
TEST(CliMksbins, RebuildReplacesFilesOfTheSameScripts) {
    TempDir dir;
    write_file(dir.file("autorules.slist"), "old list");
    write_file(dir.file(base_a + ".srule"), "old rules");
    write_file(dir.file(base_index + ".srule"), "rules of a script no longer named");
    auto r = run_tool(dir.path(), {"mksbins", fixtures + "/mksbins-two-scripts/rules.yaml"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    restored_file list(dir.file("autorules.slist"));
    ASSERT_TRUE(list.area);
    EXPECT_EQ(script_list(list).size(), 2u);
    restored_file srule(dir.file(base_a + ".srule"));
    ASSERT_TRUE(srule.area);
    EXPECT_EQ(ids_of(script_rules(srule)), (std::vector<int64_t>{1, 3}));
    EXPECT_EQ(read_file(dir.file(base_index + ".srule")), "rules of a script no longer named");
}

TEST(CliMksbins, NoScriptRulesWritesNothing) {
    const struct {
        const char* what;
        const char* source;
    } cases[] = {
        {"empty source", ""},
        {"no rules section", "preffix:\n  - E: [eval]\n"},
        {"rules without script", "rules:\n  - rule:\n      id: 1\n      detection: eval\n"},
        {"empty script values",
         "rules:\n  - rule:\n      id: 1\n      script: \"\"\n  - rule:\n      id: 2\n      script: ''\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir.file("src.yaml"), c.source);
        auto r = run_tool(dir.path(), {"mksbins", "src.yaml"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "[0160] No host scripts rules find\n");
        EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"src.yaml"}));
    }
}

// A source the reader refuses ends the run before the fork: nothing written.
TEST(CliMksbins, SourceFailuresWriteNothing) {
    const struct {
        const char* what;
        const char* source;  // null: the file does not exist
        std::string err;
    } cases[] = {
        {"missing source", nullptr,
         std::string("[0010] Failed to open file!\nsrc.yaml: ") + std::strerror(ENOENT) +
             " (make-storage reads its sources from the current directory)\n"},
        {"exception without false-positive rules",
         "rules:\n  - rule:\n      id: 1\n      script: /a.php\n      check_fp_list: 7\n",
         "[0020] Something wrong on functions list for rules creation. Incorrect fp_rules list 7. But fps not "
         "exists\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.source) write_file(dir.file("src.yaml"), c.source);
        auto r = run_tool(dir.path(), {"mksbins", "src.yaml"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(dir_entries(dir.path()),
                  c.source ? std::vector<std::string>{"src.yaml"} : std::vector<std::string>{});
    }
}

// A script rule may name false-positive entries of the same source: they are
// resolved while reading, and the rule reaches its file with its exceptions.
TEST(CliMksbins, ScriptRuleKeepsItsExceptions) {
    TempDir dir;
    write_file(dir.file("src.yaml"),
               "fp_rules:\n"
               "  - fp_rule:\n"
               "      fp_id: 4\n"
               "      filename: wp-admin/admin-ajax.php\n"
               "      detection: 'E\\|F\\|'\n"
               "rules:\n"
               "  - rule:\n"
               "      id: 21\n"
               "      detection: r:E\\|\n"
               "      check_fp_list: 4\n"
               "  - rule:\n"
               "      id: 22\n"
               "      detection: c:E\n"
               "      script: /a.php\n"
               "      check_fp_list: 4\n");
    auto r = run_tool(dir.path(), {"mksbins", "src.yaml"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");

    restored_file srule(dir.file(base_a + ".srule"));
    ASSERT_TRUE(srule.area);
    const auto rules = script_rules(srule);
    ASSERT_EQ(ids_of(rules), (std::vector<int64_t>{22}));
    const fp_set& fp = rules[0]->fp;
    ASSERT_EQ(value_of(fp.list_count), 1);
    ASSERT_TRUE(srule.inside(fp.lists));
    const rule* entry = fp_list_get(&fp, 0);
    ASSERT_TRUE(srule.inside(entry));
    EXPECT_STREQ(entry->detection, "E\\|F\\|");
    EXPECT_EQ(value_of(entry->detection_status), 1);
    EXPECT_EQ(value_of(entry->next), nullptr);

    // An id that the source's false-positive rules do not carry still fails.
    TempDir bad;
    write_file(bad.file("src.yaml"),
               "fp_rules:\n  - fp_rule:\n      fp_id: 4\n      filename: x.php\n      detection: a\n"
               "rules:\n  - rule:\n      id: 1\n      script: /a.php\n      check_fp_list: 5\n");
    r = run_tool(bad.path(), {"mksbins", "src.yaml"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "[0019] Something wrong on functions list for rules creation. Incorrect fp_rules list 5. But fp not "
              "exists\n");
    EXPECT_EQ(dir_entries(bad.path()), std::vector<std::string>{"src.yaml"});
}

TEST(CliMksbins, ScriptListThatCannotBeReplaced) {
    TempDir dir;
    ASSERT_EQ(mkdir(dir.file("autorules.slist").c_str(), 0755), 0);
    write_file(dir.file("autorules.slist/keep"), "x");
    auto r = run_tool(dir.path(), {"mksbins", fixtures + "/mksbins-two-scripts/rules.yaml"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    // rename(2) of a file onto a directory fails with EISDIR.
    EXPECT_EQ(r.err, "[0203] Can't rename autorules.slist.raw to autorules.slist (Errno:" +
                         std::to_string(EISDIR) + ", " + std::strerror(EISDIR) + ")\n");
    EXPECT_EQ(read_file(dir.file("autorules.slist/keep")), "x");
    // The list failed first: every file stays under its ".raw" name.
    EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{base_star + ".srule.raw", base_a + ".srule.raw",
                                                                 "autorules.slist", "autorules.slist.raw"}));
}

// A file that the child cannot create ends the child; the parent reports its
// status and installs nothing.
TEST(CliMksbins, ChildFailuresInstallNothing) {
    const struct {
        std::string blocked;  // made a directory, so it cannot be written
        std::string err;
        std::vector<std::string> left;
    } cases[] = {
        {"autorules.slist.raw",
         "[0169] Something wrong on bin creation\nautorules.slist.raw: cannot be written (" +
             std::string(std::strerror(EISDIR)) + ")\n",
         {"autorules.slist.raw"}},
        {base_a + ".srule.raw",
         "[0174] Something wrong on bin creation\n" + base_a + ".srule.raw: cannot be written (" +
             std::strerror(EISDIR) + ")\n",
         {base_a + ".srule.raw", "autorules.slist.raw"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.blocked);
        TempDir dir;
        ASSERT_EQ(mkdir(dir.file(c.blocked).c_str(), 0755), 0);
        // Only "/a.php" in this source, so its file is the only one.
        write_file(dir.file("src.yaml"), "rules:\n  - rule:\n      id: 1\n      script: /a.php\n");
        auto r = run_tool(dir.path(), {"mksbins", "src.yaml"});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "[0175] Child exited with code 255\n");
        EXPECT_EQ(r.err, c.err);
        auto expected = c.left;
        expected.push_back("src.yaml");
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(dir_entries(dir.path()), expected);
    }
}

// A rule larger than the former 20 MiB sizing area builds: the sizing pass
// has the format's room.
TEST(CliMksbins, RuleLargerThanTwentyMebibytesBuilds) {
    TempDir dir;
    const std::string huge(21 * 1024 * 1024, 'x');
    write_file(dir.file("src.yaml"), "rules:\n  - rule:\n      id: 1\n      script: /a.php\n      description: " +
                                         huge + "\n");
    auto r = run_tool(dir.path(), {"mksbins", "src.yaml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(file_exists(dir.file("autorules.slist")));
    EXPECT_GT(tavo_test::read_file(dir.file(base_a + ".srule")).size(), huge.size());
    EXPECT_FALSE(file_exists(dir.file(base_a + ".srule.raw")));
}

}  // namespace
