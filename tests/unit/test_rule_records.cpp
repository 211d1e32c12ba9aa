#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "global_data.h"
#include "rule_records.h"

namespace {

TEST(RuleActions, NamesFollowTheActionValues) {
    const struct {
        int32_t value;
        const char* name;
    } cases[] = {
        {RULE_ACTION_LOG, "log"},           {RULE_ACTION_BLOCK, "block"},         {RULE_ACTION_KILL, "kill"},
        {RULE_ACTION_DISABLED, "disabled"}, {RULE_ACTION_NO_ACTION, "no_action"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NE(rule_action_name(c.value), nullptr);
        EXPECT_STREQ(rule_action_name(c.value), c.name);
        EXPECT_STREQ(tavo_action_names[c.value], c.name);
    }
    EXPECT_EQ(rule_action_name(-1), nullptr);
    EXPECT_EQ(rule_action_name(5), nullptr);
}

TEST(RuleTargets, NamesMapToTheirBitsAndBack) {
    const struct {
        const char* name;
        int32_t bit;
    } cases[] = {
        {"fpa_notblock_postitive_script_negative", 1},
        {"fpa_negative", 2},
        {"fpa_negative_only", 4},
        {"before_execution_negative", 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(rule_target_bit(c.name), c.bit);
        EXPECT_STREQ(rule_target_name(c.bit), c.name);
    }
    // Exact names only: neither prefixes, nor other spellings, nor combined bits.
    for (const char* other : {"fpa_negative_onl", "FPA_NEGATIVE", "", "fpa_notblock_positive_script_negative"})
        EXPECT_EQ(rule_target_bit(other), 0) << other;
    EXPECT_EQ(rule_target_bit(nullptr), 0);
    EXPECT_EQ(rule_target_name(3), nullptr);
    EXPECT_EQ(rule_target_name(0), nullptr);
}

// The exception-chain array and the environment table are arrays of 8-byte
// addresses at odd offsets inside an area; their accessors must work there
// (the sanitizer build flags misaligned access).
TEST(RuleRecords, AddressArraysAtOddOffsetsReadBackWhatWasStored) {
    std::vector<unsigned char> buf(8 * 4 + 3, 0xEE);
    rule entries[3]{};
    fp_set set{};
    set.lists = buf.data() + 3;
    set.list_count = 4;
    for (int32_t i = 0; i < 3; ++i) fp_list_set(&set, i, &entries[i]);
    fp_list_set(&set, 3, nullptr);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(fp_list_get(&set, i), &entries[i]);
    EXPECT_EQ(fp_list_get(&set, 3), nullptr);
    EXPECT_EQ(buf[0], 0xEE);  // nothing written before the array

    std::vector<unsigned char> table(ENV_TABLE_SLOTS * 8 + 5, 0);
    const char* name = "HTTP_HOST";
    env_slot_set(table.data() + 5, 255, name);
    EXPECT_EQ(env_slot_get(table.data() + 5, 255), name);
    EXPECT_EQ(env_slot_get(table.data() + 5, 254), nullptr);
}

// A record placed at an odd address is read and written through its fields.
TEST(RuleRecords, PackedRecordAtAnOddAddressKeepsItsFieldOffsets) {
    std::vector<unsigned char> buf(RULE_SIZE + 1, 0);
    auto* r = reinterpret_cast<rule*>(buf.data() + 1);
    r->id = -7;
    r->action = RULE_ACTION_KILL;
    r->fp.list_count = 3;
    r->check_buf.status = -1;
    r->detection_char = 'x';
    r->detection_kind = DETECTION_KIND_CHAR;
    EXPECT_EQ(tavo::field<int64_t>(buf.data() + 1, 0), -7);
    EXPECT_EQ(tavo::field<int32_t>(buf.data() + 1, 348), 2);
    EXPECT_EQ(tavo::field<int32_t>(buf.data() + 1, 416), 3);
    EXPECT_EQ(tavo::field<int32_t>(buf.data() + 1, 72 + 16), -1);
    EXPECT_EQ(buf[1 + 436], 'x');
    EXPECT_EQ(tavo::field<int32_t>(buf.data() + 1, 456), 2);
}

}  // namespace
