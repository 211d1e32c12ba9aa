// The internal configuration file's line rules and the filtered getenv.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "cli_support.h"
#include "internal_config.h"
#include "tavo_storage.h"

namespace {

struct InternalConfig : ::testing::Test {
    tavo_test::TempDir dir;
    // The configuration is held by the process, so it is released after each test.
    void TearDown() override { tavo_free_internal_config(); }

    void read(const std::string& contents) {
        tavo_test::write_file(dir.file("config"), contents);
        tavo_read_internal_config(dir.file("config").c_str());
    }
};

// An absent key becomes nullopt, while a key with nothing after "=" becomes an empty string. The
// text is copied, so it stays valid when the next read replaces the configuration.
std::optional<std::string> value_of(const char* key) {
    const char* v = tavo_get_config_key(key);
    return v ? std::optional<std::string>(v) : std::nullopt;
}

TEST_F(InternalConfig, LineRules) {
    struct Case {
        const char* name;
        std::string contents;
        // nullopt states that the key must not exist, as with "a = b", which would appear if the
        // last "=" split the line.
        std::map<std::string, std::optional<std::string>> expected;
    };
    const Case cases[] = {
        {"blanks around key and value", "  log_dir \t=  /var/log/tavo  \n", {{"log_dir", "/var/log/tavo"}}},
        {"nothing after '='", "mode=\n", {{"mode", ""}}},
        {"nothing before '='", "= anonymous\n", {{"", "anonymous"}}},
        {"the first '=' splits", "a = b = c\n", {{"a", "b = c"}, {"a = b", std::nullopt}}},
        {"later line wins", "k = 1\nk = 2\n", {{"k", "2"}}},
        {"lines without '=' are skipped", "just words\n# comment\n\nk=v", {{"k", "v"}, {"just words", std::nullopt}}},
        {"'=' only after the newline does not count", "key\n=v\n", {{"key", std::nullopt}, {"", "v"}}},
        {"last line without newline", "k=v", {{"k", "v"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading replaces the earlier contents, so cases that reuse the key k do not affect one
        // another.
        read(c.contents);
        for (const auto& [key, value] : c.expected) EXPECT_EQ(value_of(key.c_str()), value) << key;
    }
}

TEST_F(InternalConfig, LongLinesArriveInPieces) {
    // The line buffer holds 29,999 bytes and a terminator: the rest of a
    // longer line is read as a line of its own.
    const std::string tail = "tail=end";
    // One byte goes to the terminator and two to "k=", which leaves 29,997 letters. The first
    // piece is then exactly full, and "tail=end" starts the second one and is parsed as its own
    // line.
    read("k=" + std::string(TAVO_CONFIG_LINE_BUFFER - 1 - 2, 'v') + tail + "\n");
    ASSERT_TRUE(value_of("k").has_value());
    EXPECT_EQ(value_of("k")->size(), TAVO_CONFIG_LINE_BUFFER - 1 - 2);
    EXPECT_EQ(value_of("tail"), "end");
}

TEST_F(InternalConfig, ReadingAgainReplacesAndAMissingFileEmpties) {
    read("a=1\nb=2\n");
    read("a=3\n");
    EXPECT_EQ(value_of("a"), "3");
    EXPECT_EQ(value_of("b"), std::nullopt);
    // A file that can't be opened leaves an empty configuration and not the old one, so a=3 is
    // gone.
    tavo_read_internal_config(dir.file("missing").c_str());
    EXPECT_EQ(value_of("a"), std::nullopt);
    EXPECT_EQ(value_of(nullptr), std::nullopt);
}

TEST(Getenv, OnlyPlainValuesPass) {
    struct Case {
        const char* value;  // null: unset
        const char* fallback;
        std::optional<std::string> result;
    };
    // One unaccepted character rejects the whole value and the fallback is used; nothing is
    // stripped. An empty fallback counts as none, so the result is null and not "".
    const Case cases[] = {
        {"prod-2_a", "dflt", "prod-2_a"},
        {"has space", "dflt", "dflt"},
        {"has.dot", "dflt", "dflt"},
        {"a/b", "dflt", "dflt"},
        {"has.dot", "", std::nullopt},
        {"has.dot", nullptr, std::nullopt},
        {"", "dflt", "dflt"},
        {nullptr, "dflt", "dflt"},
        {nullptr, nullptr, std::nullopt},
        {"\xc3\xa9t\xc3\xa9", "dflt", "dflt"},  // bytes outside the C locale's letters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value)
            setenv("TAVO_TEST_VARIABLE", c.value, 1);
        else
            unsetenv("TAVO_TEST_VARIABLE");
        char* got = tavo_getenv("TAVO_TEST_VARIABLE", c.fallback);
        EXPECT_EQ(got ? std::optional<std::string>(got) : std::nullopt, c.result);
        // The caller owns the returned string and frees it, also when it is the fallback. Passing
        // null to free is allowed.
        std::free(got);
    }
    unsetenv("TAVO_TEST_VARIABLE");
    // Without a variable name the fallback is not used either, and the result is null.
    EXPECT_EQ(tavo_getenv("", "dflt"), nullptr);
    EXPECT_EQ(tavo_getenv(nullptr, "dflt"), nullptr);
}

}  // namespace
