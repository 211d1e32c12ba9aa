// The tool's commands as documented outside the tool, held against its own
// usage text (which the command table writes): the man page make-storage(1),
// which groff renders without a warning and whose synopsis and list of
// commands give exactly the usage text's command lines; the bash completion,
// which offers exactly the commands and options of the man page, and each
// command's own options and file names where the command takes them; and
// the README's table of commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using tavo_test::RunResult;
using tavo_test::TempDir;

RunResult groff(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"groff", "-man"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(MAN_PAGE);
    TempDir dir;
    return tavo_test::run_program("/usr/bin/env", argv, dir.path());
}

// A line with runs of blanks folded to one space and no blanks at either end.
std::string fold(const std::string& line) {
    std::istringstream words(line);
    std::string folded, w;
    while (words >> w) folded += (folded.empty() ? "" : " ") + w;
    return folded;
}

// The command lines of the usage text, without the program name: "mkbin",
// "mkdump binfile dumpfile", ...
std::vector<std::string> usage_commands() {
    TempDir dir;
    const RunResult r = tavo_test::run_tool(dir.path(), {});
    std::vector<std::string> commands;
    std::istringstream in(r.out + r.err);
    for (std::string line; std::getline(in, line);) {
        const std::string lead = "  make-storage ";
        if (line.compare(0, lead.size(), lead) == 0) commands.push_back(fold(line.substr(lead.size())));
    }
    return commands;
}

