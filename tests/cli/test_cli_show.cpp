// The show command: the listing of every file form the tool writes, its
// stable order (two builds that differ by one rule differ by that rule's
// lines), and the refusals of damaged or mistaken files.
#include <gtest/gtest.h>

#include <dirent.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"
#include "pattern_db_writer.h"

namespace {

using tavo_test::read_file;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

const std::string fixtures = FIXTURES_DIR;

// The fixture built in dir: .rules, .rulesdump and the per-script files.
void build_all(const TempDir& dir, const std::string& source) {
    write_file(dir.file("rules.yaml"), source);
    ASSERT_EQ(run_tool(dir.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(run_tool(dir.path(), {"mkdump", ".rules", ".rulesdump"}).status, 0);
    ASSERT_EQ(run_tool(dir.path(), {"mksbins", "rules.yaml"}).status, 0);
}

std::string script_rules_file(const TempDir& dir) {
    std::string found;
    DIR* d = opendir(dir.path().c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
        const std::string n = e->d_name;
        if (n.size() > 6 && n.compare(n.size() - 6, 6, ".srule") == 0) found = n;
    }
    if (d) closedir(d);
    return found;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

TEST(CliShow, ListsEveryFileFormWithItsSummaryFirst) {
    TempDir dir;
    build_all(dir, read_file(fixtures + "/show-two-rules/rules.yaml"));
    const std::string srule = script_rules_file(dir);
    ASSERT_FALSE(srule.empty());

    const struct {
        std::string file;
        std::string head;   // the summary lines
        std::string holds;  // a line of the body
    } cases[] = {
        {".rules", "file: .rules\nform: rules file\ncontents: rules storage\n",
         "counts:\n  rules: 2\n  rules_groups: 1\n  functions: 5\n"},
        {".rulesdump", "file: .rulesdump\nform: mapped dump\ncontents: rules storage\n",
         "- group_id: 1\n  group_name: shell\n  app_name_id: 0\n  enabled: yes\n  members: [11, 12]\n"},
        {srule, "file: " + srule + "\nform: rules file\ncontents: script rules\n",
         "counts:\n  rules: 1\nrules:\n- id: 12\n  description: include in one script\n  detection: \"I\"\n"
         "  detection_kind: letter\n"},
        {"autorules.slist", "file: autorules.slist\nform: rules file\ncontents: script list\n",
         "- script: wp-content/uploads/x.php\n  rules_file: " + srule + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = run_tool(dir.path(), {"show", c.file});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out.substr(0, c.head.size()), c.head);
        EXPECT_NE(r.out.find(c.holds), std::string::npos) << r.out;
        EXPECT_EQ(r.out.back(), '\n');
    }

    // The rule with its function list, sorted, and its action by name.
    const auto r = run_tool(dir.path(), {"show", ".rules"});
    EXPECT_NE(r.out.find("- id: 11\n  description: shell after eval\n  detection: ^S\\|E\\|\n"
                         "  detection_kind: expression\n  level: 1\n  group_id: 1\n  action: block\n"
                         "  functions: [exec, system]\n"),
              std::string::npos)
        << r.out;
}

// One rule more in the source: the listings differ by the new rule's lines,
// its group membership and the summary count, and nothing else moves.
TEST(CliShow, TwoBuildsDifferingByOneRuleDifferOnlyByIt) {
    const std::string base = read_file(fixtures + "/show-two-rules/rules.yaml");
    const std::string extra =
        "  - rule:\n      id: 13\n      description: fopen of a shell\n      detection: 's:F|'\n"
        "      funcname: fopen\n      level: 2\n      group_id: 1\n";
    TempDir a, b;
    build_all(a, base);
    build_all(b, base + extra);
    write_file(a.file("a.yaml"), run_tool(a.path(), {"show", ".rules"}).out);
    write_file(a.file("b.yaml"), run_tool(b.path(), {"show", ".rules"}).out);
    const auto d = tavo_test::run_shell(
        "diff --unchanged-line-format= --old-line-format='-%L' --new-line-format='+%L' a.yaml b.yaml", a.path());
    EXPECT_EQ(d.status, 1);
    // The area grows with the rule; its size is the one number that moves.
    const auto size_of = [](const std::string& listing) { return lines_of(listing).at(3); };
    EXPECT_EQ(d.out, "-" + size_of(read_file(a.file("a.yaml"))) + "\n+" + size_of(read_file(a.file("b.yaml"))) +
                         "\n"
                         "-  rules: 2\n+  rules: 3\n"
                         "+- id: 13\n+  description: fopen of a shell\n+  detection: \"F|\"\n"
                         "+  detection_kind: prefix\n+  level: 2\n+  group_id: 1\n+  action: no_action\n"
                         "+  functions: [fopen]\n"
                         "-  members: [11, 12]\n+  members: [11, 12, 13]\n");
}

// A damaged or mistaken file gets the loaders' refusal: "fail", then the file
// and the reason, status 1, and no listing.
TEST(CliShow, RefusesWhatTheLoadersRefuse) {
    TempDir dir;
    build_all(dir, read_file(fixtures + "/show-two-rules/rules.yaml"));
    std::string damaged = read_file(dir.file(".rules"));
    damaged[damaged.size() / 2] ^= 0x40;
    write_file(dir.file("damaged.rules"), damaged);
    std::string dump = read_file(dir.file(".rulesdump"));
    dump[dump.size() / 2] ^= 0x40;
    write_file(dir.file("damaged.rulesdump"), dump);
    // A script list under a rules storage's name holds no root record of one.
    write_file(dir.file("list.rules"), read_file(dir.file("autorules.slist")));

    const std::string rules_text =
        "not a rules file of this tool, or damaged: its format, size, relocations or checksum are wrong\n";
    const struct {
        const char* file;
        std::string err;
    } cases[] = {
        {"damaged.rules", "damaged.rules: " + rules_text},
        {"rules.yaml", "rules.yaml: " + rules_text},
        {"missing.rules", "missing.rules: No such file or directory\n"},
        {"damaged.rulesdump", "[0231] Something wrong on checksum test of damaged.rulesdump\n"},
        {"list.rules", "list.rules: pointer 0 is not a whole rules storage root record\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto r = run_tool(dir.path(), {"show", c.file});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "fail\n");
        EXPECT_EQ(r.err, c.err);
    }
}

// A pattern database is listed through the runtime's reader: its signature
// and its functions; a damaged one gets the reader's refusal.
TEST(CliShow, ListsAPatternDatabaseAndRefusesADamagedOne) {
    TempDir dir;
    pd_description d;
    d.signature = 20261221;
    pd_function& eval = d.functions.emplace_back();
    eval.name = "eval";
    eval.letter = 'E';
    eval.flags = PD_FLAG_EVERY_PARAM;
    eval.every_param = {pd_pattern{"base64_decode", 0, 20, "", 0}};
    eval.rules.push_back({.id = 1001, .mask_bits = {20}});
    d.functions.push_back(pd_function{.name = "base64_decode", .letter = 'D'});
    std::string error;
    ASSERT_TRUE(write_pattern_database(d, dir.file("db.rules.v2"), &error)) << error;

    const auto r = run_tool(dir.path(), {"show", "db.rules.v2"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string head = "file: db.rules.v2\nform: pattern database\nsize: ";
    EXPECT_EQ(r.out.substr(0, head.size()), head);
    EXPECT_NE(r.out.find("signature: 20261221\ncounts:\n  functions: 2\nfunctions:\n"
                         "- name: eval\n  letter: E\n  write_log: no\n  arguments: required\n"
                         "- name: base64_decode\n  letter: D\n  write_log: no\n  arguments: not read\n"),
              std::string::npos)
        << r.out;

    const std::string whole = read_file(dir.file("db.rules.v2"));
    write_file(dir.file("cut.rules.v2"), whole.substr(0, whole.size() / 2));
    const auto cut = run_tool(dir.path(), {"show", "cut.rules.v2"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_EQ(cut.out, "fail\n");
    EXPECT_EQ(cut.err, "cut.rules.v2: pattern database refused: its length word is not the file's length\n");
    std::string flipped = whole;
    flipped[whole.size() / 2] ^= 0x20;
    write_file(dir.file("flipped.rules.v2"), flipped);
    const auto damaged = run_tool(dir.path(), {"show", "flipped.rules.v2"});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(damaged.err, "flipped.rules.v2: pattern database refused: no check trailer, or its checksum does not "
                           "match (damaged, or written before databases carried one: build it again with mkpd)\n");
}

// A dump without its checksum reaches the listing unproved: damage
// anywhere in its area gets a listing, a refusal or "[0230]", never a crash
// or a read outside the area (the sanitizer build would report it).
TEST(CliShow, DamagedDumpsWithoutChecksumNeverCrashTheListing) {
    TempDir dir;
    build_all(dir, read_file(fixtures + "/show-two-rules/rules.yaml"));
    const std::string dump = read_file(dir.file(".rulesdump"));
    ASSERT_GT(dump.size(), 64u);
    const std::size_t step = dump.size() / 97 + 1;
    for (std::size_t at = 32; at < dump.size(); at += step) {
        std::string damaged = dump;
        damaged.replace(4, 4, std::string(4, '\0'));  // checksum not recorded
        damaged[at] = static_cast<char>(damaged[at] ^ 0xA5);
        write_file(dir.file("d.rulesdump"), damaged);
        const auto r = run_tool(dir.path(), {"show", "d.rulesdump"});
        SCOPED_TRACE("byte " + std::to_string(at));
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_TRUE(r.status == 0 || r.status == 1 || r.status == 255) << r.status;
        EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    }
}

}  // namespace
