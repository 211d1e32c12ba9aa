// `make-storage rwldump FILE`: the built tool prints a rules whitelist file as
// YAML on standard output and nothing else, the same from run to run (each
// list is named by its offset in the file).
#include <cstdint>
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

struct Dump {
    int status;
    std::string out, err;
};

Dump rwldump(const std::string& contents) {
    TempDir dir;
    tavo_test::write_file(dir.file("rules_whitelist"), contents);
    auto r = tavo_test::run_tool(dir.path(), {"rwldump", "rules_whitelist"});
    return Dump{r.status, r.out, r.err};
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
              "# rules padding ok [at byte 4104]\n"
              "- 7\n"
              "- 5\n"
              "\"/b.php\": []\n"
              "\"\":\n"
              "# rules padding ok [at byte 12560]\n"
              "- 3\n"
              "- 4\n"
              "...\n");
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
              "# rules bad padding warning [at byte 14]\n"
              "- 3\n"
              "- 0\n"
              "- 12\n"
              "\"/n.php\": []\n"
              "\"/zzz.php\":\n"
              "# rules padding ok [at byte 48]\n"
              "- 0\n"
              "- 0\n"
              "...\n");
}

TEST(CliRwldump, MissingFilePrintsNothing) {
    TempDir dir;
    auto r = tavo_test::run_tool(dir.path(), {"rwldump", "no_such_whitelist"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

}  // namespace
