// The answers of a rule's script expression are kept while the same script
// calls: they follow the script from call to call, and rules attached since
// (which may lie at the same addresses) are asked afresh.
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

// A rules file whose one rule fires on mail() from a script whose path
// holds folder.
std::string rules_for(const std::string& folder) {
    TempDir work;
    write_file(work.file("rules.yaml"), "preffix:\n  - S: [system]\n  - I: [include]\n  - F: [fopen]\n  - M: [mail]\n"
                                        "rules_group:\n  - group:\n      group_id: 1\n      group_name: g\n"
                                        "      app_name_id: 0\n      enabled: yes\n"
                                        "rules:\n  - rule:\n      id: 7\n      description: mail from " +
                                            folder +
                                            "\n      detection: 'c:M'\n      script_ext: 'r:/" + folder +
                                            "/'\n      level: 1\n      group_id: 1\n      action: BLOCK\n");
    const RunResult r = run_tool(work.path(), {"mkbin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return read_file(work.file(".rules"));
}

int mail_fires(const char* script) {
    tavo_set_cur_php_fname(script, nullptr, 1);
    char text[] = "M|";
    tavo_recognizer_result result;
    tavo_check_chain(0, &result, 0, "mail", text, 2, 0, 0);
    return result.detected;
}

TEST(ScriptMemo, FollowsTheScriptAndTheAttachedRules) {
    InstallRoot root;
    root.put(rules_for("uploads"), ".rules");
    ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
    tavo_recognizer_result start;
    tavo_check_chain_rinit(&start, 0, 0, 0, "/srv/www/index.php");
    const struct {
        const char* script;
        int fires;
    } calls[] = {
        {"/srv/www/uploads/x.php", 1}, {"/srv/www/uploads/x.php", 1}, {"/srv/www/cache/x.php", 0},
        {"/srv/www/uploads/x.php", 1}, {"/srv/www/cache/x.php", 0},   {"/srv/www/cache/x.php", 0},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.script);
        EXPECT_EQ(mail_fires(c.script), c.fires);
    }
    // Other rules attached while the same script is current, with no
    // request start between.
    EXPECT_EQ(mail_fires("/srv/www/uploads/x.php"), 1);
    tavo_free_global_copy();
    root.put(rules_for("cache"), ".rules");
    ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
    EXPECT_EQ(mail_fires("/srv/www/uploads/x.php"), 0);
    EXPECT_EQ(mail_fires("/srv/www/cache/x.php"), 1);
    tavo_free_global_copy();
}

}  // namespace
