// The answers of parameter conditions are kept per text for the request:
// each expression answers for its own text only (the whole text, NULs and
// length included), and a text pushed out of the table is searched again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

std::string include_rule(int id, const std::string& check_buf) {
    return "  - rule:\n      id: " + std::to_string(id) + "\n      description: rule " + std::to_string(id) +
           "\n      detection: 'c:I'\n      funcname: include\n      check_buf: '" + check_buf +
           "'\n      level: 1\n      group_id: 1\n      action: BLOCK\n";
}

// A rules file of include rules, each with its parameter condition.
std::string rules_of(const std::vector<std::pair<int, std::string>>& rules) {
    TempDir work;
    std::string yaml = "preffix:\n  - S: [system]\n  - I: [include]\n  - F: [fopen]\n  - M: [mail]\n"
                       "rules_group:\n  - group:\n      group_id: 1\n      group_name: g\n"
                       "      app_name_id: 0\n      enabled: yes\nrules:\n";
    for (const auto& [id, condition] : rules) yaml += include_rule(id, condition);
    write_file(work.file("rules.yaml"), yaml);
    const RunResult r = run_tool(work.path(), {"mkbin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return read_file(work.file(".rules"));
}

// The rule that fires on an include of these parameters, or 0.
int fired(const std::vector<std::string>& params) {
    tavo_set_cur_php_fname("/srv/www/index.php", nullptr, 1);
    tavo_free_func_params_new();
    for (const std::string& p : params) tavo_add_func_param_whole(p.data(), p.size());
    char text[] = "I|";
    tavo_recognizer_result result;
    tavo_check_chain(0, &result, 0, "include", text, 2, 0, 0);
    tavo_free_func_params_new();
    return result.detected != 0 ? result.rule_id : 0;
}

class ParamMemo : public ::testing::Test {
protected:
    void attach(const std::string& rules) {
        root.put(rules, ".rules");
        ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
    }
    void TearDown() override { tavo_free_global_copy(); }
    InstallRoot root;
};

TEST_F(ParamMemo, EachExpressionAnswersForItsOwnText) {
    attach(rules_of({{7, "r:/uploads/"}, {8, "r:\\.txt$"}}));
    tavo_recognizer_result start;
    tavo_check_chain_rinit(&start, 0, 0, 0, "/srv/www/index.php");
    const std::string long_path = "/srv/www/" + std::string(600, 'a') + "/uploads/x.php";
    const struct {
        std::vector<std::string> params;
        int rule;
    } calls[] = {
        {{"/srv/www/uploads/x.php"}, 7},
        {{"/srv/www/uploads/x.php"}, 7},
        {{"/srv/www/notes.txt"}, 8},
        {{"/srv/www/notes.txt"}, 8},
        {{"/srv/www/uploads/x.php"}, 7},
        // The same bytes cut shorter, or longer, are other texts.
        {{"/srv/www/uploads"}, 0},
        {{"/srv/www/notes.txt.php"}, 0},
        {{"/srv/www/notes.tx"}, 0},
        // Bytes past a NUL belong to the text.
        {{std::string("/srv/www\0/uploads/", 18)}, 7},
        {{std::string("/srv/www/up\0loads/", 18)}, 0},
        // A text longer than the table keeps is searched each time.
        {{long_path}, 7},
        {{long_path}, 7},
        // One text beside another in one call, in either order.
        {{"r", "/srv/www/uploads/x.php"}, 7},
        {{"/srv/www/uploads/x.php", "r"}, 7},
        {{"r", "/srv/www/notes.txt"}, 8},
    };
    for (int round = 0; round < 2; ++round)
        for (const auto& c : calls) {
            SCOPED_TRACE(testing::PrintToString(c.params));
            EXPECT_EQ(fired(c.params), c.rule);
        }
}

TEST_F(ParamMemo, TextsPushedOutAreSearchedAgain) {
    attach(rules_of({{7, "r:/uploads/"}}));
    // More distinct texts than the table holds, each asked twice, and the
    // first again at the end.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 300; ++i) {
            const bool upload = i % 3 == 0;
            const std::string path = "/srv/www/" + std::string(upload ? "uploads" : "lib") + "/f" + std::to_string(i);
            SCOPED_TRACE(path);
            EXPECT_EQ(fired({path}), upload ? 7 : 0);
            EXPECT_EQ(fired({path}), upload ? 7 : 0);
        }
    EXPECT_EQ(fired({"/srv/www/uploads/f0"}), 7);
}

}  // namespace
