// The tool's commands as documented outside the tool, held against its own
// usage text: the man page make-storage(1), which groff renders without a
// warning and which lists every command with its arguments in its synopsis
// and its list of commands; and the bash completion, which offers exactly the
// commands and options of the man page and completes file names where a
// command takes them.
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
    const std::vector<std::string> synopsis = section(page, "SYNOPSIS");
    const std::vector<std::string> listed = section(page, "COMMANDS");
    ASSERT_FALSE(synopsis.empty()) << "no SYNOPSIS section";
    ASSERT_FALSE(listed.empty()) << "no COMMANDS section";

    auto has_line = [](const std::vector<std::string>& lines, const std::string& want, bool prefix) {
        for (const auto& l : lines) {
            if (l == want) return true;
            if (prefix && l.compare(0, want.size() + 1, want + " ") == 0) return true;
        }
        return false;
    };
    for (const auto& c : commands) {
        SCOPED_TRACE(c);
        EXPECT_TRUE(has_line(synopsis, "make-storage " + c, false)) << "not in the synopsis";
        // A tag line of the list: the command with its arguments, and on the
        // same line the start of its description when the tag is short.
        EXPECT_TRUE(has_line(listed, c, true)) << "not in the list of commands";
    }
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

TEST(BashCompletion, CompletesFileNamesWhereTheCommandTakesThem) {
    TempDir dir;
    tavo_test::write_file(dir.file("rules.yaml"), "");
    tavo_test::write_file(dir.file(".rules"), "");
    const std::vector<std::string> rules = {"rules.yaml"};
    const std::vector<std::string> none;
    // Each command of the man page's list names its file arguments: a word
    // after the command is completed as a file name (an option in brackets
    // as that option), one word more is not.
    for (const auto& c : tags(rendered_page(), "COMMANDS")) {
        SCOPED_TRACE(c);
        std::vector<std::string> words = {"make-storage"};
        std::istringstream in(c);
        for (std::string w; in >> w;) words.push_back(w);
        const std::size_t args = words.size() - 2;
        for (std::size_t k = 1; k <= args; ++k) {
            std::vector<std::string> typed(words.begin(), words.begin() + 1 + k);
            // An argument in brackets is an option: its start completes to it.
            const std::string& arg = words[1 + k];
            // "[--opt value]" spans two words: after the option, its value
            // is completed as a file name.
            if (arg.size() > 3 && arg.front() == '[' && arg[1] == '-') {
                const bool takes_value = arg.back() != ']';
                const std::string option = takes_value ? arg.substr(1) : arg.substr(1, arg.size() - 2);
                typed.push_back(option.substr(0, 3));
                EXPECT_EQ(complete(typed, dir.path()), std::vector<std::string>{option}) << "argument " << k;
                if (takes_value) {
                    typed.back() = option;
                    typed.push_back("ru");
                    EXPECT_EQ(complete(typed, dir.path()), rules) << "value of " << option;
                    ++k;
                }
                continue;
            }
            typed.push_back("ru");
            EXPECT_EQ(complete(typed, dir.path()), rules) << "argument " << k;
        }
        words.push_back("ru");
        EXPECT_EQ(complete(words, dir.path()), none) << "after the last argument";
    }
}

}  // namespace
