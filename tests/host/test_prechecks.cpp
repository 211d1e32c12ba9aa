// The single tests a rule passes before it fires, called as a host calls
// them: the read-mode open tests, the empty-file test, the request-start
// inclusion test and the exclude pattern check, against a storage and an
// install root built from tests/fixtures/verdict-scenarios.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "installed_rules.h"
#include "tavo_storage.h"

namespace {

using tavo_test::installed_rules;


// Earlier parameters are freed first, so each case of a table sees only its own; an empty vector
// leaves the call with none.
void set_params(const std::vector<std::string>& params) {
    tavo_free_func_params_new();
    for (const auto& p : params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
}

// Gives the fixture its rule sources and adds what they lack for these tests: the exclude pattern,
// two files of known size and two marked paths.
struct precheck_root {
    static std::string sources() { return std::string(FIXTURES_DIR) + "/verdict-scenarios"; }
    static const char* script_rules() { return nullptr; }
    static void prepare(const installed_rules& rules) {
        // Relative parameters that do not exist stay as given, so the
        // pattern sees them unjoined.
        rules.install_exclude_pattern("^(?:cache/|/srv/cache/)");
        ASSERT_EQ(mkdir(rules.path("site").c_str(), 0700), 0);
        // The empty-file tests read both files: this one holds seven bytes, the next one none.
        rules.write("site/full.txt", "content");
        rules.write("site/empty.txt", "");
        rules.mark_as_danger("/srv/start/boot.php");
        // index.php carries the same mark as boot.php, so the 0 expected for it at request start
        // comes from its name and not from a missing mark.
        rules.mark_as_danger("/srv/start/index.php");
    }
};

class Prechecks : public tavo_test::installed_rules_test<precheck_root> {
protected:
    // The base class sets up first, then a default script is named; tests that depend on another
    // script name it themselves.
    void SetUp() override {
        installed_rules_test::SetUp();
        tavo_set_cur_php_fname("/srv/app/index.php", nullptr, 1);
    }
};

// Both functions judge the same parameters but draw the line differently. The first accepts
// exactly "r" and "rb", for fopen and fopen64 alike. The second also takes "R" and "rt" but does
// not know fopen64, and it passes file_get_contents without a mode. A plus sign, an empty mode or
// a missing one gives 0 in both.
TEST_F(Prechecks, FopenReadModes) {
    const struct {
        const char* function;
        std::vector<std::string> params;
        int wp_core;    // tavo_target_wp_core_check_fopen
        int open_read;  // tavo_check_open_read, block-band rule without action
    } cases[] = {
        {"fopen", {"/f", "r"}, 1, 1},
        {"fopen", {"/f", "rb"}, 1, 1},
        {"fopen", {"/f", "R"}, 0, 1},
        {"fopen", {"/f", "rt"}, 0, 1},
        {"fopen", {"/f", "r+"}, 0, 0},
        {"fopen", {"/f", "rb+"}, 0, 0},
        {"fopen", {"/f", "w"}, 0, 0},
        {"fopen", {"/f", ""}, 0, 0},
        {"fopen", {"/f"}, 0, 0},
        {"fopen64", {"/f", "r"}, 1, 0},
        {"file_get_contents", {"/f"}, 0, 1},
        {"file", {"/f", "r"}, 0, 0},
        {nullptr, {"/f", "r"}, 0, 0},
    };
    for (const auto& c : cases) {
        // A std::string must not be built from a null pointer, and params[1] exists only with two
        // parameters, so both get a substitute in the trace.
        SCOPED_TRACE(std::string(c.function != nullptr ? c.function : "(null)") + " " +
                     (c.params.size() > 1 ? c.params[1] : "-"));
        set_params(c.params);
        EXPECT_EQ(tavo_target_wp_core_check_fopen(c.function), c.wp_core);
        // Action 4 and rule 100000 lie inside what the next test shows to be accepted, so the
        // result here depends on function and mode alone.
        EXPECT_EQ(tavo_check_open_read(c.function, 'x', 4, 100000), c.open_read);
    }
}

// With a call that passes, only action and rule id decide. The band includes both its ends: 80000
// and 119999 give 1, while 79999 and 120000 give 0. Actions 0 and 1 fail even for 90000 inside the
// band, and -90000 is not taken by its absolute value.
TEST_F(Prechecks, OpenReadOnlyForBlockBandRulesWithoutAction) {
    set_params({"/f", "r"});
    const struct {
        int action;
        int rule_id;
        int expected;
    } cases[] = {
        {4, 80000, 1}, {4, 119999, 1}, {4, 79999, 0}, {4, 120000, 0}, {1, 90000, 0}, {0, 90000, 0}, {4, -90000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.action) + "/" + std::to_string(c.rule_id));
        EXPECT_EQ(tavo_check_open_read("fopen", 0, c.action, c.rule_id), c.expected);
    }
}

// A result of 1 means there is no content to be had: a null path, an empty file and a missing one
// count alike. The same "full.txt" gives 0 with a script in site and 1 with one in /srv/app, since
// it is looked up beside the script.
TEST_F(Prechecks, EmptyFile) {
    const std::string site = rules_->path("site");
    const struct {
        const char* what;
        std::string path;
        std::string script;
        int expected;
    } cases[] = {
        {"null path", "", "/srv/app/index.php", 1},
        {"file with content", site + "/full.txt", "/srv/app/index.php", 0},
        {"empty file", site + "/empty.txt", "/srv/app/index.php", 1},
        {"missing file", site + "/missing.txt", "/srv/app/index.php", 1},
        {"relative to the script", "full.txt", site + "/index.php", 0},
        {"relative, missing beside the script", "full.txt", "/srv/app/index.php", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tavo_set_cur_php_fname(c.script.c_str(), nullptr, 1);
        // An empty path in the table stands for a null pointer; the empty string itself is checked
        // after the loop.
        EXPECT_EQ(tavo_check_null_file_size(c.path.empty() ? nullptr : c.path.c_str()), c.expected);
    }
    EXPECT_EQ(tavo_check_null_file_size(""), 1);
}

TEST_F(Prechecks, EmptyFileRelativeToWorkingDirectory) {
    // A script name without a directory leaves a relative path relative to
    // the process's working directory.
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    ASSERT_EQ(chdir(rules_->path("site").c_str()), 0);
    tavo_set_cur_php_fname("index.php", nullptr, 1);
    // EXPECT lets the test go on after a failure and reach the chdir back; the working directory
    // belongs to the whole process, so later tests would inherit it.
    EXPECT_EQ(tavo_check_null_file_size("full.txt"), 0);
    EXPECT_EQ(tavo_check_null_file_size("empty.txt"), 1);
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(Prechecks, InclusionAtRequestStart) {
    EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit("/srv/start/boot.php"), 1);
    EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit("/srv/start/index.php"), 0) << "index.php, even marked";
    EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit("/srv/start/other.php"), 0);
    EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit(nullptr), 0);
    // This comes last because nothing in the test puts the configuration back. The path that gave
    // 1 above now gives 0, so its mark was found through that configuration.
    tavo_set_malware_directory_config(nullptr);
    EXPECT_EQ(tavo_precheck_params_for_inclusion_rinit("/srv/start/boot.php"), 0);
}

