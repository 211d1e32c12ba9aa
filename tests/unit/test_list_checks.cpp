// The list re-checks: a storage object is built from one version of a list
// file by the build's own reader, the file is then replaced by the version
// under check, and the re-check runs in a child process (a failure ends it).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "list_checks.h"
#include "list_files.h"
#include "map.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"

namespace {

using tavo_test::RunResult;
using tavo_test::run_in_child;
using tavo_test::TempDir;
using tavo_test::write_file;

enum class list_kind { exclude, black_urls, params, rce };

const char* file_name(list_kind k) {
    switch (k) {
        case list_kind::exclude: return "exclude_files_list";
        case list_kind::black_urls: return "black_urls_list";
        case list_kind::params: return "params_pattern_list";
        case list_kind::rce: return "rce_patterns_list";
    }
    return "";
}

// The storage objects the four checks compare with, in one area.
struct list_storage {
    std::vector<unsigned char> area = std::vector<unsigned char>(1 << 20);
    rev_ordered_set exclude{};
    brp_map black_urls{};
    brp_map params{};
    rce_pattern* rce = nullptr;

    list_storage() {
        EXPECT_EQ(brp_malloc_init2(area.data(), area.size()), 0);
        // The hooked functions, as the preffix section would give them.
        const struct {
            const char* name;
            const char* info;
        } hooked[] = {{"system", "Ss0"}, {"include", "Is0"}, {"fopen", "Fs0"}};
        for (const auto& h : hooked) EXPECT_EQ(brp_map_set_(&params.base, h.name, h.info, 4, area.data()), 0);
    }

    // Builds the object of kind from path with the build's reader.
    void build(list_kind k, const std::string& path) {
        void* a = area.data();
        switch (k) {
            case list_kind::exclude: read_rev_ordered_set_from_file(path.c_str(), &exclude, a); break;
            case list_kind::black_urls: read_file_from_map(path.c_str(), &black_urls, a); break;
            case list_kind::params: read_file_params_from_map(path.c_str(), &params, a); break;
            case list_kind::rce: rce = read_file_from_storage(path.c_str(), a); break;
        }
    }

