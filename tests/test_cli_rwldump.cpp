// `make-storage rwldump FILE`: the built tool prints a rules whitelist file as
// YAML on standard output and nothing else.
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_support.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::TempDir;

using whitelist_test::v3_file;
using whitelist_test::v3_record;
using whitelist_test::v4_file;
using whitelist_test::v4_record;

// The list addresses differ from run to run; everything else is fixed. The
// addresses are kept apart, each checked against its padding comment.
std::string without_addresses(const std::string& out, std::vector<uintptr_t>& addresses) {
    static const std::regex addr(R"(# rules (padding ok|bad padding warning) \[(0x[0-9a-f]+)\])");
    for (std::sregex_iterator it(out.begin(), out.end(), addr), end; it != end; ++it) {
        const uintptr_t a = std::stoull((*it)[2].str(), nullptr, 16);
        EXPECT_EQ((*it)[1].str() == "padding ok", a % 4 == 0) << (*it)[0].str();
        addresses.push_back(a);
    }
    return std::regex_replace(out, std::regex(R"(\[0x[0-9a-f]+\])"), "[ADDR]");
}

struct Dump {
    int status;
    std::string out, err;
    std::vector<uintptr_t> addresses;  // of the dumped lists, in output order

    // Offsets of the dumped lists from the first one.
    std::vector<uintptr_t> offsets() const {
        std::vector<uintptr_t> o;
        for (uintptr_t a : addresses) o.push_back(a - addresses.front());
        return o;
    }
};

Dump rwldump(const std::string& contents) {
    TempDir dir;
    tavo_test::write_file(dir.file("rules_whitelist"), contents);
    auto r = tavo_test::run_tool(dir.path(), {"rwldump", "rules_whitelist"});
    Dump d{r.status, "", r.err, {}};
    d.out = without_addresses(r.out, d.addresses);
    return d;
}

TEST(CliRwldump, Version3) {
    Dump d = rwldump(
        v3_file({v3_record("/var/www/a.php", {7, 5}), v3_record("/b.php", {}), v3_record("", {0, 3, 0, 4})}));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.out,
              "---\n"
              "# API_VER: 3\n"
              "\"/var/www/a.php\":\n"
              "# rules padding ok [ADDR]\n"
              "- 7\n"
              "- 5\n"
              "\"/b.php\": []\n"
              "\"\":\n"
              "# rules padding ok [ADDR]\n"
              "- 3\n"
              "- 4\n"
              "...\n");
    // The first and third records' ids, both in the read buffer.
    EXPECT_EQ(d.offsets(), (std::vector<uintptr_t>{0, 2 * 4228}));
}

TEST(CliRwldump, Version3OfWrongSizePrintsOnlyTheFrame) {
    Dump d = rwldump(v3_file({v3_record("/a.php", {1}), v3_record("/b.php", {2})}) + "z");
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.out, "---\n# API_VER: 3\n...\n");
}

TEST(CliRwldump, Version4) {
    // The first list's ids start at offset 14, the last one's at 48.
    Dump d = rwldump(v4_file({v4_record("/a.php", {3, 0, 12}), v4_record("/n.php", {}), v4_record("/zzz.php", {0, 0}),
                              v4_record("/dropped.php", {})}));
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(d.err, "");
    EXPECT_EQ(d.out,
              "---\n"
              "# API_VER: 4\n"
              "\"/a.php\":\n"
              "# rules bad padding warning [ADDR]\n"
              "- 3\n"
              "- 0\n"
              "- 12\n"
              "\"/n.php\": []\n"
              "\"/zzz.php\":\n"
              "# rules padding ok [ADDR]\n"
              "- 0\n"
              "- 0\n"
              "...\n");
    EXPECT_EQ(d.offsets(), (std::vector<uintptr_t>{0, 48 - 14}));
}

TEST(CliRwldump, MissingFilePrintsNothing) {
    TempDir dir;
    auto r = tavo_test::run_tool(dir.path(), {"rwldump", "no_such_whitelist"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

}  // namespace