// The rendered page, one wide line per paragraph so that nothing is
// hyphenated or broken.
std::string rendered_page() {
    const RunResult r = groff({"-Tascii", "-P-cbou", "-rLL=1000n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
}

// The raw lines of one section: from its heading (a line that starts in the
// first column) to the next heading.
std::vector<std::string> section_lines(const std::string& page, const std::string& heading) {
    std::vector<std::string> lines;
    std::istringstream in(page);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        const bool is_heading = !line.empty() && line[0] != ' ';
        if (is_heading) {
            if (inside) break;
            inside = line == heading;
        } else if (inside) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::vector<std::string> section(const std::string& page, const std::string& heading) {
    std::vector<std::string> folded;
    for (const auto& line : section_lines(page, heading)) folded.push_back(fold(line));
    return folded;
}

// The tags of a section's list (.TP): the lines at the section's indent,
// cut where a short tag's description starts on the same line.
std::vector<std::string> tags(const std::string& page, const std::string& heading) {
    const std::string indent(7, ' ');
    std::vector<std::string> found;
    for (const auto& line : section_lines(page, heading)) {
        if (line.compare(0, indent.size(), indent) != 0 || line.size() == indent.size() ||
            line[indent.size()] == ' ')
            continue;
        found.push_back(fold(line.substr(indent.size(), line.find("  ", indent.size()) - indent.size())));
    }
    return found;
}

TEST(ManPage, RendersWithoutWarnings) {
    const RunResult r = groff({"-ww", "-z"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
}

TEST(ManPage, DocumentsEveryCommandOfTheUsageText) {
    const std::vector<std::string> commands = usage_commands();
    ASSERT_FALSE(commands.empty()) << "no command lines found in the usage text";
    const std::string page = rendered_page();
    std::vector<std::string> synopsis = section(page, "SYNOPSIS");
    ASSERT_FALSE(synopsis.empty()) << "no SYNOPSIS section";
    synopsis.erase(std::remove(synopsis.begin(), synopsis.end(), ""), synopsis.end());

    // The synopsis: the usage text's command lines, in its order, then the
    // help and version lines.
    std::vector<std::string> expected;
    for (const auto& c : commands) expected.push_back("make-storage " + c);
    expected.push_back("make-storage [help | -h | --help]");
    expected.push_back("make-storage --version");
    EXPECT_EQ(synopsis, expected);

    // The list of commands: one tag per command line, the command with its
    // arguments (and on the same line the start of its description when the
    // tag is short).
    std::vector<std::string> listed = tags(page, "COMMANDS");
    ASSERT_EQ(listed.size(), commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE(commands[i]);
        const std::string& tag = listed[i];
        EXPECT_TRUE(tag == commands[i] || tag.rfind(commands[i] + " ", 0) == 0) << "tag: " << tag;
    }
}

// ------------------------------------------------------------ README

// The rows of the README's table of make-storage's commands: the command
// line in the first cell of each row that holds one command.
TEST(Readme, TableOfCommandsListsTheUsageTextsCommandLines) {
    const std::string readme = tavo_test::read_file(std::string(FIXTURES_DIR) + "/../../README.md");
    std::vector<std::string> rows;
    std::istringstream in(readme);
    const std::string lead = "| `make-storage ";
    for (std::string line; std::getline(in, line);) {
        if (line.compare(0, lead.size(), lead) != 0) continue;
        const std::string cell = line.substr(lead.size(), line.find('`', lead.size()) - lead.size());
        // The rows of the usage text and the version, not of a command.
        if (cell == "--version" || line.find("`help`") != std::string::npos) continue;
        rows.push_back(fold(cell));
    }
    EXPECT_EQ(rows, usage_commands());
}

// ------------------------------------------------------------ completion

// What the completion offers for the words typed so far, the last being the
// word under the cursor, in directory dir; sorted.
std::vector<std::string> complete(const std::vector<std::string>& words, const std::string& dir) {
    std::string script = "source '" BASH_COMPLETION "'; COMP_WORDS=(";
    for (const auto& w : words) script += "'" + w + "' ";
    script += "); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; _make_storage; for w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done";
    const RunResult r = tavo_test::run_program("/bin/bash", {"--norc", "-c", script}, dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> offered;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) offered.push_back(line);
    std::sort(offered.begin(), offered.end());
    return offered;
}

// The words the man page lists: the name of each command, and each spelling
// of each option ("help, -h, --help").
std::vector<std::string> documented_words() {
    const std::string page = rendered_page();
    std::vector<std::string> words;
    for (const auto& tag : tags(page, "COMMANDS")) words.push_back(tag.substr(0, tag.find(' ')));
    for (const auto& tag : tags(page, "OPTIONS")) {
        std::istringstream in(tag);
        for (std::string w; in >> w;) words.push_back(w.back() == ',' ? w.substr(0, w.size() - 1) : w);
    }
    std::sort(words.begin(), words.end());
    return words;
}

TEST(BashCompletion, OffersExactlyTheCommandsAndOptionsOfTheManPage) {
    const std::vector<std::string> words = documented_words();
    ASSERT_FALSE(words.empty());
    TempDir dir;
    EXPECT_EQ(complete({"make-storage", ""}, dir.path()), words);

    for (const std::string start : {"mk", "-"}) {
        SCOPED_TRACE(start);
        std::vector<std::string> some;
        std::copy_if(words.begin(), words.end(), std::back_inserter(some),
                     [&](const std::string& n) { return n.rfind(start, 0) == 0; });
        EXPECT_EQ(complete({"make-storage", start}, dir.path()), some);
    }
}

// A command line of the usage text as the completion sees it: its options
// ("--root" with "DIR" taking a value) and the number of its file names.
struct usage_line {
    std::string name;
    std::vector<std::pair<std::string, bool>> options;  // name, takes a value
    std::size_t files = 0;
    bool more_files = false;  // "events...": any number of file names
};

usage_line parse_usage_line(const std::string& line) {
    usage_line u;
    std::istringstream in(line);
    in >> u.name;
    for (std::string w; in >> w;) {
        if (w.size() > 3 && w.compare(w.size() - 3, 3, "...") == 0) {
            ++u.files;
            u.more_files = true;
        } else if (w.front() == '[' && w[1] != '-') {
            ++u.files;  // "[source]": an optional file name
        } else if (w.front() == '[') {
            const bool takes_value = w.back() != ']';
            u.options.emplace_back(takes_value ? w.substr(1) : w.substr(1, w.size() - 2), takes_value);
            if (takes_value) in >> w;  // "DIR]"
        } else {
            ++u.files;
        }
    }
    return u;
}

TEST(BashCompletion, CompletesEachCommandsOptionsAndFileNames) {
    TempDir dir;
    tavo_test::write_file(dir.file("rules.yaml"), "");
    tavo_test::write_file(dir.file(".rules"), "");
    const std::vector<std::string> rules = {"rules.yaml"};
    const std::vector<std::string> none;
    const std::vector<std::string> commands = usage_commands();
    ASSERT_FALSE(commands.empty());
    for (const auto& line : commands) {
        SCOPED_TRACE(line);
        const usage_line u = parse_usage_line(line);
        std::vector<std::string> options;
        for (const auto& [name, takes_value] : u.options) options.push_back(name);
        std::sort(options.begin(), options.end());
        // "-" completes to the command's own options.
        EXPECT_EQ(complete({"make-storage", u.name, "-"}, dir.path()), options);
        // Each file name, then none; the options between them neither count
        // as file names nor hide them, and an option's value is a file name.
        std::vector<std::string> typed = {"make-storage", u.name};
        for (std::size_t k = 0; k < u.files; ++k) {
            auto at = typed;
            at.push_back("ru");
            EXPECT_EQ(complete(at, dir.path()), rules) << "file name " << k;
            typed.push_back("x");
        }
        for (const auto& [name, takes_value] : u.options) {
            SCOPED_TRACE(name);
            typed.push_back(name);
            if (takes_value) {
                auto at = typed;
                at.push_back("ru");
                EXPECT_EQ(complete(at, dir.path()), rules) << "value";
                typed.push_back("x");
            }
        }
        typed.push_back("ru");
        EXPECT_EQ(complete(typed, dir.path()), u.more_files ? rules : none) << "after the last file name";
    }
}

}  // namespace
