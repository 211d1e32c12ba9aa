// The heap text copies that the tool's readers and the runtime share.
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "text_copies.h"

namespace {

TEST(TextCopies, HeapCopies) {
    EXPECT_EQ(tavo_inner_strdup(nullptr), nullptr);
    // Null gives null even with a nonzero limit, so callers can pass on an optional text
    // unchecked.
    EXPECT_EQ(tavo_inner_strndup(nullptr, 3), nullptr);
    // The limit is an upper bound: "ab" with 10 stops at its NUL. A limit of 0 still yields an
    // allocated empty string, not null.
    const std::pair<std::pair<const char*, std::size_t>, const char*> cases[] = {
        {{"abcdef", 3}, "abc"}, {{"ab", 10}, "ab"}, {{"ab", 0}, ""}};
    for (const auto& [arg, out] : cases) {
        char* copy = tavo_inner_strndup(arg.first, arg.second);
        EXPECT_STREQ(copy, out);
        std::free(copy);
    }
    char* copy = tavo_inner_strdup("fopen");
    EXPECT_STREQ(copy, "fopen");
    std::free(copy);
}

TEST(TextCopies, TrimmedCopy) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"  abc", "abc"},
        {"abc \t", "abc"},
        {" \t\n\v\f\rabc def\r\n", "abc def"},
        {" \t \n", ""},
        {"a", "a"},
        {"\xa0x\xa0", "\xa0x\xa0"},  // only the six ASCII blanks count
        {"_ x _", "_ x _"},
    };
    // Text made up of blanks only must give an empty string, not null, and every result is a
    // separate heap copy that the caller frees.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        char* t = tavo_my_strtrim(c.in);
        ASSERT_NE(t, nullptr);
        EXPECT_STREQ(t, c.out);
        std::free(t);
    }
    EXPECT_EQ(tavo_my_strtrim(nullptr), nullptr);
}

}  // namespace
