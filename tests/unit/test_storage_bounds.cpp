// The root record check and the bounds pass of the verification: a storage
// whose addresses lead outside the area, or whose chains loop, is reported
// as damaged before any check follows it.
#include <gtest/gtest.h>

#include <pcre.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "area_bounds.h"
#include "byte_io.h"
#include "cli_support.h"
#include "global_data.h"
#include "groups_reader.h"
#include "list_files.h"
#include "map.h"
#include "region_allocator.h"
#include "restore_verification.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "rules_file.h"

namespace {

using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;

// ------------------------------------------------------------ root record

TEST(CheckedRoot, PointerZeroMustBeAWholeUsedRecordOfItsKind) {
    constexpr std::size_t SIZE = 4096;
    struct root_case {
        // The damage function gets the area and the root record and changes one thing. The asked
        // size and the expected answer then go with that state.
        const char* name;
        std::function<void(unsigned char* area, unsigned char* root)> damage;
        uint64_t asked;
        bool found;
    };
    // The root is a 100-byte record, so 100 is granted and 101 is not. The damaged rows ask for a
    // single byte, which rules out size as the cause of the refusal. A table at SIZE - 4 begins
    // inside the area, but its first 8-byte pointer would end 4 bytes beyond it. The last two rows
    // alter the record's header, which lies just before the address that brp_calloc returned.
    const root_case cases[] = {
        {"asked for exactly its size", [](auto, auto) {}, 100, true},
        {"asked for more than it holds", [](auto, auto) {}, 101, false},
        {"a root record asked of a map-sized one", [](auto, auto) {}, ROOT_OF_RULES_STORAGE, false},
        {"no pointers table", [](unsigned char* a, auto) { tavo::set_ptr_field(a, offsetof(brp_storage, pointers), nullptr); },
         1, false},
        {"pointers table outside",
         [](unsigned char* a, auto) { tavo::set_ptr_field(a, offsetof(brp_storage, pointers), a + SIZE - 4); }, 1, false},
        {"no pointers counted",
         [](unsigned char* a, auto) { tavo::set_field<uint64_t>(a, offsetof(brp_storage, pointers_count), 0); }, 1, false},
        {"pointer 0 outside",
         [](unsigned char* a, auto) { tavo::store_ptr(tavo::ptr_field(a, offsetof(brp_storage, pointers)), a + SIZE); },
         1, false},
        {"pointer 0 inside a record",
         [](unsigned char* a, unsigned char* r) { tavo::store_ptr(tavo::ptr_field(a, offsetof(brp_storage, pointers)), r + 5); },
         1, false},
        {"pointer 0 into the area header",
         [](unsigned char* a, auto) { tavo::store_ptr(tavo::ptr_field(a, offsetof(brp_storage, pointers)), a + 3); }, 1,
         false},
        {"record marked free", [](auto, unsigned char* r) { r[-1] = 'F'; }, 1, false},
        {"record size past the area",
         [](auto, unsigned char* r) { tavo::store<uint64_t>(r - BRP_CHUNK_SIZE + 2, SIZE); }, 1, false},
    };
    for (const root_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh area for every case, so damage never carries over to the next one.
        std::vector<unsigned char> area(SIZE);
        ASSERT_EQ(brp_malloc_init2(area.data(), SIZE), 0);
        // The order matters: the area must be initialised before anything is allocated in it, and
        // both the record and the table must exist before pointer 0 can be set.
        auto* root = static_cast<unsigned char*>(brp_calloc(area.data(), 1, 100));
        ASSERT_EQ(brp_make_pointers_table(area.data(), 1), 0);
        ASSERT_EQ(brp_set_pointer_to_number(area.data(), 0, root), 0);
        c.damage(area.data(), root);
        EXPECT_EQ(brp_checked_root(area.data(), c.asked), c.found ? root : nullptr);
    }
}

// A script list is a rules file too, but its root is a 32-byte map record:
// the integrity test refuses it instead of reading a root record past it.
TEST(CheckedRoot, IntegrityTestOfAScriptListDumpIsRefused) {
    TempDir dir;
    tavo_test::copy_dir_files(FIXTURES_DIR "/mksbins-two-scripts", dir.path());
    // The tools build on each other's files: mksbins leaves autorules.slist, mkdump turns it into
    // .slistdump, and the test command reads that.
    ASSERT_EQ(run_tool(dir.path(), {"mksbins", "rules.yaml"}).status, 0);
    ASSERT_EQ(run_tool(dir.path(), {"mkdump", "autorules.slist", ".slistdump"}).status, 0);
    RunResult t = run_tool(dir.path(), {"test", ".slistdump"});
    // No signal together with status 255 means the tool refused the file by itself instead of
    // crashing on a read past the record.
    EXPECT_EQ(t.term_signal, 0);
    EXPECT_EQ(t.status, 255);
    EXPECT_EQ(t.out, "integrity test mmap .slistdump file... ");
    EXPECT_EQ(t.err, "[0140] Something wrong on restore pointer test\n");
}

// ------------------------------------------------------------ bounds pass

// A restored build of a small source set with rules, groups, false-positive
// exceptions and every list file; each case damages one address in the
// heap copy and runs mkbin's read-back verification on it.
class BoundsPass : public ::testing::Test {
protected:
    TempDir dir;
    // Heap copy of the restored dump, owned by the fixture and freed in TearDown. g points into it
    // and must never be freed or used after that.
    unsigned char* storage = nullptr;
    uint64_t size = 0;
    global_data* g = nullptr;

