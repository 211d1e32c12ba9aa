// The storage that generated realistic sources build: the digests below were
// taken from the tool before its build was made linear, and every change to
// how the sources are read must keep them. Pointer words are compared as the
// offsets they point at, so the areas' addresses do not matter.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"
#include "generated_sources.h"
#include "rules_file_decode.h"

namespace {

std::string sha256_hex(const std::vector<unsigned char>& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), d);
    std::string hex;
    char two[3];
    for (unsigned char c : d) {
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    return hex;
}

TEST(GeneratedStorage, IsTheSameAsBeforeTheLinearBuild) {
    const struct {
        tavo_test::generated_shape shape;
        const char* digest;
    } cases[] = {
        // Few rules, the full lists: the list readers and the sets.
        {{.rules = 120, .rce_patterns = 200, .black_hosts = 10000, .suspicious_names = 40}, "4e1337ce1d460052677bc3a8513564719d5cec02858188483b588246483137d8"},
        // Many rules over short lists: danger_files values repeat, fp ids
        // are looked up by hundreds.
        {{.rules = 1500, .rce_patterns = 20, .black_hosts = 50, .suspicious_names = 60}, "18ff08fe7fce31a2a46ee630b6b260f3cac72bd1939ce043809968f0749e3a12"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shape.rules);
        tavo_test::TempDir dir;
        ASSERT_TRUE(tavo_test::write_generated_sources(dir.path(), c.shape));
        const tavo_test::RunResult r = tavo_test::run_tool(dir.path(), {"mkbin"});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(tavo_test::without_action_warnings(r.err), "");
        EXPECT_EQ(sha256_hex(tavo_test::portable_storage(tavo_test::read_file(dir.file(".rules")))), c.digest);
    }
}

}  // namespace
