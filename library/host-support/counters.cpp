// Timing counters of the detection engine and the host's request statistics.
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <ctime>

#include "tavo_storage.h"

// The iterate and index functions hand out pointers to these slots, so their layout is held fixed:
// id at byte 0, total at byte 8, 16 bytes in all.
static_assert(sizeof(tavo_counter_slot) == 16);
static_assert(offsetof(tavo_counter_slot, id) == 0);
static_assert(offsetof(tavo_counter_slot, total) == 8);

namespace {

// One table of per-id time sums, open-addressed from the id's slot hash.
struct counter_table {
    tavo_counter_slot slots[TAVO_COUNTER_SLOTS];   // id 0: free
    // These point into slots of the same object, so a filled table must not be copied or moved:
    // the copy would still refer to the old slots.
    tavo_counter_slot* seen[TAVO_COUNTER_SLOTS];   // taken slots, in the order their ids came
    int items;                                     // taken slots, at most TAVO_COUNTER_SLOTS
};

// Counting state of the process.
struct counter_state {
    // Switching either flag off keeps the sums already taken; adding, resetting and reading slots
    // then do nothing.
    int active_a, active_b;  // counting runs only while both are non-zero
    counter_table rules;     // times of the rules the recognizers evaluate
    counter_table debug;     // times the host measures for its own debugging
    uint64_t global;         // time sum kept by tavo_counter_saver_add_script
    uint64_t global_in_pd;   // time sum kept by tavo_counter_saver_add_pd
};

// Request statistics of the process.
struct request_stats {
    uint64_t request_starts;
    uint64_t packets_in_request;  // since the last request start
    uint64_t packets_total;
    uint64_t connections;
};

counter_state counters;
request_stats stats;

bool active() { return counters.active_a != 0 && counters.active_b != 0; }

// Nanoseconds on a clock that setting the system time does not move: 3 s and 5 ns give 3000000005.
uint64_t clock_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// A start later than now counts as 0; the unsigned subtraction would otherwise wrap to a huge
// time.
uint64_t since(uint64_t start, uint64_t now) { return start > now ? 0 : now - start; }

// Returns 1 when the time was added or counting is off, 0 when the table is full or the id is 0.
int add_time(counter_table& table, int id, uint64_t start) {
    if (!active()) return 1;
    // Tested before the probe, which needs a free slot to stop at when the id is new.
    if (table.items >= TAVO_COUNTER_SLOTS) return 0;
    const uint32_t key = static_cast<uint32_t>(id);
    if (key == 0) return 0;  // 0 marks a free slot: it cannot be counted
    // Read before the probe, so that the search is not added to the measured time.
    const uint64_t now = clock_ns();
    // The hash gives 0 to 1023 and is used as an index unreduced, so the table needs at least 1024
    // slots.
    uint32_t at = tavo_counter_saver_hash_long(key);
    // Not full, so the probe meets the id or a free slot within one round.
    while (table.slots[at].id != key && table.slots[at].id != 0) at = (at + 1) % TAVO_COUNTER_SLOTS;
    tavo_counter_slot& slot = table.slots[at];
    if (slot.id == 0) {
        slot.id = key;
        table.seen[table.items++] = &slot;
    }
    slot.total += since(start, now);
    return 1;
}

const tavo_counter_slot* at_position(const counter_table& table, int i) {
    if (!active() || i < 0 || i >= table.items) return nullptr;
    return table.seen[i];
}

// The caller starts with *i at 0 and calls until null; *i moves on only when a slot is returned.
const tavo_counter_slot* next_slot(const counter_table& table, int* i) {
    if (i == nullptr) return nullptr;
    const tavo_counter_slot* slot = at_position(table, *i);
    if (slot != nullptr) ++*i;
    return slot;
}

// Moving *t to now lets calls follow each other without a gap: from 100, a call at 130 adds 30 and
// one at 150 adds 20.
void add_interval(uint64_t& sum, uint64_t* t) {
    if (!active() || t == nullptr) return;
    const uint64_t now = clock_ns();
    sum += since(*t, now);
    *t = now;
}

}  // namespace

// The value is in nanoseconds of the monotonic clock, not processor cycles.
extern "C" TAVO_API uint64_t tavo_rdtsc(void) { return clock_ns(); }

extern "C" TAVO_API void tavo_counter_saver_set_active(int a, int b) {
    counters.active_a = a;
    counters.active_b = b;
}

