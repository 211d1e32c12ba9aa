// Replacement under load: processes attach the installation's rules over and
// over while the tool rewrites ".rules", ".rulesdump" and the script files
// in place, through its own write-and-rename path. No attach may crash or
// fail, and each must see one of the two rule sets, complete.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "area_bounds.h"
#include "cli_support.h"
#include "global_copy.h"
#include "global_data.h"
#include "install_root.h"
#include "tavo_storage.h"

namespace {

using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;

const std::string FIXTURE = std::string(FIXTURES_DIR) + "/attach-every-expression";

// The fixture's rules source with its signs value (the rule set's signature
// here) replaced, and a rule bound to a script so that mksbins writes files.
std::string source_with_signs(int64_t signs) {
    std::string yaml = read_file(FIXTURE + "/rules.yaml");
    const std::string from = "signs: 7";
    yaml.replace(yaml.find(from), from.size(), "signs: " + std::to_string(signs));
    return yaml + "  - rule:\n      id: " + std::to_string(signs) +
           "\n      detection: 'c:S'\n      group_id: 1\n      script: /var/www/index.php\n";
}

constexpr int64_t OLD_SIGNS = 101, NEW_SIGNS = 202;

// One attaching process: attaches until the stop file appears, and writes
// "<attaches of the old set> <of the new set> <failures>" to its result file.
[[noreturn]] void attach_loop(const std::string& root, const std::string& stop, const std::string& result) {
    long old_seen = 0, new_seen = 0, failures = 0;
    tavo_set_install_root(root.c_str());
    while (access(stop.c_str(), F_OK) != 0) {
        const int rc = tavo_make_global_copy(nullptr);
        const void* area = tavo_global_storage.area;
        const auto* g = tavo_global_copy;
        if (rc != 0 || g == nullptr || brp_checked_root(const_cast<void*>(area), ROOT_OF_RULES_STORAGE) != g) {
            ++failures;
        } else if (g->signs == OLD_SIGNS) {
            ++old_seen;
        } else if (g->signs == NEW_SIGNS) {
            ++new_seen;
        } else {
            ++failures;
        }
        tavo_free_global_copy();
    }
    std::ofstream(result) << old_seen << ' ' << new_seen << ' ' << failures << '\n';
    std::fflush(nullptr);
    _exit(0);
}

TEST(ReplacementUnderLoad, EveryAttachSeesOneWholeRuleSet) {
    tavo_test::InstallRoot root;
    const std::string dir = root.path("");
    root.put(read_file(FIXTURE + "/rce_patterns_list"), "rce_patterns_list");
    auto install = [&](int64_t signs) {
        root.put(source_with_signs(signs), "rules.yaml");
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"mkbin"}, {"mkdump", ".rules", ".rulesdump"}, {"mksbins", "rules.yaml"}}) {
            RunResult r = run_tool(dir, args);
            ASSERT_EQ(r.status, 0) << args[0] << ": " << r.out << r.err;
        }
        ASSERT_TRUE(tavo_test::file_exists(root.path("autorules.slist")));
    };
    install(OLD_SIGNS);

    tavo_test::TempDir results;
    const std::string stop = results.file("stop");
    constexpr int READERS = 3;
    std::vector<pid_t> readers;
    for (int i = 0; i < READERS; ++i) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) attach_loop(dir, stop, results.file("reader-" + std::to_string(i)));
        readers.push_back(pid);
    }
    constexpr int REPLACEMENTS = 12;
    for (int round = 0; round < REPLACEMENTS; ++round) install(round % 2 == 0 ? NEW_SIGNS : OLD_SIGNS);
    std::ofstream(stop) << "stop\n";

    long old_seen = 0, new_seen = 0;
    for (int i = 0; i < READERS; ++i) {
        int status = 0;
        ASSERT_EQ(waitpid(readers[i], &status, 0), readers[i]);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "reader " << i << " status " << status;
        long o = 0, n = 0, failures = -1;
        std::ifstream(results.file("reader-" + std::to_string(i))) >> o >> n >> failures;
        EXPECT_EQ(failures, 0) << "reader " << i;
        old_seen += o;
        new_seen += n;
    }
    std::printf("[ attached ] %d replacements under %d readers: %ld attaches of the old set, %ld of the new\n",
                REPLACEMENTS, READERS, old_seen, new_seen);
    EXPECT_GT(old_seen + new_seen, 0);
}

}  // namespace
