// A C host that knows only the public header and the shared library attaches
// the example rules of a temporary install root, as a dump and as a rules
// file, uses the script rules and releases everything, twice in a row. In
// the sanitizer build the host carries the leak checker.
#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"
#include "install_root.h"

namespace {

using tavo_test::InstallRoot;
using tavo_test::read_file;
using tavo_test::RunResult;

// The host takes the install root as its one argument and exits with 2 before printing anything if
// the root is missing or refused. maps_file gives -1 when the process's map list cannot be opened,
// which then shows up as a mismatch in the printed lines. The script name and the whitelist buffer
// are released once, after both rounds, so the second attach starts while they are still held.
const char* const HOST = R"(#include <stdio.h>
#include <string.h>
#include <tavo_storage.h>

/* Whether this process maps a file whose name ends with suffix. */
static int maps_file(const char* suffix) {
    char line[4096];
    int found = 0;
    FILE* maps = fopen("/proc/self/maps", "r");
    if (maps == NULL) return -1;
    while (fgets(line, sizeof line, maps) != NULL) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
        if (n >= strlen(suffix) && strcmp(line + n - strlen(suffix), suffix) == 0) found = 1;
    }
    fclose(maps);
    return found;
}

int main(int argc, char** argv) {
    static const char script[] = "/a.php";
    struct tavo_storage_options options;
    const struct tavo_script_rules_entry* rules;
    int round;
    if (argc != 2 || tavo_set_install_root(argv[1]) != 0) return 2;
    memset(&options, 0, sizeof options);
    options.app_id = "-1";
    for (round = 0; round < 2; ++round) {
        int rc = tavo_make_global_copy(&options);
        printf("attach %d, version %d, rules %s, dump mapped %d\n", rc, (int)tavo_get_database_version(),
               tavo_get_current_db_path() + strlen(argv[1]), maps_file("/.rulesdump"));
        tavo_set_cur_php_fname(script, NULL, 0);
        rules = tavo_get_script_rules(tavo_get_cur_php_fname(), script);
        printf("script %s, own rules %d, rules for every script %d\n", tavo_get_cur_php_fname(), rules != NULL,
               tavo_get_script_rules("*", script) != NULL);
        tavo_free_global_copy();
        printf("released, dump mapped %d\n", maps_file("/.rulesdump"));
    }
    tavo_free_cur_php_fname();
    tavo_free_wl_buffer();
    return 0;
}
)";

// Gathers the example sources under their plain file names, which build_rules takes as the keys,
// and returns the bytes of the rules file built from them.
std::string example_rules() {
    std::map<std::string, std::string> sources;
    for (const char* name : {"rules.yaml", "rce_patterns_list", "black_urls_list", "params_pattern_list",
                             "exclude_files_list", "suspicious_files_list.uploads", "suspicious_files_list.webshells"})
        sources[name] = read_file(std::string(EXAMPLES_DIR) + "/" + name);
    return tavo_test::build_rules(sources);
}

TEST(CHost, AttachesTheExampleRulesInBothForms) {
    tavo_test::TempDir build;
    tavo_test::write_file(build.file("host.c"), HOST);
    const std::string lib = TAVO_SHARED_LIBRARY;
    const std::string libdir = lib.substr(0, lib.rfind('/'));
    // Pedantic errors and -Werror make a public header that is not plain C11 fail here, at the
    // compile. The rpath lets the host find the shared library at run time without any environment
    // setting, and exec hands the compiler's own exit status back through the shell.
    const RunResult cc = tavo_test::run_program(
        "/bin/sh",
        {"-c", "exec \"" TAVO_HOST_CC "\" -std=c11 -pedantic-errors -Wall -Wextra -Werror " TAVO_HOST_C_FLAGS
               " -I'" TAVO_PUBLIC_INCLUDE_DIR "' host.c -o host '" + lib + "' -Wl,-rpath,'" + libdir + "'"},
        build.path());
    ASSERT_EQ(cc.status, 0) << cc.err;

    const std::string rules = example_rules();
    const auto scripts =
        tavo_test::build_script_rules(read_file(std::string(FIXTURES_DIR) + "/mksbins-two-scripts/rules.yaml"));
    for (bool dump : {true, false}) {
        SCOPED_TRACE(dump ? "dump" : "rules file");
        InstallRoot root;
        root.put(rules, ".rules");
        // The dump is made from the rules file, which stays beside it, so .rules has to be put
        // first.
        if (dump) root.dump(".rules", ".rulesdump");
        for (const auto& [name, bytes] : scripts) root.put(bytes, "phptavorin.compiled.rules/" + name);
        const RunResult run = tavo_test::run_program(build.file("host"), {root.path("")}, build.path());
        EXPECT_EQ(run.status, 0) << run.err;
        // Even with exit status 0, anything written to the error stream fails the test.
        EXPECT_EQ(run.err, "");
        // The rules path is printed without the root in front, so it reads .rules in both forms;
        // only the mapped flag tells a dump (1) from a rules file (0). After the release it must
        // be 0 either way.
        std::string round = "attach 0, version 0, rules .rules, dump mapped " + std::string(dump ? "1" : "0") +
                            "\n"
                            "script /a.php, own rules 1, rules for every script 1\n"
                            "released, dump mapped 0\n";
        // Both rounds must print the same text, so a release that left something behind for the
        // second attach would show here.
        EXPECT_EQ(run.out, round + round);
    }
}

}  // namespace