    void check(list_kind k) {
        const char* name = file_name(k);
        switch (k) {
            case list_kind::exclude: check_file_rev_ordered_set(name, &exclude); break;
            case list_kind::black_urls: check_file(name, &black_urls); break;
            case list_kind::params: check_file_param(name, &params); break;
            case list_kind::rce: check_file_rce(name, rce); break;
        }
    }
};

struct list_case {
    const char* what;
    list_kind kind;
    const char* built;    // the file the storage was built from; null: absent
    const char* checked;  // the file under check; null: absent
    const char* err;      // "" when the check passes
};

const list_case list_cases[] = {
    // Absent files pass whatever the storage holds (here: nothing).
    {"exclude absent", list_kind::exclude, nullptr, nullptr, ""},
    {"black urls absent", list_kind::black_urls, nullptr, nullptr, ""},
    {"params absent", list_kind::params, nullptr, nullptr, ""},
    {"rce absent", list_kind::rce, nullptr, nullptr, ""},

    // The exclude list is read by the build's own reader: comments, blanks,
    // a dropped longer ending and a name without a dot change nothing.
    {"exclude as built", list_kind::exclude, "/a/b.php\nb.php # c\n\nc.php\nx\n", "/a/b.php\nb.php # c\n\nc.php\nx\n",
     ""},
    {"exclude name added", list_kind::exclude, "a.php\n", "a.php\nd.php\n",
     "[0130] Something wrong on finding of d.php\n"},
    {"exclude holds the probe", list_kind::exclude, "a.php\na.php1______1\n", "a.php\na.php1______1\n",
     "[0131] Something wrong on finding of a.php1______1(should be absent)\n"},

    {"black urls blank lines", list_kind::black_urls, "  example.org \r\n\n   \t\nx\n", "  example.org \r\n\n   \t\nx\n",
     ""},
    {"black urls name added", list_kind::black_urls, "a.org\n", "a.org\nb.org\n",
     "[0132] Something wrong on finding of b.org, filename: 'black_urls_list'\n"},
    {"black urls hold the probe", list_kind::black_urls, "a.org\na.org1______1\n", "a.org\na.org1______1\n",
     "[0133] Something wrong on finding of a.org1______1(should be absent), filename: 'black_urls_list'\n"},

    {"params two lists give 6", list_kind::params, "system: black_urls_list, rce_patterns_list\n",
     "system: black_urls_list, rce_patterns_list\n", ""},
    {"params log check alone gives 8", list_kind::params, "system: log_check_list\n", "system: log_check_list\n", ""},
    {"params spaces, colons, empty tokens", list_kind::params, "  fopen::suspicious_files_list,,black_urls_list\n",
     "  fopen::suspicious_files_list,,black_urls_list\n", ""},
    {"params list added", list_kind::params, "system: black_urls_list\n", "system: black_urls_list, rce_patterns_list\n",
     "[0135] Something wrong on params value checking system\n"},
    {"params list replaced", list_kind::params, "system: rce_patterns_list\n", "system: log_check_list\n",
     "[0135] Something wrong on params value checking system\n"},
    {"params no known list passes", list_kind::params, "system: black_urls_list\n",
     "system: nothing, else\nfopen\n#include: black_urls_list_x\n", ""},
    {"params function not hooked", list_kind::params, "eval: rce_patterns_list\n", "eval: rce_patterns_list\n",
     "[0134] Something wrong on params checking eval\n"},

    {"rce as built", list_kind::rce, "1|log|eval\\(\n\n \t \n2|block|a|b\n", "1|log|eval\\(\n\n \t \n2|block|a|b\n", ""},
    {"rce id not compared", list_kind::rce, "1|log|eval\n", "9|log|eval\n", ""},
    {"rce log pattern checked as block", list_kind::rce, "1|log|eval\\(\n", "1|block|eval\\(\n",
     "[0139] Something wrong on rce checking 1|block|eval\\(\n\n"},
    {"rce block pattern checked as log", list_kind::rce, "1|block|eval\n", "7|log|eval\n",
     "[0139] Something wrong on rce checking 7|log|eval\n\n"},
    {"rce pattern added", list_kind::rce, "1|block|eval\n", "1|block|eval\n2|block|exec\n",
     "[0139] Something wrong on rce checking 2|block|exec\n\n"},
    {"rce without bars", list_kind::rce, "eval\\(\n", "eval\\(\n", "[0137] Something wrong on rce checking eval\\(\n\n"},
    {"rce without second bar", list_kind::rce, "1|eval\n", "1|eval\n", "[0138] Something wrong on rce checking 1|eval\n\n"},
    // The line as read: without a line feed there is no empty line.
    {"rce last line without line feed", list_kind::rce, "1|eval", "1|eval",
     "[0138] Something wrong on rce checking 1|eval\n"},
};

TEST(ListChecks, EachCheckPassesOrFailsWithItsMessage) {
    for (const auto& c : list_cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir.file(file_name(c.kind));
        list_storage s;
        if (c.built != nullptr) {
            write_file(path, c.built);
            s.build(c.kind, path);
        }
        if (c.checked != nullptr)
            write_file(path, c.checked);
        else
            std::remove(path.c_str());

        const RunResult r = run_in_child([&] { s.check(c.kind); }, dir.path());
        EXPECT_EQ(r.status, c.err[0] == '\0' ? 0 : 255);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }
}

// A line longer than the line buffer reaches the build and the check in the
// same pieces, each a name of its own; the absence probe of a piece that
// fills the whole buffer is still the piece with the suffix, not the piece.
TEST(ListChecks, LongLineChecksInPieces) {
    TempDir dir;
    list_storage s;
    const std::string path = dir.file("black_urls_list");
    write_file(path, std::string(5000, 'a') + "\n");
    s.build(list_kind::black_urls, path);
    EXPECT_NE(map_get_(&s.black_urls.base, std::string(4095, 'a').c_str()), nullptr);
    EXPECT_NE(map_get_(&s.black_urls.base, std::string(905, 'a').c_str()), nullptr);

    RunResult r = run_in_child([&] { s.check(list_kind::black_urls); }, dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");

    // The tail alone is a name the storage holds, the whole line is not.
    write_file(path, std::string(5000, 'a') + "\n" + std::string(4094, 'a') + "\n");
    r = run_in_child([&] { s.check(list_kind::black_urls); }, dir.path());
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "[0132] Something wrong on finding of " + std::string(4094, 'a') +
                         ", filename: 'black_urls_list'\n");
}

// check_param reads only the len bytes it is given and leaves them as they
// were: the rest of the text, which names a list the storage lacks, is not
// part of the line.
TEST(ListChecks, ParamLineIsItsLengthAndStaysUnchanged) {
    TempDir dir;
    list_storage s;
    write_file(dir.file("params_pattern_list"), "system: black_urls_list\n");
    s.build(list_kind::params, dir.file("params_pattern_list"));

    const std::string text = "system: black_urls_list, rce_patterns_list";
    const std::size_t len = text.find(',');
    std::string line = text;
    const RunResult r = run_in_child(
        [&] {
            check_param(line.data(), len, &s.params);
            std::printf("%s", line.c_str());
        },
        dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, text);
}

TEST(ListChecks, NullPathPasses) {
    list_storage s;
    check_file_rev_ordered_set(nullptr, &s.exclude);
    check_file(nullptr, &s.black_urls);
    check_file_param(nullptr, &s.params);
    check_file_rce(nullptr, s.rce);
}

// The exclude check leaves the process-wide suspicious list empty behind it.
TEST(ListChecks, ExcludeCheckEmptiesTheSuspList) {
    TempDir dir;
    list_storage s;
    write_file(dir.file("exclude_files_list"), "a.php\nb.php\n");
    s.build(list_kind::exclude, dir.file("exclude_files_list"));
    const RunResult r = run_in_child(
        [&] {
            check_file_rev_ordered_set("exclude_files_list", &s.exclude);
            std::printf("%s", susp_list_head == nullptr ? "empty" : "left");
        },
        dir.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "empty");
    EXPECT_EQ(r.err, "");
}

}  // namespace