    void SetUp() override {
        // Builds the rules file with the real tool and restores it, so the cases damage a storage
        // exactly as mkbin writes it. Pointer 0 of the storage is the root record that g gives
        // access to.
        tavo_test::copy_dir_files(FIXTURES_DIR "/verify-good-sources", dir.path());
        RunResult b = run_tool(dir.path(), {"mkbin"});
        ASSERT_EQ(b.status, 0) << b.out << b.err;
        storage = static_cast<unsigned char*>(brp_restore_dump(dir.file(".rules").c_str(), TAVO_RULES_FILE_KEY));
        ASSERT_NE(storage, nullptr);
        size = brp_get_region_size(storage);
        g = static_cast<global_data*>(brp_get_pointer_with_number(storage, 0));
        ASSERT_NE(g, nullptr);
    }
    void TearDown() override { std::free(storage); }

    // Runs in a child process because the verification ends its process when it finds damage. The
    // test can then read the status, the message and any signal.
    RunResult verify() {
        return tavo_test::run_in_child([&] { test_restore_data(storage, storage); }, dir.path());
    }
    // An address beyond the end of the storage, used only as a bad value to plant. The test itself
    // never reads through it.
    unsigned char* outside() const { return storage + size + 64; }

    // The first node of a storage map.
    static unsigned char* first_node(const unsigned char* typed_map) {
        // A fresh iterator advanced once stands on the first entry. The walk needs only the map's
        // base part, so one helper serves maps of different value types.
        map_iter it = map_iter_();
        map_next_(&reinterpret_cast<const map*>(typed_map)->base, &it);
        return it.node;
    }
    rule* first_fp_entry() const {
        // Lists are indexed by number and may be empty, so this looks for the first that has an
        // entry. Null means there is none, which the test rules out before its cases use the
        // result unchecked.
        for (int32_t i = 0; i < g->fp_rules.list_count; ++i)
            if (rule* e = fp_list_get(&g->fp_rules, i)) return e;
        return nullptr;
    }
};

TEST_F(BoundsPass, SoundStoragePasses) {
    // The baseline for the damage cases: since the untouched storage passes silently, each failure
    // there comes from the one change made.
    RunResult r = verify();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

TEST_F(BoundsPass, EveryFollowedAddressIsProvedFirst) {
    // Copied out: the root record's fields are packed.
    const void* rce = g->rce_patterns;
    const void* rules = g->rules;
    const void* groups = g->rules_groups;
    // The cases dereference these without a check, so a fixture lacking any of them must stop the
    // test here.
    ASSERT_NE(rce, nullptr);
    ASSERT_NE(rules, nullptr);
    ASSERT_NE(groups, nullptr);
    ASSERT_NE(first_fp_entry(), nullptr);
    struct damage_case {
        const char* name;
        std::function<void()> damage;
        const char* object;  // as the message names it
    };
    // Each case runs on a fresh copy of the sound storage.
    const std::vector<unsigned char> sound(storage, storage + size);
    // Three kinds of damage recur: an address outside, a record that begins inside but ends
    // outside (storage + size - 8 leaves only 8 bytes), and a chain whose node is its own
    // successor. For maps, offset 0 holds the buckets and 8 their count; in a node, 8 is the value
    // and 16 the next node. The lambdas capture by reference and look up their target when called,
    // after the storage has been restored.
    const damage_case cases[] = {
        {"rce list head outside", [&] { g->rce_patterns = reinterpret_cast<rce_pattern*>(outside()); },
         "rce pattern record"},
        {"rce record ending past the area",
         [&] { g->rce_patterns = reinterpret_cast<rce_pattern*>(storage + size - 8); }, "rce pattern record"},
        {"rce list looping", [&] { g->rce_patterns->next = g->rce_patterns; }, "rce pattern list loops"},
        {"rce pattern text outside", [&] { g->rce_patterns->pattern = reinterpret_cast<char*>(outside()); },
         "rce pattern text"},
        {"params buckets outside", [&] { tavo::set_ptr_field(g->params, 0, outside()); }, "params map"},
        {"params bucket count inflated", [&] { tavo::set_field<uint32_t>(g->params, 8, 1u << 24); }, "params map"},
        {"params chain looping", [&] { tavo::set_ptr_field(first_node(g->params), 16, first_node(g->params)); },
         "params map"},
        {"params value outside", [&] { tavo::set_ptr_field(first_node(g->params), 8, outside()); }, "params map"},
        {"black url node outside", [&] { tavo::set_ptr_field(first_node(g->black_urls), 16, outside()); },
         "black urls map"},
        {"exclude key outside",
         [&] { tavo::store_ptr(tavo::ptr_field(g->exclude_files, 0), outside()); }, "exclude set"},
        {"exclude count above capacity",
         [&] { tavo::set_field<uint32_t>(g->exclude_files, 8, tavo::field<uint32_t>(g->exclude_files, 12) + 1); },
         "exclude set"},
        {"rules list looping", [&] { g->rules->next = g->rules; }, "rules list loops"},
        {"rule outside", [&] { g->rules->next = reinterpret_cast<rule*>(outside()); }, "rule record"},
        {"group members outside",
         [&] { g->rules_groups->members = reinterpret_cast<group_member_link*>(outside()); },
         "rules group member link"},
        {"group list looping", [&] { g->rules_groups->next = g->rules_groups; }, "rules group list loops"},
        {"false-positive lists outside", [&] { g->fp_rules.lists = outside(); }, "false-positive lists"},
        {"false-positive lists fewer than files", [&] { g->fp_rules.list_count = 0; }, "false-positive lists"},
        {"false-positive chain looping", [&] { first_fp_entry()->next = first_fp_entry(); },
         "false-positive chain loops"},
        {"false-positive expression not PCRE's", [&] { first_fp_entry()->detection_expr.compiled[0] ^= 1; },
         "false-positive compiled expression"},
        {"false-positive expression size disagreeing", [&] { first_fp_entry()->detection_expr.compiled_size -= 1; },
         "false-positive compiled expression"},
        {"false-positive study asking for a mark",
         [&] {
             unsigned char* study = first_fp_entry()->detection_expr.study;
             ASSERT_NE(study, nullptr);
             // The study data begins with the flags of a pcre_extra. With this flag set, pcre_exec
             // would write through the mark pointer in that block, so a stored study must not
             // carry it.
             study[0] |= PCRE_EXTRA_MARK;
         },
         "false-positive compiled expression"},
        {"environment name outside", [&] { env_slot_set(g->env_table, 0, reinterpret_cast<char*>(outside())); },
         "environment table name"},
    };
    for (const damage_case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous case's damage before the next is applied; otherwise the first fault
        // found could be an old one.
        std::copy(sound.begin(), sound.end(), storage);
        c.damage();
        RunResult r = verify();
        // A signal here would mean that the verification followed the bad address or ran on in the
        // loop instead of reporting it.
        EXPECT_EQ(r.term_signal, 0);
        EXPECT_EQ(r.status, 255);
        // The whole error output is compared, so exactly one message may appear and it must name
        // the damaged object.
        EXPECT_EQ(r.err, std::string("[0230] Something wrong on storage bounds test: ") + c.object + "\n");
    }
}

}  // namespace
