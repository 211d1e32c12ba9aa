// The rule index follows the attached storage through every way of
// attaching it: a fresh attach, a live reload of each installed form, a
// reload back from the pattern database, and a host that judges a call
// before any request start. After each, the index is the attached root's
// and the verdicts are the unindexed walk's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "first_byte_index.h"
#include "global_copy.h"
#include "install_root.h"
#include "tavo_storage.h"

namespace {

using tavo_test::InstallRoot;

std::string sources(int signs) {
    return "preffix:\n"
           "  - S: [system]\n"
           "  - I: [include]\n"
           "  - F: [fopen]\n"
           "  - E: [eval]\n"
           "signs: " +
           std::to_string(signs) +
           "\n"
           "rules_group:\n"
           "  - group:\n"
           "      group_id: 1\n"
           "      group_name: g\n"
           "      app_name_id: 0\n"
           "      enabled: yes\n"
           "rules:\n"
           "  - rule:\n"
           "      id: 501\n"
           "      detection: 'c:S'\n"
           "      level: 1\n"
           "      group_id: 1\n"
           "      action: BLOCK\n"
           "  - rule:\n"
           "      id: 502\n"
           "      detection: 'r:E\\|I\\|'\n"
           "      level: 1\n"
           "      group_id: 1\n"
           "      action: BLOCK\n";
}

const std::string& built(int signs) {
    static std::string cache[8];
    if (cache[signs].empty()) cache[signs] = tavo_test::build_rules({{"rules.yaml", sources(signs)}});
    return cache[signs];
}

std::string pattern_db(int signs) {
    tavo_test::TempDir work;
    tavo_test::write_file(work.file("rules.yaml"), sources(signs));
    const tavo_test::RunResult r = tavo_test::run_tool(work.path(), {"mkpd"});
    EXPECT_EQ(r.status, 0) << r.err;
    return tavo_test::read_file(work.file(".rules.v2"));
}

void install(const InstallRoot& root, const std::string& bytes, const std::string& relative) {
    const std::string temp = root.put(bytes, relative + ".tmp");
    ASSERT_EQ(std::rename(temp.c_str(), root.path(relative).c_str()), 0);
}

void request_start() {
    tavo_recognizer_result result;
    tavo_check_chain_rinit(&result, 0, 0, 0, "/var/www/index.php");
}

int32_t verdict(const char* text) {
    std::string call = text;
    tavo_recognizer_result result;
    tavo_check_chain(0, &result, 0, "eval", call.data(), call.size(), 0, 0);
    return result.detected != 0 ? result.rule_id : 0;
}

// The index is the attached root's, and the calls get the walk's verdicts
// with it and without it.
void expect_indexed_with_the_walks_verdicts() {
    const tavo::rule_index* index = tavo::current_rule_index();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->root, tavo_global_copy);
    EXPECT_EQ(index->rules.size(), 2u);
    for (const char* text : {"S|", "E|I|", "E|D|", "I|E|", ""}) {
        SCOPED_TRACE(text);
        const int32_t indexed = verdict(text);
        tavo::tavo_decision_path.use_rule_index = false;
        const int32_t walked = verdict(text);
        tavo::tavo_decision_path.use_rule_index = true;
        EXPECT_EQ(indexed, walked);
    }
    EXPECT_EQ(verdict("S|"), 501);
    EXPECT_EQ(verdict("E|I|"), 502);
}

class RuleIndexLifetime : public ::testing::Test {
protected:
    void TearDown() override { tavo_free_global_copy(); }
    InstallRoot root;
};

TEST_F(RuleIndexLifetime, AFreshAttachIsIndexedAtTheFirstRequest) {
    install(root, built(1), ".rules");
    ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
    request_start();
    expect_indexed_with_the_walks_verdicts();
}

TEST_F(RuleIndexLifetime, AFreshAttachIsIndexedAtTheFirstCallWithoutARequestStart) {
    install(root, built(1), ".rules");
    ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
    EXPECT_EQ(verdict("S|"), 501);
    expect_indexed_with_the_walks_verdicts();
}

// Each reload replaces the storage; the new one is indexed whether a
// request start or a call comes first.
TEST_F(RuleIndexLifetime, EveryReloadIsIndexed) {
    install(root, built(1), ".rules");
    ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
    request_start();
    ASSERT_NE(tavo::current_rule_index(), nullptr);

    // A rules file, then a request start.
    install(root, built(2), ".rules");
    ASSERT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    ASSERT_EQ(tavo_get_current_db_sig(), 2);
    request_start();
    expect_indexed_with_the_walks_verdicts();

    // A mapped dump, then a call before any request start.
    install(root, built(3), ".rules");
    root.dump(".rules", ".rulesdump.tmp");
    ASSERT_EQ(std::rename(root.path(".rulesdump.tmp").c_str(), root.path(".rulesdump").c_str()), 0);
    ASSERT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    ASSERT_EQ(tavo_get_current_db_sig(), 3);
    expect_indexed_with_the_walks_verdicts();

    // Into the pattern database and back: the storage is indexed again.
    install(root, pattern_db(4), ".rules.v2");
    ASSERT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    ASSERT_EQ(tavo_get_database_version(), 1);
    request_start();
    EXPECT_EQ(tavo::current_rule_index(), nullptr);
    unlink(root.path(".rules.v2").c_str());
    ASSERT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    ASSERT_EQ(tavo_get_database_version(), 0);
    request_start();
    expect_indexed_with_the_walks_verdicts();
}

// A reload that fails keeps the old storage and its index.
TEST_F(RuleIndexLifetime, AFailedReloadKeepsTheIndex) {
    install(root, built(1), ".rules");
    ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
    request_start();
    install(root, "garbage", ".rules");
    ASSERT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_FAILED);
    request_start();
    expect_indexed_with_the_walks_verdicts();
}

}  // namespace
