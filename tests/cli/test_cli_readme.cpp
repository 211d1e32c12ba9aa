// The README's rule-source example builds as it stands: its rules.yaml block
// and the one-line example of each list file, taken from README.md itself.
#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"

namespace {

using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

const std::string readme_path = std::string(FIXTURES_DIR) + "/../../README.md";

// The first fenced block after heading, without its fences.
std::string block_after(const std::string& readme, const std::string& heading, const std::string& fence) {
    const std::size_t h = readme.find(heading);
    if (h == std::string::npos) return {};
    const std::size_t start = readme.find(fence + "\n", h);
    if (start == std::string::npos) return {};
    const std::size_t body = start + fence.size() + 1;
    const std::size_t end = readme.find("\n```", body);
    if (end == std::string::npos) return {};
    return readme.substr(body, end + 1 - body);
}

// The code span in the last cell of the table row for file, with the
// table's escaped bars restored.
std::string example_line(const std::string& readme, const std::string& file) {
    const std::size_t row = readme.find("| `" + file + "` |");
    if (row == std::string::npos) return {};
    const std::string line = readme.substr(row, readme.find('\n', row) - row);
    const std::size_t close = line.rfind("` |");
    const std::size_t open = line.rfind("| `", close);
    if (close == std::string::npos || open == std::string::npos || open + 3 > close) return {};
    std::string code = line.substr(open + 3, close - open - 3);
    for (std::size_t at; (at = code.find("\\|")) != std::string::npos;) code.replace(at, 2, "|");
    return code;
}

TEST(Readme, RulesExampleBuildsWithTheListFileExamples) {
    const std::string readme = read_file(readme_path);
    ASSERT_FALSE(readme.empty()) << readme_path;
    const std::string rules = block_after(readme, "### `rules.yaml` by example", "```yaml");
    ASSERT_FALSE(rules.empty());

    TempDir dir;
    write_file(dir.file("rules.yaml"), rules);
    const struct {
        const char* row;   // the file as the table names it
        const char* file;  // the file written
    } lists[] = {
        {"rce_patterns_list", "rce_patterns_list"},
        {"black_urls_list", "black_urls_list"},
        {"params_pattern_list", "params_pattern_list"},
        {"exclude_files_list", "exclude_files_list"},
        // The example's danger_files name.
        {"suspicious_files_list.NAME", "suspicious_files_list.uploads"},
    };
    for (const auto& l : lists) {
        const std::string line = example_line(readme, l.row);
        EXPECT_FALSE(line.empty()) << l.row;
        write_file(dir.file(l.file), line + "\n");
    }

    const RunResult b = run_tool(dir.path(), {"mkbin"});
    EXPECT_EQ(b.status, 0) << b.out << b.err;
    EXPECT_EQ(b.out, "");
    EXPECT_EQ(b.err, "");  // not even a warning
    EXPECT_TRUE(tavo_test::file_exists(dir.file(".rules")));

    const RunResult c = run_tool(dir.path(), {"check"});
    EXPECT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(c.out, "check: 0 warnings, 0 errors\n");
}

}  // namespace
