// The same sources give the same rules files, byte for byte, whatever the
// directory and wherever the build's areas lay: the example sources built
// twice by the real tool, in two directories, the second run with the heap
// laid out differently.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "cli_support.h"

namespace {

using tavo_test::read_file;
using tavo_test::run_program;
using tavo_test::RunResult;
using tavo_test::TempDir;

// Every rules file a build left in dir, by name: ".rules", the script list
// and the per-script files.
std::map<std::string, std::string> rules_files(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        const bool script_file = name.size() > 6 && name.compare(name.size() - 6, 6, ".srule") == 0;
        if (name == ".rules" || name == "autorules.slist" || script_file) files[name] = read_file(e.path().string());
    }
    return files;
}

// Runs the tool in dir under env, a list of NAME=value settings.
RunResult run_tool_with(const std::string& dir, const std::vector<std::string>& env,
                        const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.insert(argv.end(), env.begin(), env.end());
    argv.push_back(MAKE_STORAGE_BIN);
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program("/usr/bin/env", argv, dir);
}

std::map<std::string, std::string> build_examples(const std::string& dir, const std::vector<std::string>& env) {
    tavo_test::copy_dir_files(EXAMPLES_DIR, dir);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"mkbin"}, {"mksbins", "rules.yaml"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = run_tool_with(dir, env, args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(tavo_test::without_action_warnings(r.err), "");
    }
    return rules_files(dir);
}

TEST(ReproducibleBuild, ExamplesGiveIdenticalRulesFilesInTwoDirectories) {
    TempDir first, other;
    const std::string second = other.file("a-deeper-build-directory");
    std::filesystem::create_directory(second);

    const auto one = build_examples(first.path(), {});
    // Large allocations from the main heap rather than fresh mappings: the
    // build areas surely lie elsewhere than in the first run.
    const auto two = build_examples(second, {"GLIBC_TUNABLES=glibc.malloc.mmap_threshold=4294967295"});

    ASSERT_TRUE(one.count(".rules"));
    ASSERT_TRUE(one.count("autorules.slist"));
    ASSERT_GT(one.size(), 2u) << "the examples name scripts: there are per-script files";
    ASSERT_EQ(two.size(), one.size());
    for (const auto& [name, bytes] : one) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(two.count(name));
        EXPECT_FALSE(bytes.empty());
        EXPECT_TRUE(bytes == two.at(name)) << "the two builds differ";
    }
}

}  // namespace
