// A parameter condition searched, or a detection run, by PCRE's machine
// code gives the verdict the interpreter gives, also where the machine
// code's stack is too small for the text (a long text under an expression
// that backtracks in groups): the interpreter then finishes the run.
#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"
#include "install_root.h"
#include "tavo_storage.h"

namespace {

using tavo_test::InstallRoot;
using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

// Writes a one-rule rules.yaml, has the mkbin command compile it and returns the bytes of the
// resulting .rules file. Both expressions go into single-quoted YAML, where a backslash stands for
// itself, but a single quote in either would end the string early. An empty check_buf leaves its
// line out, so the rule has a detection and no parameter condition.
std::string rules_with(const std::string& detection, const std::string& check_buf) {
    TempDir work;
    write_file(work.file("rules.yaml"),
               "preffix:\n  - S: [system]\n  - I: [include]\n  - F: [fopen]\n  - M: [mail]\n"
               "rules_group:\n  - group:\n      group_id: 1\n      group_name: g\n      app_name_id: 0\n"
               "      enabled: yes\nrules:\n  - rule:\n      id: 7\n      description: grouped backtracking\n"
               "      detection: '" +
                   detection + "'\n      funcname: include\n" +
                   (check_buf.empty() ? "" : "      check_buf: '" + check_buf + "'\n") +
                   "      level: 1\n      group_id: 1\n      action: BLOCK\n");
    const RunResult r = run_tool(work.path(), {"mkbin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return read_file(work.file(".rules"));
}

// Runs one include call through the rules with param as the only registered parameter. The
// registry is cleared before and after, so a value from one case cannot decide the next. text is
// taken by value because the check is handed a writable buffer.
int fires(const std::string& param, std::string text = "I|") {
    tavo_set_cur_php_fname("/srv/www/index.php", nullptr, 1);
    tavo_free_func_params_new();
    tavo_add_func_param_whole(param.data(), param.size());
    tavo_recognizer_result result;
    tavo_check_chain(0, &result, 0, "include", text.data(), text.size(), 0, 0);
    tavo_free_func_params_new();
    return result.detected;
}

TEST(ConditionSearch, TheInterpreterFinishesWhatTheMachineCodeCannot) {
    InstallRoot root;
    // The rules must be in place before tavo_make_global_copy attaches them, and the request start
    // comes after that.
    root.put(rules_with("c:I", "r:^(?:a|b)*c"), ".rules");
    ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
    tavo_recognizer_result start;
    tavo_check_chain_rinit(&start, 0, 0, 0, "/srv/www/index.php");
    // Every a is one more turn of the repeated group, so the state kept for backtracking grows
    // with the text.
    const std::string long_run(5000, 'a');
    const struct {
        std::string param;
        int fires;
    } cases[] = {
        {"abc", 1}, {"abx", 0}, {long_run + "c", 1}, {long_run, 0}, {long_run + "bc", 1}, {"x" + long_run + "c", 0},
    };
    // The ^ decides the last case: x is neither a nor b, and the search may not start again behind
    // it. The run without a final c fails only after backtracking through all 5000 turns.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.param.substr(0, 8) + "... (" + std::to_string(c.param.size()) + " bytes)");
        EXPECT_EQ(fires(c.param), c.fires);
    }
    tavo_free_global_copy();
}

TEST(ConditionSearch, TheInterpreterFinishesADetectionTheMachineCodeCannot) {
    InstallRoot root;
    // Here the long text goes to the detection itself. The expression reads I\|(?:a|b)*c, with a
    // literal bar, so x| in place of I| cannot match.
    root.put(rules_with("r:I\\|(?:a|b)*c", ""), ".rules");
    ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
    tavo_recognizer_result start;
    tavo_check_chain_rinit(&start, 0, 0, 0, "/srv/www/index.php");
    const std::string long_run(5000, 'a');
    const struct {
        std::string text;
        int fires;
    } cases[] = {
        {"I|abc", 1}, {"I|abx", 0}, {"I|" + long_run + "c", 1}, {"I|" + long_run, 0}, {"x|" + long_run + "c", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 8) + "... (" + std::to_string(c.text.size()) + " bytes)");
        // The parameter is the same in all cases, which leaves the text alone to decide.
        EXPECT_EQ(fires("/srv/www/x.php", c.text), c.fires);
    }
    tavo_free_global_copy();
}

}  // namespace
