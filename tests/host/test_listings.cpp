// The listings of the attached storage: the hooked functions with their
// letters, the letters with their group names, the enabled rules groups, and
// the enumeration of hooked and logged functions, over the storage the tool
// builds from tests/fixtures/verdict-scenarios.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "installed_rules.h"
#include "tavo_storage.h"

namespace {

using tavo_test::installed_rules;

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::multiset<std::string> as_set(const std::vector<std::string>& lines) { return {lines.begin(), lines.end()}; }

// Standard output of fn, run in a child process.
std::string printed(void (*fn)(void)) {
    const tavo_test::RunResult r = tavo_test::run_in_child([fn] {
        fn();
        std::fflush(stdout);
    }, ".");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    return r.out;
}

// The hooked functions of the fixture's "preffix" section and their letters.
const std::vector<std::string> kHooked = {
    "E\teval",  "D\tbase64_decode", "I\tinclude", "F\tfopen",  "F\tfile_get_contents", "F\tfile_put_contents",
    "S\tsystem", "M\tmail",         "M\tfsockopen", "R\tfread", "R\tfgets",
};

struct listing_root {
    static std::string sources() { return std::string(FIXTURES_DIR) + "/verdict-scenarios"; }
    static const char* script_rules() { return nullptr; }
    static void prepare(const installed_rules&) {}
};

using Listings = tavo_test::installed_rules_test<listing_root>;

TEST_F(Listings, FunctionsWithLetters) {
    const std::vector<std::string> lines = lines_of(printed(tavo_print_func_dict_letter));
    ASSERT_EQ(lines.size(), kHooked.size() + 2);
    // Every hooked function first, in map order; then the groups whose name
    // is not a hooked function ("fopen" is one, so its group is left out).
    EXPECT_EQ(as_set({lines.begin(), lines.begin() + kHooked.size()}), as_set(kHooked));
    EXPECT_EQ(as_set({lines.begin() + kHooked.size(), lines.end()}), as_set({"E\tCode", "R\tReads"}));
}

TEST_F(Listings, LettersOnceEach) {
    const std::vector<std::string> lines = lines_of(printed(tavo_print_func_dict));
    std::multiset<std::string> got = as_set(lines);
    // M has no group: it is named by whichever of its functions comes first.
    const bool mail_first = got.erase("M\tmail") == 1;
    const bool fsockopen_first = got.erase("M\tfsockopen") == 1;
    EXPECT_NE(mail_first, fsockopen_first);
    EXPECT_EQ(got, as_set({"E\tCode", "D\tbase64_decode", "I\tinclude", "F\tfopen", "S\tsystem", "R\tReads"}));
}

TEST_F(Listings, EnabledGroups) {
    EXPECT_EQ(printed(tavo_print_groups_dict), "1\tmain\n3\tapp-seven\n");
}

std::vector<std::tuple<std::string, std::string, int, int>> seen_functions;

void record_function(const char* name, const char* info, int hooked, int write_log, const void* descriptor) {
    EXPECT_EQ(descriptor, nullptr);
    seen_functions.emplace_back(name, info != nullptr ? std::string(info, 3) : "null", hooked, write_log);
}

TEST_F(Listings, FunctionEnumeration) {
    seen_functions.clear();
    tavo_func_foreach(record_function);
    ASSERT_EQ(seen_functions.size(), kHooked.size() + 1);
    // The logged-only function comes last, without info and not hooked.
    EXPECT_EQ(seen_functions.back(), std::make_tuple(std::string("fwrite"), std::string("null"), 0, 1));
    std::set<std::string> logged;
    for (const auto& [name, info, hooked, write_log] : seen_functions) {
        if (hooked == 1) {
            EXPECT_NE(info, "null") << name;
        }
        if (write_log == 1) logged.insert(name);
    }
    EXPECT_EQ(logged, (std::set<std::string>{"file_put_contents", "fwrite"}));
    const auto eval = std::find_if(seen_functions.begin(), seen_functions.end(),
                                   [](const auto& f) { return std::get<0>(f) == "eval"; });
    ASSERT_NE(eval, seen_functions.end());
    EXPECT_EQ(std::get<1>(*eval), "Ed4") << "letter, danger mark, list mask";
    tavo_func_foreach(nullptr);
}

TEST_F(Listings, RootRecord) {
    EXPECT_NE(tavo_get_global_data(), nullptr);
    tavo_free_global_copy();
    EXPECT_EQ(tavo_get_global_data(), nullptr);
    EXPECT_EQ(printed(tavo_print_func_dict_letter), "");
    EXPECT_EQ(printed(tavo_print_func_dict), "");
    EXPECT_EQ(printed(tavo_print_groups_dict), "");
    seen_functions.clear();
    tavo_func_foreach(record_function);
    EXPECT_TRUE(seen_functions.empty());
}

}  // namespace