extern "C" TAVO_API int tavo_counter_saver_is_active(void) { return active() ? 1 : 0; }

// Has an effect only while counting is active, so switch it on first. Slot pointers handed out
// earlier then show cleared or reused slots.
extern "C" TAVO_API void tavo_counter_saver_reset(void) {
    if (!active()) return;
    counters.rules = counter_table{};
    counters.debug = counter_table{};
    counters.global = 0;
    counters.global_in_pd = 0;
}

extern "C" TAVO_API void tavo_counter_saver_savetimer(uint64_t* t) {
    if (active() && t != nullptr) *t = clock_ns();
}

// Stores the time even while counting is off, unlike tavo_counter_saver_savetimer, which then
// leaves *t as it was.
extern "C" TAVO_API void tavo_counter_saver_savetimer_alltime(uint64_t* t) {
    if (t != nullptr) *t = clock_ns();
}

extern "C" TAVO_API uint64_t tavo_counter_saver_get_differ(uint64_t t) { return since(t, clock_ns()); }

extern "C" TAVO_API int tavo_counter_saver_add_rule(int id, uint64_t start) {
    return add_time(counters.rules, id, start);
}

extern "C" TAVO_API int tavo_dbgcounter_saver_add_rule(int id, uint64_t start) {
    return add_time(counters.debug, id, start);
}

extern "C" TAVO_API void tavo_counter_saver_add_pd(uint64_t* t) { add_interval(counters.global_in_pd, t); }

extern "C" TAVO_API void tavo_counter_saver_add_script(uint64_t* t) { add_interval(counters.global, t); }

extern "C" TAVO_API const tavo_counter_slot* tavo_counter_saver_iterate(int* i) {
    return next_slot(counters.rules, i);
}

extern "C" TAVO_API const tavo_counter_slot* tavo_dbgcounter_saver_iterate(int* i) {
    return next_slot(counters.debug, i);
}

extern "C" TAVO_API const tavo_counter_slot* tavo_counter_saver_index(int i) {
    return at_position(counters.rules, i);
}

extern "C" TAVO_API const tavo_counter_slot* tavo_dbgcounter_saver_index(int i) {
    return at_position(counters.debug, i);
}

// Answers while counting is off too, when the iterate and index functions give null.
extern "C" TAVO_API int tavo_counter_saver_get_items(void) { return counters.rules.items; }

extern "C" TAVO_API int tavo_dbgcounter_saver_get_items(void) { return counters.debug.items; }

extern "C" TAVO_API uint64_t tavo_counter_saver_global_counter_get(void) { return counters.global; }

extern "C" TAVO_API uint64_t tavo_counter_saver_global_counter_in_pd_get(void) { return counters.global_in_pd; }

// Unsigned arithmetic wraps by design and the last mask keeps 10 bits: id 1 gives slot 386, id 2
// gives 385. Different ids may share a result; add_time then probes onward.
extern "C" TAVO_API uint32_t tavo_counter_saver_hash_long(uint32_t x) {
    const uint32_t v = ((x >> 16) - 0x5128012Du) ^ x ^ 0xFED3AED7u;
    const uint32_t t = ((v + 0x1FFu) & (v >> 8)) & 0x1FFu;
    return (t * 6u + (v ^ 0xFEDCA987u)) & 0x3FFu;
}

extern "C" TAVO_API void tavo_packets_stats_rinit(void) {
    ++stats.request_starts;
    stats.packets_in_request = 0;
}

extern "C" TAVO_API void tavo_packets_stats_new_sent(void) {
    ++stats.packets_in_request;
    ++stats.packets_total;
}

extern "C" TAVO_API uint64_t tavo_packets_stats_get_rinit_cnt(void) { return stats.request_starts; }

// Index 0 is the current request, 1 the whole process; other indexes give 0.
extern "C" TAVO_API uint64_t tavo_packets_stats_by_id(int index) {
    if (index == 0) return stats.packets_in_request;
    if (index == 1) return stats.packets_total;
    return 0;
}

extern "C" TAVO_API void tavo_connections_stats_new_conn(void) { ++stats.connections; }

extern "C" TAVO_API uint64_t tavo_connections_stats_get_total(void) { return stats.connections; }

extern "C" TAVO_API int stat_wrap(const char* path, struct stat* st) {
    // Null arguments fail as stat itself does, with -1 and errno set.
    if (path == nullptr || st == nullptr) {
        errno = EFAULT;
        return -1;
    }
    return stat(path, st);
}
