// replay --json: after each detection, the JSON event the PHP extension logs
// for it, one line, which a JSON parser reads back field for field, however
// the call's arguments try to break out of theirs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

namespace {

using tavo_test::read_file;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

const std::string fixtures = FIXTURES_DIR;

TEST(ReplayJson, EachDetectionIsOneEventLineWithItsFields) {
    TempDir dir;
    write_file(dir.file("rules.yaml"), read_file(fixtures + "/replay-three-rules/rules.yaml"));
    ASSERT_EQ(run_tool(dir.path(), {"mkbin"}).status, 0);
    ASSERT_EQ(chmod(dir.file(".rules").c_str(), 0644), 0);
    write_file(dir.file(".tavo-lock"), "");
    // Rule 21 blocks the eval; rule 22 (no action: logged) fires on a shell
    // argument that holds quotes, a newline with a forged event after it, and
    // a NUL byte.
    write_file(dir.file("t.yaml"),
               "requests:\n"
               "  - script: /srv/site/index.php\n"
               "    calls:\n"
               "      - function: base64_decode\n"
               "        args: [ZXZhbA==]\n"
               "      - function: eval\n"
               "        args: [\"$x\"]\n"
               "      - function: system\n"
               "        args: [\"wget \\\"q\\\"\\n{\\\"forged\\\": 1}\\0 tail\", two]\n");
    const auto r = run_tool(dir.path(), {"replay", "--json", "t.yaml"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> events;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '{') events.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(events.size(), 2u) << r.out;

    const std::vector<std::string> keys = {"time", "host", "pid", "sapi", "method", "uri", "remote_addr",
                                           "script", "function", "rule_id", "rule_description", "recognizer",
                                           "kind", "action", "reason", "signature", "arguments", "arguments_cut"};
    for (const auto& e : events) {
        std::vector<std::string> got;
        for (const auto& [k, v] : e.items()) got.push_back(k);
        std::sort(got.begin(), got.end());
        std::vector<std::string> want = keys;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want);
        EXPECT_EQ(e["sapi"], "replay");
        EXPECT_TRUE(e["method"].is_null());
        EXPECT_EQ(e["script"], "/srv/site/index.php");
        EXPECT_EQ(e["time"].get<std::string>().size(), std::string("2026-01-01T00:00:00.000000Z").size());
    }
    EXPECT_EQ(events[0]["function"], "eval");
    EXPECT_EQ(events[0]["rule_id"], 21);
    EXPECT_EQ(events[0]["rule_description"], "eval of decoded data");
    EXPECT_EQ(events[0]["action"], "blocked");
    EXPECT_EQ(events[0]["reason"], "rule action");
    EXPECT_EQ(events[0]["arguments"], nlohmann::json::array({"$x"}));

    EXPECT_EQ(events[1]["function"], "system");
    EXPECT_EQ(events[1]["rule_id"], 22);
    EXPECT_EQ(events[1]["kind"], "common");
    EXPECT_EQ(events[1]["action"], "logged");
    EXPECT_EQ(events[1]["reason"], "rule action (log)");
    const std::string hostile("wget \"q\"\n{\"forged\": 1}\0 tail", 28);
    EXPECT_EQ(events[1]["arguments"], nlohmann::json::array({hostile, "two"}));
    EXPECT_EQ(events[1]["arguments_cut"], false);
}

}  // namespace
