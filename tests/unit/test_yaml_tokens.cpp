// The token loop with kept tokens: a replay gives every reader what a scan of
// the file gives it, stops where the reader stops, and fails where the scan
// fails; a file that cannot be opened still fails with each reader's message.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"
#include "yaml_tokens.h"

namespace {

using tavo_test::RunResult;
using tavo_test::run_in_child;
using tavo_test::TempDir;
using tavo_test::write_file;

const yaml_reader_messages msgs = {"[init]\n", "[open]\n"};

// What a reader can see of each token.
std::vector<std::string> seen(const std::string& path, std::size_t stop_after = SIZE_MAX) {
    std::vector<std::string> out;
    yaml_scan_file_until(path.c_str(), msgs, [&](const yaml_token_t& t) {
        std::string s = std::to_string(t.type) + "@" + std::to_string(t.start_mark.line) + ":" +
                        std::to_string(t.start_mark.column) + "/" + std::to_string(t.start_mark.index);
        if (t.type == YAML_SCALAR_TOKEN)
            s += " '" + std::string(yaml_scalar(t), t.data.scalar.length) + "' " + std::to_string(t.data.scalar.style);
        if (t.type == YAML_ANCHOR_TOKEN) s += std::string(" &") + reinterpret_cast<const char*>(t.data.anchor.value);
        if (t.type == YAML_ALIAS_TOKEN) s += std::string(" *") + reinterpret_cast<const char*>(t.data.alias.value);
        if (t.type == YAML_TAG_TOKEN)
            s += std::string(" !") + reinterpret_cast<const char*>(t.data.tag.handle) + "|" +
                 reinterpret_cast<const char*>(t.data.tag.suffix);
        out.push_back(s);
        return out.size() < stop_after;
    });
    return out;
}

struct KeptTokens : testing::Test {
    void TearDown() override {
        yaml_keep_tokens(false);
        yaml_forget_kept_tokens();
    }
};

TEST_F(KeptTokens, ReplayGivesWhatTheScanGives) {
    TempDir dir;
    const std::string path = dir.file("rules.yaml");
    write_file(path,
               "preffix:\n  - E: [eval, 'a b', \"c\\0d\"]\nbase: &b {x: 1}\nother: *b\ntagged: !!str 12\n"
               "block: |\n  two\n  lines\nrules:\n  - rule:\n      id: 1\n");
    const std::vector<std::string> scanned = seen(path);
    const std::vector<std::string> first_ten = seen(path, 10);
    ASSERT_GT(scanned.size(), 30u);

    yaml_keep_tokens(true);
    EXPECT_EQ(seen(path), scanned);  // kept while read
    EXPECT_EQ(seen(path), scanned);  // replayed
    EXPECT_EQ(seen(path, 10), first_ten);

    // Kept: a change to the file is not seen until the kept tokens are forgotten.
    write_file(path, "rules:\n");
    EXPECT_EQ(seen(path), scanned);
    yaml_forget_kept_tokens();
    EXPECT_EQ(seen(path).size(), 6u);
}

TEST_F(KeptTokens, AFileKeptAheadIsReplayedWithLongMarks) {
    TempDir dir;
    const std::string path = dir.file("rules.yaml");
    // Marks past one byte of varint: columns over 127, lines over 16,383,
    // indexes over 2^21, and block ends whose marks go back.
    std::string text = "long: " + std::string(300, 'x') + "\nlist:\n";
    for (int i = 0; i < 20000; ++i) text += "  - {k: " + std::string(i % 200, 'y') + "}\n";
    text += "nested:\n  a:\n    b:\n      c: 1\nlast: 2\n";
    write_file(path, text);
    const std::vector<std::string> scanned = seen(path);

    yaml_keep_tokens(true);
    yaml_keep_file(path.c_str());
    write_file(path, "rules:\n");  // the kept scan is what every later reader sees
    EXPECT_EQ(seen(path), scanned);
    EXPECT_EQ(seen(path, 5), std::vector<std::string>(scanned.begin(), scanned.begin() + 5));
}

TEST_F(KeptTokens, ASyntaxErrorReachesEachReaderWhereItStood) {
    TempDir dir;
    const std::string path = dir.file("rules.yaml");
    write_file(path, "preffix:\n  - S: [system]\n  - I: 'include\nrules:\n");
    const std::string message =
        "[0204] Syntax error in " + path +
        " at line 5, column 1: found unexpected end of stream (while scanning a quoted scalar at line 3, column 8)\n";
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "kept" : "scanned");
        const RunResult r = run_in_child(
            [&] {
                yaml_keep_tokens(keep);
                for (int reader = 0; reader < 2; ++reader) {
                    // The first reader stops before the error; the second meets it.
                    const std::vector<std::string> tokens = seen(path, reader == 0 ? 3 : SIZE_MAX);
                    std::printf("%zu\n", tokens.size());
                    std::fflush(stdout);
                }
            },
            dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "3\n");
        EXPECT_EQ(r.err, message);
    }
}

TEST_F(KeptTokens, AFileThatCannotBeOpenedFailsWithEachReadersMessage) {
    TempDir dir;
    yaml_keep_tokens(true);
    const RunResult r = run_in_child(
        [&] {
            yaml_scan_file((dir.file("missing.yaml")).c_str(), {"[0009] init\n", "[0010] open\n"},
                           [](const yaml_token_t&) {});
        },
        dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[0010] open\n");
    const RunResult again = run_in_child(
        [&] { yaml_scan_file((dir.file("missing.yaml")).c_str(), {"[0086] init\n", "[0087] open\n"}, [](const yaml_token_t&) {}); },
        dir.path());
    EXPECT_EQ(again.err, "[0087] open\n");
}

}  // namespace
