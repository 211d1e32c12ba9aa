// The timing counters: activity, the slot hash and probing, the full table,
// the global sums, reading back, and the request statistics.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <set>
#include <vector>

#include "tavo_storage.h"

namespace {

// Each test starts with empty tables, active unless it deactivates them.
class Counters : public ::testing::Test {
protected:
    void SetUp() override {
        // Activation comes first because a reset is ignored while counting is inactive, and
        // entries of an earlier test would stay.
        tavo_counter_saver_set_active(1, 1);
        tavo_counter_saver_reset();
    }
    void TearDown() override { tavo_counter_saver_set_active(0, 0); }
};

// Ids whose hash is the given slot, in increasing order.
std::vector<uint32_t> ids_hashing_to(uint32_t slot, std::size_t n) {
    // Tries ids upwards from 1, as 0 marks a free slot and is refused as an id. The loop ends only
    // once n ids are found, so a slot that no id hashes to would keep it running forever.
    std::vector<uint32_t> out;
    for (uint32_t id = 1; out.size() < n; ++id)
        if (tavo_counter_saver_hash_long(id) == slot) out.push_back(id);
    return out;
}

TEST(CounterHash, KnownSlots) {
    struct Case {
        uint32_t key, slot;
    };
    // Exact slots are pinned, so a change to the hash shows here even if it still spreads ids
    // well.
    const Case cases[] = {{0, 387}, {301, 174}, {401, 114}, {80000, 260}, {119999, 59}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(tavo_counter_saver_hash_long(c.key), c.slot);
    }
    // For the extreme keys only the range matters: a result of 1024 or more would lie outside the
    // table.
    for (uint32_t key : {1u, 0xFFFFFFFFu, 0x80000000u}) EXPECT_LT(tavo_counter_saver_hash_long(key), 1024u);
}

TEST_F(Counters, InactiveCountingChangesNothing) {
    // This entry, made while active, is what the later checks look for: it must outlast both the
    // ignored adds and the ignored reset.
    ASSERT_EQ(tavo_counter_saver_add_rule(7, 0), 1);
    tavo_counter_saver_set_active(1, 0);
    EXPECT_EQ(tavo_counter_saver_is_active(), 0);
    // An inactive add still returns 1, so the result does not tell that something was stored; the
    // item counts below do.
    EXPECT_EQ(tavo_counter_saver_add_rule(8, 0), 1);
    EXPECT_EQ(tavo_dbgcounter_saver_add_rule(8, 0), 1);
    EXPECT_EQ(tavo_counter_saver_get_items(), 1);
    EXPECT_EQ(tavo_dbgcounter_saver_get_items(), 0);
    tavo_counter_saver_reset();  // ignored while inactive
    EXPECT_EQ(tavo_counter_saver_get_items(), 1);
    // 5 is a marker: a call that saved or advanced the timer would replace it with a clock
    // reading.
    uint64_t t = 5;
    tavo_counter_saver_savetimer(&t);
    tavo_counter_saver_add_script(&t);
    tavo_counter_saver_add_pd(&t);
    EXPECT_EQ(t, 5u);
    int i = 0;
    // Reading back is closed as well, although the item count still reports the entry.
    EXPECT_EQ(tavo_counter_saver_iterate(&i), nullptr);
    EXPECT_EQ(tavo_counter_saver_index(0), nullptr);
    tavo_counter_saver_savetimer_alltime(&t);  // always
    EXPECT_NE(t, 5u);

    // Both arguments must be nonzero to activate: (1, 0) and (0, 2) leave counting off, (-1, 2)
    // turns it on. The entry stored at the start is then readable again.
    tavo_counter_saver_set_active(0, 2);
    EXPECT_EQ(tavo_counter_saver_is_active(), 0);
    tavo_counter_saver_set_active(-1, 2);
    EXPECT_EQ(tavo_counter_saver_is_active(), 1);
    EXPECT_NE(tavo_counter_saver_index(0), nullptr);
}

TEST_F(Counters, CollidingIdsProbeForwardAndWrap) {
    // Three ids on slot 1022: they take 1022, 1023 and, wrapping, 0.
    const std::vector<uint32_t> ids = ids_hashing_to(1022, 3);
    for (uint32_t id : ids) ASSERT_EQ(tavo_counter_saver_add_rule(static_cast<int>(id), tavo_rdtsc()), 1);
    ASSERT_EQ(tavo_counter_saver_get_items(), 3);
    const tavo_counter_slot* first = tavo_counter_saver_index(0);
    // The index follows the order in which ids were first seen, not their slots, so the pointers
    // compared below are what show the place in the table.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tavo_counter_saver_index(i)->id, ids[static_cast<std::size_t>(i)]);
    EXPECT_EQ(tavo_counter_saver_index(1), first + 1);
    EXPECT_EQ(tavo_counter_saver_index(2), first - 1022);  // slot 0
    // An id taking slot 0 of its own is placed after the wrapped one.
    const uint32_t on_zero = ids_hashing_to(0, 1)[0];
    ASSERT_EQ(tavo_counter_saver_add_rule(static_cast<int>(on_zero), tavo_rdtsc()), 1);
    // Slot 0 is held by the wrapped id, so this one moves on to slot 1, which is 1021 before slot
    // 1022.
    EXPECT_EQ(tavo_counter_saver_index(3), first - 1021);
    // Known ids find their slots again.
    ASSERT_EQ(tavo_counter_saver_add_rule(static_cast<int>(ids[2]), tavo_rdtsc()), 1);
    // Finding ids[2] again repeats its probe over 1022, 1023 and 0. A search that stopped at the
    // end of the table would have made a fifth entry.
    EXPECT_EQ(tavo_counter_saver_get_items(), 4);
}

TEST_F(Counters, TimesAccumulatePerId) {
    const uint64_t start = tavo_rdtsc();
    ASSERT_EQ(tavo_counter_saver_add_rule(42, start), 1);
    const uint64_t once = tavo_counter_saver_index(0)->total;
    ASSERT_EQ(tavo_counter_saver_add_rule(42, start), 1);
    const uint64_t twice = tavo_counter_saver_index(0)->total;
    // Both intervals begin at the same start, so the second is at least as long as the first: 100
    // and then 130 ticks give 230, not less than 200.
    EXPECT_GE(twice, 2 * once);
    EXPECT_EQ(tavo_counter_saver_index(0)->reserved, 0u);
    // A start time in the future adds nothing rather than wrapping around.
    ASSERT_EQ(tavo_counter_saver_add_rule(43, UINT64_MAX), 1);
    EXPECT_EQ(tavo_counter_saver_index(1)->total, 0u);
    EXPECT_EQ(tavo_counter_saver_get_differ(UINT64_MAX), 0u);
    EXPECT_GT(tavo_counter_saver_get_differ(0), 0u);
    // Negative ids are ids like any other; 0 marks a free slot and is refused.
    EXPECT_EQ(tavo_counter_saver_add_rule(400 - 128, start), 1);
    EXPECT_EQ(tavo_counter_saver_add_rule(-1, start), 1);
    EXPECT_EQ(tavo_counter_saver_add_rule(0, start), 0);
    // The four are 42, 43, 272 (400 - 128) and -1; the refused 0 takes no entry.
    EXPECT_EQ(tavo_counter_saver_get_items(), 4);
    EXPECT_EQ(tavo_counter_saver_index(3)->id, 0xFFFFFFFFu);
}

TEST_F(Counters, AFullTableRefusesEveryId) {
    std::set<uint32_t> slots;
    // The last ids find few free slots and may probe far, yet all 1024 must fit before the table
    // counts as full.
    for (int id = 1; id <= 1024; ++id) ASSERT_EQ(tavo_counter_saver_add_rule(id, tavo_rdtsc()), 1) << id;
    // The set collects ids, not slot numbers: 1024 different ones show that none was lost or
    // entered twice.
    for (int i = 0; i < 1024; ++i) slots.insert(tavo_counter_saver_index(i)->id);
    EXPECT_EQ(slots.size(), 1024u);
    EXPECT_EQ(tavo_counter_saver_add_rule(1025, tavo_rdtsc()), 0);
    EXPECT_EQ(tavo_counter_saver_add_rule(1, tavo_rdtsc()), 0);  // even a known id
    EXPECT_EQ(tavo_counter_saver_get_items(), 1024);
    // The debug table is a table of its own.
    EXPECT_EQ(tavo_dbgcounter_saver_add_rule(1, tavo_rdtsc()), 1);
    EXPECT_EQ(tavo_dbgcounter_saver_get_items(), 1);
    // One reset empties both tables, the debug one included.
    tavo_counter_saver_reset();
    EXPECT_EQ(tavo_counter_saver_get_items(), 0);
    EXPECT_EQ(tavo_dbgcounter_saver_get_items(), 0);
    EXPECT_EQ(tavo_counter_saver_add_rule(1025, tavo_rdtsc()), 1);
}

TEST_F(Counters, IterationFollowsFirstSeenOrder) {
    // The second 10 adds to the entry already there, so it neither appears twice nor moves behind
    // 20.
    for (int id : {30, 10, 20, 10}) tavo_dbgcounter_saver_add_rule(id, tavo_rdtsc());
    std::vector<uint32_t> seen;
    int i = 0;
    while (const tavo_counter_slot* slot = tavo_dbgcounter_saver_iterate(&i)) seen.push_back(slot->id);
    EXPECT_EQ(seen, (std::vector<uint32_t>{30, 10, 20}));
    // The cursor is advanced once per entry and stays at the count when the end is reached.
    EXPECT_EQ(i, 3);
    // A negative cursor ends the iteration at once and is left as it was.
    i = -1;
    EXPECT_EQ(tavo_dbgcounter_saver_iterate(&i), nullptr);
    EXPECT_EQ(i, -1);
    EXPECT_EQ(tavo_dbgcounter_saver_iterate(nullptr), nullptr);
    EXPECT_EQ(tavo_dbgcounter_saver_index(3), nullptr);
    EXPECT_EQ(tavo_dbgcounter_saver_index(-1), nullptr);
    i = 0;
    EXPECT_EQ(tavo_counter_saver_iterate(&i), nullptr);  // the rule table is empty
}

TEST_F(Counters, GlobalSumsMeasureConsecutiveIntervals) {
    uint64_t t = tavo_rdtsc();
    const uint64_t before = t;
    // The call adds the time since t to the sum and moves t to the same clock reading. With t at
    // 100 and calls at 130 and 170, the sum is 30 and then 70, which is 170 - 100: no gap between
    // the intervals.
    tavo_counter_saver_add_script(&t);
    EXPECT_GE(t, before);
    const uint64_t first = tavo_counter_saver_global_counter_get();
    EXPECT_EQ(first, t - before);
    tavo_counter_saver_add_script(&t);
    EXPECT_EQ(tavo_counter_saver_global_counter_get(), t - before);
    EXPECT_EQ(tavo_counter_saver_global_counter_in_pd_get(), 0u);
    // The second sum is separate: it was still 0 after two script intervals and now holds just
    // this one.
    uint64_t u = before;
    tavo_counter_saver_add_pd(&u);
    EXPECT_EQ(tavo_counter_saver_global_counter_in_pd_get(), u - before);
    tavo_counter_saver_add_pd(nullptr);
    tavo_counter_saver_reset();
    EXPECT_EQ(tavo_counter_saver_global_counter_get(), 0u);
    EXPECT_EQ(tavo_counter_saver_global_counter_in_pd_get(), 0u);
}

TEST(RequestStats, CountRequestsPacketsAndConnections) {
    // These counters are compared with their values at the start, since no fixture resets them.
    const uint64_t requests = tavo_packets_stats_get_rinit_cnt();
    const uint64_t total = tavo_packets_stats_by_id(1);
    tavo_packets_stats_rinit();
    tavo_packets_stats_new_sent();
    tavo_packets_stats_rinit();
    for (int i = 0; i < 3; ++i) tavo_packets_stats_new_sent();
    EXPECT_EQ(tavo_packets_stats_get_rinit_cnt(), requests + 2);
    // Id 0 counts the packets of the current request: the one sent before the second request start
    // is gone from it, but remains in the total of id 1, which grows by 4.
    EXPECT_EQ(tavo_packets_stats_by_id(0), 3u);
    EXPECT_EQ(tavo_packets_stats_by_id(1), total + 4);
    EXPECT_EQ(tavo_packets_stats_by_id(2), 0u);
    EXPECT_EQ(tavo_packets_stats_by_id(-1), 0u);
    const uint64_t conns = tavo_connections_stats_get_total();
    tavo_connections_stats_new_conn();
    EXPECT_EQ(tavo_connections_stats_get_total(), conns + 1);
}

TEST(StatWrap, IsStat) {
    struct stat st;
    EXPECT_EQ(stat_wrap("/", &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Cleared so that the ENOENT below can only come from this call.
    errno = 0;
    EXPECT_EQ(stat_wrap("/no/such/path/at/all", &st), -1);
    EXPECT_EQ(errno, ENOENT);
    // Null arguments come back as an ordinary failure with errno set, as the system call would
    // report them.
    EXPECT_EQ(stat_wrap(nullptr, &st), -1);
    EXPECT_EQ(errno, EFAULT);
    EXPECT_EQ(stat_wrap("/", nullptr), -1);
}

}  // namespace