// "boot.php" beside /srv/start/main.php becomes the marked /srv/start/boot.php, and it is found
// although "x" comes before it. Without a script the result is 0 even for a marked absolute path.
TEST_F(Prechecks, InclusionOfParameters) {
    const struct {
        const char* what;
        const char* script;
        std::vector<std::string> params;
        int expected;
    } cases[] = {
        {"relative to the script", "/srv/start/main.php", {"x", "boot.php"}, 1},
        {"absolute", "/srv/app/index.php", {"/srv/start/boot.php"}, 1},
        {"not marked", "/srv/start/main.php", {"other.php"}, 0},
        {"no parameters", "/srv/start/main.php", {}, 0},
        {"empty parameter", "/srv/start/main.php", {""}, 0},
        {"no script", nullptr, {"/srv/start/boot.php"}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tavo_set_cur_php_fname(c.script, nullptr, 1);
        set_params(c.params);
        EXPECT_EQ(tavo_precheck_params_for_inclusion(), c.expected);
    }
}

// The pattern is anchored at the start, so "cache/a.php" matches only while unjoined; as
// /srv/app/cache/a.php it would not. One matching parameter is enough, wherever it stands.
TEST_F(Prechecks, ExcludePattern) {
    const struct {
        const char* what;
        std::vector<std::string> params;
        int expected;
    } cases[] = {
        {"absolute parameter", {"/srv/cache/a.php"}, 1},
        {"unresolvable relative parameter is matched as given", {"cache/a.php"}, 1},
        {"second parameter", {"/srv/app/a.php", "/srv/cache/b"}, 1},
        {"no match", {"/srv/app/a.php"}, 0},
        {"empty parameter", {""}, 0},
        {"no parameters", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_params(c.params);
        EXPECT_EQ(tavo_check_exclude_list(), c.expected);
    }
    // This parameter matched in the loop, so the two zeros that follow come from the option and
    // from the freed pattern.
    set_params({"/srv/cache/a.php"});
    tavo_set_exclude_list_opt(0);
    EXPECT_EQ(tavo_check_exclude_list(), 0) << "option off";
    // The option goes back on before the pattern is freed; otherwise the last check would get its
    // 0 from the option again.
    tavo_set_exclude_list_opt(1);
    tavo_free_exclude_list();
    EXPECT_EQ(tavo_check_exclude_list(), 0) << "no pattern";
}

// excluded.php is found both under /w and under x, so the directory before it does not decide. A
// single excluded parameter is enough.
TEST_F(Prechecks, ExcludeFilesTargets) {
    tavo_set_cur_php_fname("/srv/app/index.php", nullptr, 1);
    const struct {
        const char* what;
        std::vector<std::string> params;
        int expected;
    } cases[] = {
        {"an excluded file", {"/w/excluded.php"}, 1},
        {"a file of an excluded directory", {"/srv/vendor.d/a.php"}, 1},
        {"a plain file", {"/w/a.php"}, 0},
        {"four bytes are too short", {"d.ph"}, 0},
        {"the second parameter", {"/w/a.php", "x/excluded.php"}, 1},
        {"no parameters", {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_params(c.params);
        EXPECT_EQ(tavo_target_fpa_postivie_detection_by_map_reverse(), c.expected);
    }
    // With a null second argument even the path that counted as excluded above gives 0.
    EXPECT_EQ(tavo_target_detection_by_map_reverse("/w/excluded.php", nullptr), 0);
    EXPECT_EQ(tavo_target_detection_by_map_reverse(nullptr, nullptr), 0);
}

// The port is read from a different place for each function: the second parameter of fsockopen,
// the part after the colon for stream_socket_client, the third parameter of socket_connect. A
// leading space or trailing letters do not spoil it, but a minus sign does. mail needs no
// parameters, and its name must be in lower case.
TEST_F(Prechecks, MailHeuristicNeedsItsParameters) {
    const struct {
        const char* function;
        std::vector<std::string> params;
        int expected;
    } cases[] = {
        {"mail", {}, 1},
        {"fsockopen", {"smtp", "465"}, 1},
        {"fsockopen", {"smtp", " 587"}, 1},
        {"fsockopen", {"smtp", "587x"}, 1},
        {"fsockopen", {"smtp", ""}, 0},
        {"fsockopen", {"smtp", "-25"}, 0},
        {"stream_socket_client", {"smtp:587"}, 1},
        {"stream_socket_client", {"smtp:abc"}, 0},
        {"stream_socket_client", {""}, 0},
        {"stream_socket_client", {std::string(300, 'h') + ":25"}, 0},
        {"socket_connect", {"s", "h", "465"}, 1},
        {"socket_connect", {"s", "h", ""}, 0},
        {"MAIL", {}, 0},
        {"", {}, 0},
    };
    for (const auto& c : cases) {
        // back() must not be called on an empty vector, hence the test for the cases without
        // parameters.
        SCOPED_TRACE(std::string(c.function) + " " + (c.params.empty() ? "" : c.params.back()));
        set_params(c.params);
        EXPECT_EQ(tavo_check_mail_heuristic(c.function), c.expected);
    }
}

// Null does not mean the same everywhere: the two calls expected to give 1 treat a missing
// condition as met, while the others answer 0.
TEST(PrechecksDetached, NullRulesAndConditions) {
    EXPECT_EQ(tavo_precheck_script_ext(nullptr), 0);
    EXPECT_EQ(tavo_precheck_params_ext(nullptr), 0);
    EXPECT_EQ(tavo_precheck_params(0, nullptr), 1);
    EXPECT_EQ(tavo_precheck_param_fop(nullptr, 0), 1);
    EXPECT_EQ(tavo_precheck_function_name(nullptr, "eval"), 0);
    EXPECT_EQ(tavo_precheck_susp_file_list(nullptr), 0);
    EXPECT_EQ(tavo_target_wp_core_protect(nullptr, "fopen"), 0);
    EXPECT_EQ(tavo_target_fpa_postivie_detection_by_map_reverse(), 0);
    EXPECT_EQ(tavo_default_recognizer_rule_match(nullptr, nullptr, 0, nullptr), 0);
    EXPECT_EQ(tavo_is_group_enabled(nullptr, 0, 1), 0);
}

}  // namespace
