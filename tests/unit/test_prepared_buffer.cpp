// The prepared buffer: the request part, the dynamic part and its drop, the
// slot limits of each, and the cut of long texts.
#include <gtest/gtest.h>

#include <string>

#include "tavo_storage.h"

namespace {

// The buffer belongs to the library and outlives a test, so it is emptied on both sides of each
// one.
class PreparedBuffer : public ::testing::Test {
protected:
    void SetUp() override { tavo_clear_prepared_buffer(); }
    void TearDown() override { tavo_clear_prepared_buffer(); }
};

TEST_F(PreparedBuffer, RequestPartSurvivesTheDynamicDrop) {
    for (const char* t : {"req0", "req1", "req2"}) ASSERT_EQ(tavo_add_prepared_buffer_req_data(t), 1);
    // Fixing marks the three texts held so far as the request part. The mark is a count, not a
    // flag: it reads 3 here, and the later restore cuts the length from 5 back to it.
    tavo_fix_prepared_buffer();
    EXPECT_EQ(tavo_is_prepared_buffer_fixed(), 3);
    EXPECT_EQ(tavo_add_prepared_buffer_dyn_data("a longer dynamic text"), 1);
    EXPECT_EQ(tavo_add_prepared_buffer_dyn_data("dyn1"), 1);
    EXPECT_EQ(tavo_prepared_buffer_length(), 5);
    EXPECT_STREQ(tavo_prepared_buffer_get(3), "a longer dynamic text");
    EXPECT_STREQ(tavo_prepared_buffer_get(4), "dyn1");

    tavo_restore_buffer_for_dynamic();
    EXPECT_EQ(tavo_prepared_buffer_length(), 3);
    EXPECT_EQ(tavo_prepared_buffer_get(3), nullptr);
    EXPECT_STREQ(tavo_prepared_buffer_get(2), "req2");
    // The next dynamic text takes slot 3 whole: nothing of the earlier one shows.
    EXPECT_EQ(tavo_add_prepared_buffer_dyn_data("ab"), 1);
    EXPECT_STREQ(tavo_prepared_buffer_get(3), "ab");

    tavo_clear_prepared_buffer();
    EXPECT_EQ(tavo_prepared_buffer_length(), 0);
    EXPECT_EQ(tavo_is_prepared_buffer_fixed(), 0);
    EXPECT_EQ(tavo_prepared_buffer_get(0), nullptr);
}

// The request part takes at most 80 texts and the whole buffer 100, so after a full request part
// 20 dynamic texts fit. A refused text returns -1 and takes no slot.
TEST_F(PreparedBuffer, SlotLimits) {
    for (int i = 0; i < 80; ++i) ASSERT_EQ(tavo_add_prepared_buffer_req_data(std::to_string(i).c_str()), 1) << i;
    EXPECT_EQ(tavo_add_prepared_buffer_req_data("81st"), -1);
    tavo_fix_prepared_buffer();
    for (int i = 80; i < 100; ++i) ASSERT_EQ(tavo_add_prepared_buffer_dyn_data(std::to_string(i).c_str()), 1) << i;
    EXPECT_EQ(tavo_add_prepared_buffer_dyn_data("101st"), -1);
    EXPECT_EQ(tavo_add_prepared_buffer_req_data("late"), -1);
    EXPECT_EQ(tavo_prepared_buffer_length(), 100);
    for (int n : {0, 79, 80, 99}) EXPECT_EQ(tavo_prepared_buffer_get(n), std::to_string(n)) << n;
    // The last value is the smallest int, written as a subtraction because 2147483648 does not fit
    // an int.
    for (int n : {-1, 100, 1000, -2147483647 - 1}) EXPECT_EQ(tavo_prepared_buffer_get(n), nullptr) << n;
    tavo_restore_buffer_for_dynamic();
    EXPECT_EQ(tavo_prepared_buffer_length(), 80);
}

TEST_F(PreparedBuffer, NullTextsAndLongTexts) {
    // Null gives 0, apart from 1 for stored and -1 for refused, and the length stays 0.
    EXPECT_EQ(tavo_add_prepared_buffer_req_data(nullptr), 0);
    EXPECT_EQ(tavo_add_prepared_buffer_dyn_data(nullptr), 0);
    EXPECT_EQ(tavo_prepared_buffer_length(), 0);
    tavo_fix_prepared_buffer();
    EXPECT_EQ(tavo_is_prepared_buffer_fixed(), 0);  // fixed with no request data

    // A slot keeps 4095 characters: 4094 and 4095 come back whole, 4096 loses its last one.
    for (std::size_t size : {4094u, 4095u, 4096u, 10000u}) {
        SCOPED_TRACE(size);
        const std::string text(size, 't');
        // Emptying the buffer each round puts the new text in slot 0, where it is read back.
        tavo_clear_prepared_buffer();
        ASSERT_EQ(tavo_add_prepared_buffer_dyn_data(text.c_str()), 1);
        EXPECT_EQ(std::string(tavo_prepared_buffer_get(0)), text.substr(0, 4095));
    }
}

}  // namespace
