// The decision path with its rule index and start optimisations against the
// same calls judged the old way (every rule tried, every expression run
// without start optimisation): fixed-seed requests over generated sources,
// the verdict scenarios and the examples must give the same result record
// and the same call text on every call. Also the two text analyses the index
// rests on, and the expressions whose result the start optimisations would
// change.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "first_byte_index.h"
#include "generated_sources.h"
#include "installed_rules.h"
#include "tavo_storage.h"

namespace {

using tavo_test::generated_call;
using tavo_test::installed_rules;

TEST(RuleIndexTexts, FirstByteOnlyWhereTheTextShowsIt) {
    const struct {
        const char* text;
        int first;
    } cases[] = {
        {"^E\\|D\\|", 'E'},
        {"^S\\|(?:[A-Z]\\|)*E\\|", 'S'},
        {"^E+\\|", 'E'},
        {"^\\|", '|'},
        {"^\\.php", '.'},
        {"^-x", '-'},
        // Nothing plain to read.
        {"E\\|", tavo::ANY_FIRST_BYTE},        // not anchored by its text
        {"^", tavo::ANY_FIRST_BYTE},
        {"^E?D", tavo::ANY_FIRST_BYTE},        // may start without it
        {"^E*D", tavo::ANY_FIRST_BYTE},
        {"^E{0,2}D", tavo::ANY_FIRST_BYTE},
        {"^E\\|D|F", tavo::ANY_FIRST_BYTE},    // a top-level alternative
        {"^E(?:D|F)|G", tavo::ANY_FIRST_BYTE},
        {"^(?i)e", tavo::ANY_FIRST_BYTE},      // a group or an option first
        {"^[EF]", tavo::ANY_FIRST_BYTE},
        {"^.x", tavo::ANY_FIRST_BYTE},
        {"^\\d", tavo::ANY_FIRST_BYTE},        // an escaped letter is a class or a code
        {"^\\x45", tavo::ANY_FIRST_BYTE},
        {"^\\QE|\\E", tavo::ANY_FIRST_BYTE},   // quoting
        {"^E(?#|)", tavo::ANY_FIRST_BYTE},     // a comment
        {"^E[|]", 'E'},                        // a '|' in a class is no alternative
        {"^E[]|]", 'E'},
        {"^E[[:alpha:]|]|x", tavo::ANY_FIRST_BYTE},
        {"^E(", tavo::ANY_FIRST_BYTE},         // unbalanced
        {"^\xc3\xa9", tavo::ANY_FIRST_BYTE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tavo::expression_first_byte(c.text, std::strlen(c.text)), c.first);
    }
}

TEST(RuleIndexTexts, StartOptimisationsOnlyWithoutVerbsAndCallouts) {
    const struct {
        const char* text;
        bool allowed;
    } cases[] = {
        {"^E\\|D\\|", true},
        {".*\\.(?:php|phtml)$", true},
        {"(?:wget|curl)\\s+http", true},
        {"(*COMMIT)abc", false},
        {"^a(*PRUNE)b", false},
        {"(*UTF8)x", false},
        {"a(?C1)b", false},
        {"a(?C)b", false},
        {"\\(*x", false},  // an escaped '(' before '*' is refused too: the scan is conservative
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(tavo::expression_allows_start_optimisation(c.text, std::strlen(c.text)), c.allowed);
    }
}

struct judged {
    tavo_recognizer_result result;
    std::string text_after;
};

char call_text[4096];

judged judge(const generated_call& c, const char* script, int level, int group, bool new_way) {
    tavo::tavo_decision_path.use_rule_index = new_way;
    tavo::tavo_decision_path.start_optimisations = new_way;
    tavo_set_cur_php_fname(script, nullptr, 1);
    std::memcpy(call_text, c.text.c_str(), c.text.size() + 1);
    tavo_free_func_params_new();
    for (const auto& p : c.params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
    judged j{};
    tavo_check_chain(0, &j.result, 0, c.function.c_str(), call_text, c.text.size(), level, group);
    j.text_after = call_text;
    tavo::tavo_decision_path = {};
    return j;
}

// Judges every call both ways, under each script, level and group; returns
// how many fired (the new way), so a caller can see the trace did something.
int expect_same_verdicts(const std::vector<generated_call>& request, const std::vector<const char*>& scripts,
                         const std::vector<int>& levels, const std::vector<int>& groups) {
    int fired = 0;
    for (const char* script : scripts)
        for (int level : levels)
            for (int group : groups)
                for (std::size_t i = 0; i < request.size(); ++i) {
                    const generated_call& c = request[i];
                    const judged old_way = judge(c, script, level, group, false);
                    const judged new_way = judge(c, script, level, group, true);
                    SCOPED_TRACE(testing::Message() << "call " << i << " " << c.function << " " << c.text.substr(0, 16)
                                                    << " script " << script << " level " << level << " group "
                                                    << group);
                    EXPECT_EQ(new_way.result.detected, old_way.result.detected);
                    EXPECT_EQ(new_way.result.kind, old_way.result.kind);
                    EXPECT_EQ(new_way.result.rule_id, old_way.result.rule_id);
                    EXPECT_EQ(new_way.result.action_hint, old_way.result.action_hint);
                    EXPECT_EQ(new_way.result.description, old_way.result.description);
                    EXPECT_EQ(new_way.result.recognizer, old_way.result.recognizer);
                    EXPECT_EQ(new_way.text_after, old_way.text_after);
                    fired += new_way.result.detected;
                }
    return fired;
}

// A request over other letters: the generated request with its letters
// mapped onto the given ones.
std::vector<generated_call> request_over(const std::string& letters, uint64_t seed, int calls) {
    std::vector<generated_call> request = tavo_test::generated_request(seed, calls);
    for (generated_call& c : request)
        for (char& ch : c.text)
            if (ch != '|') ch = letters[static_cast<unsigned char>(ch) % letters.size()];
    return request;
}

struct generated_root {
    tavo_test::TempDir sources;
    std::unique_ptr<installed_rules> rules;
    generated_root() {
        tavo_test::generated_shape shape;
        shape.rules = 1000;
        if (!tavo_test::write_generated_sources(sources.path(), shape)) return;
        rules = std::make_unique<installed_rules>(sources.path());
        rules->mark_as_danger("/var/www/html/wp-content/uploads/2024/shell.php");
    }
};

TEST(DecisionDifferential, GeneratedSourcesAgreeOnEveryCall) {
    generated_root root;
    ASSERT_TRUE(root.rules != nullptr && root.rules->ok());
    tavo_test::attached_rules attached(*root.rules);
    ASSERT_TRUE(attached.ok());
    tavo_recognizer_result first;
    tavo_check_chain_rinit(&first, 0, 0, 0, "/var/www/html/index.php");
    ASSERT_NE(tavo::current_rule_index(), nullptr);
    for (uint64_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        tavo_recognizer_result start;
        tavo_check_chain_rinit(&start, 0, 0, 0, "/var/www/html/index.php");
        std::vector<generated_call> request = tavo_test::generated_request(seed, 160);
        // And calls no rule starts with.
        for (std::size_t i = 0; i < request.size(); i += 7) request[i].text[0] = 'x';
        const int fired = expect_same_verdicts(request, {"/var/www/html/index.php", "/srv/other/a.php"}, {0, 3, 4},
                                               {0, 4, 5});
        EXPECT_GT(fired, 0);
    }
}

TEST(DecisionDifferential, ScenarioAndExampleRulesAgreeOnEveryCall) {
    const struct {
        std::string sources;
        const char* script_rules;
        std::string letters;
    } sets[] = {
        {std::string(FIXTURES_DIR) + "/verdict-scenarios", "script_rules.yaml", "EDIFSMRX"},
        {EXAMPLES_DIR, nullptr, "EDIFSMCX"},
    };
    for (const auto& s : sets) {
        SCOPED_TRACE(s.sources);
        installed_rules rules(s.sources, s.script_rules);
        ASSERT_TRUE(rules.ok());
        rules.mark_as_danger("/var/www/html/wp-content/uploads/2024/shell.php");
        tavo_test::attached_rules attached(rules);
        ASSERT_TRUE(attached.ok());
        tavo_recognizer_result first;
    tavo_check_chain_rinit(&first, 0, 0, 0, "/var/www/html/index.php");
    ASSERT_NE(tavo::current_rule_index(), nullptr);
        for (uint64_t seed : {4u, 5u}) {
            const std::vector<generated_call> request = request_over(s.letters, seed, 120);
            expect_same_verdicts(request, {"/var/www/html/index.php", "/srv/app/index.php", "/srv/app/wl.php"},
                                 {0, 2}, {0, 2});
        }
    }
}

// Rules whose expressions hold verbs: with start optimisations,
// "(*COMMIT)wget" would find "wget" inside "xx wget"; run from the start of
// the text, as it must, it commits at "x" and fails.
TEST(DecisionDifferential, ExpressionsWithVerbsKeepTheirResults) {
    tavo_test::TempDir sources;
    tavo_test::write_file(sources.file("rules.yaml"),
                          "preffix:\n  - S: [system]\n  - I: [include]\n  - F: [fopen]\n"
                          "rules_group:\n  - group:\n      group_id: 1\n      group_name: g\n      enabled: yes\n"
                          "rules:\n"
                          "  - rule:\n      id: 3001\n      detection: 'r:S\\|'\n"
                          "      check_buf: 'r:(*COMMIT)wget'\n      group_id: 1\n      action: BLOCK\n"
                          "  - rule:\n      id: 3002\n      detection: 'r:(*COMMIT)S\\|'\n"
                          "      check_buf: 'r:curl'\n      group_id: 1\n      action: BLOCK\n"
                          "  - rule:\n      id: 3003\n      detection: 'r:S\\|'\n"
                          "      check_buf: 'r:wget'\n      group_id: 1\n      action: BLOCK\n");
    installed_rules rules(sources.path());
    ASSERT_TRUE(rules.ok());
    tavo_test::attached_rules attached(rules);
    ASSERT_TRUE(attached.ok());
    tavo_recognizer_result first;
    tavo_check_chain_rinit(&first, 0, 0, 0, "/srv/app/index.php");
    ASSERT_NE(tavo::current_rule_index(), nullptr);
    const struct {
        const char* param;
        int rule_id;
    } cases[] = {{"xx wget", 3003}, {"wget x", 3001}, {"xx curl", 3002}, {"ls", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param);
        for (bool new_way : {false, true}) {
            const judged j = judge({"system", "S|I|", {c.param}}, "/srv/app/index.php", 0, 0, new_way);
            EXPECT_EQ(j.result.rule_id, c.rule_id) << (new_way ? "new way" : "old way");
        }
    }
}

}  // namespace
