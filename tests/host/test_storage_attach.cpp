// Attaching the rules of an install root built by the real tool: the choice
// of candidate, dump or rules file, damaged and refused files, the
// whitelist, the prepared expressions, the pages a mapped dump keeps shared,
// and release.
#include <gtest/gtest.h>
#include <pcre.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "rce_pattern.h"
#include "area_bounds.h"
#include "area_builds.h"
#include "byte_io.h"
#include "global_copy.h"
#include "install_root.h"
#include "mapped_dump.h"
#include "region_allocator.h"
#include "rules_file.h"
#include "storage_attach.h"
#include "stored_pcre.h"
#include "tavo_storage.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::InstallRoot;
using tavo_test::read_file;
using tavo_test::set_mtime;
using tavo_test::dump_address;
using tavo_test::file_offset;
using tavo_test::patch_file;
using tavo_test::ptr_bytes;
using tavo_test::write_file;

// The namespace-scope string is built before main, and the tests read it only after that, so its
// initialisation is complete by the time rules_with_signs uses it.
const std::string FIXTURE = std::string(FIXTURES_DIR) + "/attach-every-expression";

// The fixture's rules file with its signs value replaced, so that a test can
// tell which of several rules files got attached. Built once per value.
const std::string& rules_with_signs(int64_t signs) {
    // References into a std::map stay valid when other keys are inserted, so the string handed out
    // for signs 1 survives a later call that builds signs 2.
    static std::map<int64_t, std::string> built;
    auto it = built.find(signs);
    if (it != built.end()) return it->second;
    std::string yaml = read_file(FIXTURE + "/rules.yaml");
    const std::string from = "signs: 7";
    // If the fixture ever loses its "signs: 7" text, find gives npos and replace throws
    // std::out_of_range. The test then stops there instead of running on rules that carry an
    // unexpected value.
    yaml.replace(yaml.find(from), from.size(), "signs: " + std::to_string(signs));
    return built[signs] = tavo_test::build_rules({{"rules.yaml", yaml}, {"rce_patterns_list", read_file(FIXTURE + "/rce_patterns_list")}});
}

// The release function recorded with the storage tells the two sources apart: a mapped dump is
// given back through mmapdumpfile_free. It has to be asked while something is attached, so the
// tests pair it with a check of the result or of signs.
bool attached_from_dump() { return tavo_global_storage.release == mmapdumpfile_free; }

// The value -1 stands for nothing attached. Tests therefore build their rules with signs of zero
// or more, and a case that expects no attach can put -1 in its table.
int64_t attached_signs() { return tavo_global_copy != nullptr ? tavo_global_copy->signs : -1; }

void expect_detached() {
    EXPECT_EQ(tavo_global_copy, nullptr);
    EXPECT_EQ(tavo_global_storage.area, nullptr);
}


const std::string SIGS_RULES = "sigs/PA_RULES_VERSION/.rules";
const std::string SIGS_DUMP = "sigs/PA_RULES_VERSION/.rulesdump";

// Both candidates hold the same rules apart from signs, so the attached value alone shows which
// was chosen: 1 for the signature set, 2 for the installation's own file.
TEST(Attach, CandidateChoiceByModificationTime) {
    struct Case {
        const char* name;
        bool a;
        time_t a_mtime;
        bool b;
        time_t b_mtime;
        int result;
        int64_t signs;  // 1 for candidate A, 2 for B
    };
    const Case cases[] = {
        {"only the signature set", true, 1000, false, 0, 0, 1},
        {"only the installation", false, 0, true, 1000, 0, 2},
        {"a tie goes to the signature set", true, 1000, true, 1000, 0, 1},
        {"signature set newer", true, 1001, true, 1000, 0, 1},
        {"installation newer", true, 1000, true, 1001, 0, 2},
        {"same second, installation later within it", true, 1000, true, 1000, 0, 1},
        {"neither", false, 0, false, 0, 2, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRoot root;
        if (c.a) set_mtime(root.put(rules_with_signs(1), SIGS_RULES), c.a_mtime);
        // The extra argument places the installation's file later within its second. With both at
        // 1000 the signature set is still expected, which pins the comparison to whole seconds: a
        // finer one would pick the installation. At 1001 against 1000 the installation wins.
        if (c.b) set_mtime(root.put(rules_with_signs(2), ".rules"), c.b_mtime, 500000000);
        EXPECT_EQ(tavo_make_global_copy(nullptr), c.result);
        EXPECT_EQ(attached_signs(), c.signs);
        // The database version is expected to be 0 after every outcome in the table, including the
        // case where no candidate exists and the result is 2.
        EXPECT_EQ(tavo_get_database_version(), 0);
        if (c.result == 0) {
            EXPECT_FALSE(attached_from_dump());
            EXPECT_EQ(tavo_get_current_db_path(), root.path(c.signs == 1 ? SIGS_RULES : ".rules"));
        } else {
            expect_detached();
        }
    }
}

TEST(Attach, DumpIsUsedOnlyWhileItIsCurrent) {
    struct Case {
        const char* name;
        // Added to the rules file's time of 2000: an age of 5 dates the dump 2005 and an age of 0
        // dates it 2000, both current, while -1 dates it 1999 and sends the attach to the rules
        // file if that can be read.
        int dump_age;  // seconds the dump is newer than its rules file
        bool lock_file;
        int result;
        bool from_dump;
    };
    const Case cases[] = {
        {"same second", 0, true, 0, true},
        {"newer", 5, true, 0, true},
        {"one second older: the rules file", -1, true, 0, false},
        {"current dump needs no lock file", 0, false, 0, true},
        // The rules file cannot be read without its lock: the older dump is
        // the newest sound set left.
        {"older dump and no lock file", -1, false, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRoot root;
        root.put(rules_with_signs(1), SIGS_RULES);
        root.dump(SIGS_RULES, SIGS_DUMP);
        // Times are set only after both files are written, because writing them stamps the current
        // time and would undo the chosen relation.
        set_mtime(root.path(SIGS_RULES), 2000);
        set_mtime(root.path(SIGS_DUMP), 2000 + c.dump_age);
        if (!c.lock_file) {
            ASSERT_EQ(unlink(root.path(".tavo-lock").c_str()), 0);
        }
        EXPECT_EQ(tavo_make_global_copy(nullptr), c.result);
        if (c.result != 0) {
            expect_detached();
            continue;
        }
        EXPECT_EQ(attached_from_dump(), c.from_dump);
        EXPECT_EQ(attached_signs(), 1);
        // The rules file names the rules in use even when its dump is mapped;
        // the attached file is the one mapped or read.
        EXPECT_EQ(tavo_get_current_db_path(), root.path(SIGS_RULES));
        // Two queries answer different questions here: the current path stays on the rules file in
        // every row, while the attached file switches to the dump whenever the dump was mapped.
        EXPECT_EQ(tavo_get_attached_file(), root.path(c.from_dump ? SIGS_DUMP : SIGS_RULES));
    }
}

// A damaged rules file newer than everything else leaves the newest sound
// set attached, with a notice, rather than none: its candidate's older dump,
// else the other candidate.
TEST(Attach, ADamagedNewestRulesFileFallsBackToTheNewestSoundSet) {
    {
        SCOPED_TRACE("older dump beside it");
        InstallRoot root;
        root.put(rules_with_signs(3), ".rules");
        // The dump has to be made while .rules is still sound, since it is built from that file.
        // Overwriting .rules afterwards leaves a good dump dated 2000 beside a damaged rules file
        // dated 3000.
        root.dump(".rules", ".rulesdump");
        set_mtime(root.path(".rulesdump"), 2000);
        root.put("damaged rules file", ".rules");
        set_mtime(root.path(".rules"), 3000);
        EXPECT_EQ(tavo_make_global_copy(nullptr), 0);
        EXPECT_TRUE(attached_from_dump());
        EXPECT_EQ(attached_signs(), 3);
        EXPECT_EQ(tavo_get_attached_file(), root.path(".rulesdump"));
        // Two notices are looked for: one saying that the rules file was refused, and one saying
        // that the dump stands in for it. The text is passed to the failure message so that a
        // changed wording can be seen at once.
        const std::string notices = tavo_attach_notices();
        EXPECT_NE(notices.find(root.path(".rules") + ": rules file refused"), std::string::npos) << notices;
        EXPECT_NE(notices.find(root.path(".rulesdump") +
                               ": attached in place of the newer rules file beside it, which is refused\n"),
                  std::string::npos)
            << notices;
    }
    {
        SCOPED_TRACE("the other candidate");
        InstallRoot root;
        root.put(rules_with_signs(4), ".rules");
        set_mtime(root.path(".rules"), 2000);
        // Neither candidate has a dump in this block, so the damaged signature set (3000) has
        // nothing of its own to fall back on and the older installation file (2000) must be taken.
        root.put("damaged rules file", SIGS_RULES);
        set_mtime(root.path(SIGS_RULES), 3000);
        EXPECT_EQ(tavo_make_global_copy(nullptr), 0);
        EXPECT_EQ(attached_signs(), 4);
        EXPECT_EQ(tavo_get_current_db_path(), root.path(".rules"));
        EXPECT_EQ(tavo_get_attached_file(), root.path(".rules"));
        const std::string notices = tavo_attach_notices();
        EXPECT_NE(notices.find(root.path(".rules") + ": tried in place of the newer set, which is refused\n"),
                  std::string::npos)
            << notices;
    }
}

TEST(Attach, DumpThatCannotBeMappedAtItsAddressFallsBackToTheRulesFile) {
    InstallRoot root;
    root.put(rules_with_signs(2), ".rules");
    root.dump(".rules", ".rulesdump");
    const uint64_t address = dump_address(root.path(".rulesdump"));
    // A zero address would make the blocker meaningless, because the test needs the exact place
    // where the dump expects to be mapped.
    ASSERT_NE(address, 0u);
    // Something of this process already lies where the dump wants to be.
    void* blocker = mmap(reinterpret_cast<void*>(address), 4096, PROT_NONE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // MAP_FIXED_NOREPLACE fails rather than displace an existing mapping, so a success means the
    // wanted address was free and is now taken by this one page. The page is PROT_NONE because it
    // only has to occupy the place, not to be read.
    ASSERT_NE(blocker, MAP_FAILED);
    EXPECT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_FALSE(attached_from_dump());
    EXPECT_EQ(attached_signs(), 2);
    tavo_free_global_copy();
    munmap(blocker, 4096);
}

TEST(Attach, DamagedDumpFallsBackToTheRulesFile) {
    // Each case damages the dump in a way only a walk over its records sees.
    struct Case {
        // Each damage function returns a file offset and the bytes to write there. It runs while
        // the dump is mapped, since it follows the records' pointers to find the field it wants to
        // spoil.
        const char* name;
        // Offset and new bytes, found from the dump as mapped.
        std::function<std::pair<uint64_t, std::string>(const std::string& dump, global_data* root)> damage;
    };
    const Case cases[] = {
        {"rules list points outside the area",
         [](const std::string& dump, global_data* root) {
             // Address 0x10 lies near the bottom of the address space, far below any mapped area,
             // so a walk that followed it without a bounds check would crash the test.
             return std::make_pair(file_offset(dump, &root->rules), ptr_bytes(0x10));
         }},
        {"rules list runs in a cycle",
         [](const std::string& dump, global_data* root) {
             // The first rule's next pointer is made to lead back to that same rule. Every pointer
             // is then inside the area, so a bounds check alone passes and only a walk that limits
             // or tracks its steps comes to an end.
             return std::make_pair(file_offset(dump, &root->rules->next), ptr_bytes(reinterpret_cast<uintptr_t>(root->rules)));
         }},
        {"an rce pattern that is no compiled block",
         [](const std::string& dump, global_data* root) {
             // The pointer to the block stays good and only the first eight bytes of the block
             // itself are overwritten, so the damage shows in the contents and not in any address.
             return std::make_pair(file_offset(dump, root->rce_patterns->expr.compiled), std::string(8, 'x'));
         }},
        {"a compiled block larger than its stored size",
         [](const std::string& dump, global_data* root) {
             // Storing one byte less than the real size makes the block claim more room than its
             // record grants. The smallest possible difference shows that the sizes are compared
             // exactly.
             const uint64_t size = root->rules->detection_expr.compiled_size;
             return std::make_pair(file_offset(dump, &root->rules->detection_expr.compiled_size), ptr_bytes(size - 1));
         }},
        {"a false-positive chain array outside the area",
         [](const std::string& dump, global_data* root) {
             return std::make_pair(file_offset(dump, &root->fp_rules.lists), ptr_bytes(0x10));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRoot root;
        root.put(rules_with_signs(2), ".rules");
        root.dump(".rules", ".rulesdump");
        const std::string dump = root.path(".rulesdump");
        std::pair<uint64_t, std::string> patch;
        {
            brp_release_fn release = nullptr;
            void* area = brp_restore_mmap_dump(dump.c_str(), &release);
            ASSERT_NE(area, nullptr);
            // Slot 0 of the area's pointers table holds the root record. Its pointers can be
            // followed directly because the dump is mapped at the address it was made for.
            auto* gd = static_cast<global_data*>(brp_get_pointer_with_number(area, 0));
            patch = c.damage(dump, gd);
            // The patch holds an offset and a copied string, nothing that points into the area, so
            // it stays usable after the mapping is released and the file can then be changed on
            // disk.
            release(area);
        }
        patch_file(dump, patch.first, patch.second);
        EXPECT_EQ(tavo_make_global_copy(nullptr), 0);
        // The dump and the rules file both carry signs 2, so the signs check cannot tell them
        // apart; the release function is what proves that the damaged dump was passed over.
        EXPECT_FALSE(attached_from_dump());
        EXPECT_EQ(attached_signs(), 2);
    }
}

TEST(Attach, ExplicitRulesPath) {
    InstallRoot root;
    const std::string good = root.put(rules_with_signs(3), "elsewhere/good.rules");
    std::string damaged = rules_with_signs(3);
    // XOR with a non-zero value is certain to change the byte, and the length stays the same. This
    // covers damage inside the file, while the next string covers a file that is one byte short.
    damaged[damaged.size() / 2] ^= 0x55;
    std::string truncated = rules_with_signs(3);
    truncated.resize(truncated.size() - 1);
    const std::string paths[] = {
        root.put(damaged, "elsewhere/damaged.rules"),
        root.put(truncated, "elsewhere/truncated.rules"),
        root.put("not a rules file", "elsewhere/text.rules"),
        root.path("elsewhere/missing.rules"),
    };
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        tavo_storage_options options = {p.c_str(), nullptr};
        EXPECT_EQ(tavo_make_global_copy(&options), 2);
        expect_detached();
    }
    tavo_storage_options options = {good.c_str(), nullptr};
    ASSERT_EQ(tavo_make_global_copy(&options), 0);
    EXPECT_EQ(attached_signs(), 3);
    EXPECT_EQ(tavo_get_current_db_path(), good);
    // The pointer is kept to show that the failed attach below leaves the very same root record in
    // place, not an equal one attached anew.
    global_data* before = tavo_global_copy;

    // Without a lock file the rules file is not read, and what was attached stays.
    ASSERT_EQ(unlink(root.path(".tavo-lock").c_str()), 0);
    // Result 1 marks a lock that could not be had and keeps the earlier attach. The unusable files
    // above give 2.
    EXPECT_EQ(tavo_make_global_copy(&options), 1);
    EXPECT_EQ(tavo_global_copy, before);
    EXPECT_EQ(attached_signs(), 3);
}

TEST(Attach, StorageWithoutRootRecordGivesThree) {
    InstallRoot root;
    const std::string path = root.path("no-root.rules");
    tavo_test::write_rules_file(path, 4096, [](unsigned char* area) {
        ASSERT_EQ(brp_malloc_init2(area, 4096), 0);
        // The table gets one slot that is never filled, so the area is a well-formed storage whose
        // root, looked up in slot 0, is missing. That separates result 3 from the 2 given for
        // files that are damaged.
        ASSERT_EQ(brp_make_pointers_table(area, 1), 0);
    }, TAVO_RULES_FILE_KEY);
    // Without group and other write permission the file passes the ownership and mode rule, so the
    // attach gets as far as looking for the root record.
    chmod(path.c_str(), 0644);
    tavo_storage_options options = {path.c_str(), nullptr};
    EXPECT_EQ(tavo_make_global_copy(&options), 3);
    expect_detached();
}

// A file is used only when it is a regular file owned by root or by the
// worker's user, writable by neither group nor others, in a directory that
// the same holds for; anything else is absent, with one notice naming it.
TEST(Attach, FilesTheTrustModelRefusesAreAbsentWithANotice) {
    struct Case {
        const char* name;
        std::function<bool(const InstallRoot&)> spoil;  // false: cannot be set up by this user
        int64_t signs;
        bool from_dump;
        const char* notice;  // expected in the attach's notices, or null for none
    };
    const auto replace_by = [](const InstallRoot& r, const std::string& f, const std::function<int(const char*)>& make) {
        // The result of unlink needs no check: if the old file is still there, mkdir or mkfifo
        // fails on the existing name, and the case is reported as one that could not be set up.
        unlink(r.path(f).c_str());
        return make(r.path(f).c_str()) == 0;
    };
    // All four files are sound and equally old before spoiling. Losing the signature rules hands
    // the choice to the installation and its dump (signs 2, from dump); losing just the signature
    // dump keeps the signature set but reads its rules file (signs 1, not from dump).
    const Case cases[] = {
        {"world-writable signature rules", [](const InstallRoot& r) { return chmod(r.path(SIGS_RULES).c_str(), 0666) == 0; },
         2, true, "sigs/PA_RULES_VERSION/.rules: not used: writable by group or others"},
        {"signature rules are a directory",
         [&](const InstallRoot& r) { return replace_by(r, SIGS_RULES, [](const char* p) { return mkdir(p, 0755); }); },
         2, true, "sigs/PA_RULES_VERSION/.rules: not used: not a regular file"},
        {"world-writable signature dump", [](const InstallRoot& r) { return chmod(r.path(SIGS_DUMP).c_str(), 0646) == 0; },
         1, false, "sigs/PA_RULES_VERSION/.rulesdump: not used: writable by group or others"},
        {"group-writable signature dump", [](const InstallRoot& r) { return chmod(r.path(SIGS_DUMP).c_str(), 0664) == 0; },
         1, false, "sigs/PA_RULES_VERSION/.rulesdump: not used: writable by group or others"},
        {"signature dump is a FIFO",
         [&](const InstallRoot& r) { return replace_by(r, SIGS_DUMP, [](const char* p) { return mkfifo(p, 0644); }); },
         1, false, "sigs/PA_RULES_VERSION/.rulesdump: not used: not a regular file"},
        {"signature dump is a symbolic link to a good dump",
         [&](const InstallRoot& r) {
             // The link leads to the original, sound dump moved elsewhere, so a refusal can only
             // come from the link itself and not from what it points to.
             const std::string moved = r.path("elsewhere.rulesdump");
             return rename(r.path(SIGS_DUMP).c_str(), moved.c_str()) == 0 && symlink(moved.c_str(), r.path(SIGS_DUMP).c_str()) == 0;
         },
         1, false, "sigs/PA_RULES_VERSION/.rulesdump: not used: a symbolic link"},
        {"signature directory writable by group",
         [](const InstallRoot& r) { return chmod(r.path("sigs/PA_RULES_VERSION").c_str(), 0775) == 0; },
         2, true, "sigs/PA_RULES_VERSION/.rules: not used: its directory is writable by group or others"},
        {"signature rules owned by another user",
         [](const InstallRoot& r) { return geteuid() == 0 && chown(r.path(SIGS_RULES).c_str(), 65534, 65534) == 0; },
         2, true, "sigs/PA_RULES_VERSION/.rules: not used: owned by neither root nor the rules owner"},
        {"nothing spoilt", [](const InstallRoot&) { return true; }, 1, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRoot root;
        root.put(rules_with_signs(1), SIGS_RULES);
        root.dump(SIGS_RULES, SIGS_DUMP);
        root.put(rules_with_signs(2), ".rules");
        root.dump(".rules", ".rulesdump");
        for (const std::string& f : {SIGS_RULES, SIGS_DUMP, std::string(".rules"), std::string(".rulesdump")})
            set_mtime(root.path(f), 3000);
        if (!c.spoil(root)) {
            std::printf("[ skipped  ] %s: cannot be set up by this user\n", c.name);
            continue;
        }
        ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
        EXPECT_EQ(attached_signs(), c.signs);
        EXPECT_EQ(attached_from_dump(), c.from_dump);
        const std::string notices = tavo_attach_notices();
        if (c.notice == nullptr) {
            EXPECT_EQ(notices, "");
        } else {
            EXPECT_NE(notices.find(c.notice), std::string::npos) << notices;
            // One newline means one notice. The group-writable directory affects both the rules
            // and the dump in it, yet the attach is expected to report it once.
            EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 1) << notices;
        }
    }
}

// Replacement by rename: a worker that attached keeps its mapping of the
// old dump, whole and consistent, until it attaches again.
TEST(Attach, WorkerKeepsItsMappingWhenTheDumpIsReplacedByRename) {
    InstallRoot root;
    root.put(rules_with_signs(1), ".rules");
    root.dump(".rules", ".rulesdump");
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    // No times are set here: the dump is written after its rules file, so its second is the same
    // or later and it counts as current.
    ASSERT_TRUE(attached_from_dump());
    ASSERT_EQ(attached_signs(), 1);

    // The new rules and dump are written aside and renamed over the old ones.
    root.put(rules_with_signs(2), "next.rules");
    root.dump("next.rules", "next.rulesdump");
    // A rename changes which file the name leads to; the old file's contents live on for as long
    // as something maps them. Writing into the old dump in place would instead alter pages the
    // mapping may still share.
    ASSERT_EQ(rename(root.path("next.rules").c_str(), root.path(".rules").c_str()), 0);
    ASSERT_EQ(rename(root.path("next.rulesdump").c_str(), root.path(".rulesdump").c_str()), 0);

    EXPECT_EQ(attached_signs(), 1);
    // The walk over the old area returns null when it finds no damage, which shows that the whole
    // mapping is still consistent and not just the signs field.
    EXPECT_EQ(brp_rules_storage_damage(tavo_global_storage.area, tavo_global_copy), nullptr);
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_EQ(attached_signs(), 2);
}

TEST(Attach, WhitelistByApplicationId) {
    using whitelist_test::v4_file;
    using whitelist_test::v4_record;
    struct Case {
        const char* app_id;
        const char* expected_script;  // the script whose entry got loaded, or null
    };
    const std::string long_id(4096, '7');
    // No id, or one with a leading minus, takes the default list. Id 8 has no file and gets an
    // empty list, not the default one. Ids with a slash or dots, and one of 4096 digits, also load
    // nothing.
    const Case cases[] = {
        {nullptr, "/default.php"}, {"-1", "/default.php"}, {"-12", "/default.php"},
        {"7", "/seven.php"},       {"8", nullptr},         {"../7", nullptr},
        {"x/7", nullptr},          {"..", nullptr},        {long_id.c_str(), nullptr},
    };
    InstallRoot root;
    root.put(rules_with_signs(1), ".rules");
    root.put(v4_file({v4_record("/default.php", {5})}), "rules_whitelist");
    root.put(v4_file({v4_record("/seven.php", {7})}), "applications/7_rules_whitelist");
    // Planted where "../7" would lead if it were pasted into the path:
    // applications/../7_rules_whitelist is this very file. Finding /escaped.php in the map would
    // show that the id had left its directory.
    root.put(v4_file({v4_record("/escaped.php", {9})}), "7_rules_whitelist");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.app_id ? std::string(c.app_id).substr(0, 8) : "(null)");
        const tavo_storage_options options = {nullptr, c.app_id};
        ASSERT_EQ(tavo_make_global_copy(c.app_id ? &options : nullptr), 0);
        const map_base* wl = &reinterpret_cast<map*>(tavo_global_copy->rules_whitelist)->base;
        // All three scripts are looked up for each id, so the check covers both that the expected
        // list was loaded and that no other list was.
        for (const char* script : {"/default.php", "/seven.php", "/escaped.php"})
            EXPECT_EQ(map_get_(wl, script) != nullptr, c.expected_script && std::strcmp(script, c.expected_script) == 0)
                << script;
        tavo_free_global_copy();
    }
    // A whitelist that anyone could have written is not loaded.
    chmod(root.path("rules_whitelist").c_str(), 0666);
    // A refused whitelist does not fail the attach: the result is still 0, and the map is there
    // with no entries.
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_EQ(uint32_t{reinterpret_cast<map*>(tavo_global_copy->rules_whitelist)->base.node_count}, 0u);
}

// Runs a stored expression the way the recognizers do.
bool runs(const compiled_expr& expr, const std::string& text) {
    // Zero and negative results both read as no match, so an error looks the same as a text that
    // does not match. The positive checks in the test are what prove that an expression really
    // runs.
    return tavo_stored_pcre_exec(expr, text.data(), static_cast<int>(text.size())) > 0;
}

TEST(Attach, EveryStoredExpressionRunsAfterAttach) {
    for (bool from_dump : {false, true}) {
        SCOPED_TRACE(from_dump ? "dump" : "rules file");
        InstallRoot root;
        root.put(rules_with_signs(1), ".rules");
        if (from_dump) root.dump(".rules", ".rulesdump");
        ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
        ASSERT_EQ(attached_from_dump(), from_dump);
        const global_data* gd = tavo_global_copy;
        const rce_pattern* p = gd->rce_patterns;
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(runs(p->expr, "x = eval($y)"));
        const rule* r = gd->rules;
        ASSERT_NE(r, nullptr);
        EXPECT_TRUE(runs(r->detection_expr, "S|"));
        EXPECT_FALSE(runs(r->detection_expr, "F|S|"));
        EXPECT_TRUE(runs(r->check_buf.expr, "whoami"));
        EXPECT_TRUE(runs(r->file_op_name.expr, ".php"));
        EXPECT_TRUE(runs(r->file_op_content.expr, "<?php"));
        // The count is asserted before entry 0 is fetched. This list belongs to the rule itself;
        // the one in the root record, checked further down, is a separate list with its own
        // expression.
        ASSERT_EQ(int32_t{r->fp.list_count}, 1);
        const rule* own = fp_list_get(&r->fp, 0);
        ASSERT_NE(own, nullptr);
        EXPECT_TRUE(runs(own->detection_expr, "S|F|"));
        ASSERT_EQ(int32_t{gd->fp_rules.list_count}, 1);
        const rule* global = fp_list_get(&gd->fp_rules, 0);
        ASSERT_NE(global, nullptr);
        EXPECT_TRUE(runs(global->detection_expr, "S|F|"));
        // The views lead to the fields of the attached root record.
        EXPECT_EQ(static_cast<void*>(tavo_views.params), gd->params);
        EXPECT_EQ(tavo_views.fp_rules, &gd->fp_rules);
        EXPECT_EQ(static_cast<void*>(tavo_views.exclude_files), gd->exclude_files);
    }
}

// Private dirty bytes of the mapping that starts at address, from smaps.
long private_dirty_kb(uint64_t address) {
    std::ifstream smaps("/proc/self/smaps");
    std::string line;
    bool inside = false;
    char start[32];
    // In smaps a mapping's header line starts with its address range in lowercase hex. Including
    // the dash makes the whole start address match, not just the first digits of a longer one; 16
    // digits, the dash and the terminator fit easily in 32 bytes.
    std::snprintf(start, sizeof start, "%lx-", static_cast<unsigned long>(address));
    while (std::getline(smaps, line)) {
        if (line.rfind(start, 0) == 0) {
            inside = true;
            continue;
        }
        // The first such line after the header belongs to the wanted mapping. The label is 14
        // characters long, and stol skips the blanks before the number and stops at the unit.
        if (inside && line.rfind("Private_Dirty:", 0) == 0) return std::stol(line.substr(14));
    }
    // Neither expected value is negative, so a mapping that is not found fails the test instead of
    // passing as zero dirty pages.
    return -1;
}

TEST(Attach, MappedDumpStaysSharedButForTheWhitelistField) {
    const std::string example_rules = tavo_test::build_rules([] {
        std::map<std::string, std::string> sources;
        for (const char* name : {"rules.yaml", "rce_patterns_list", "black_urls_list", "params_pattern_list",
                                 "exclude_files_list", "suspicious_files_list.uploads", "suspicious_files_list.webshells"})
            sources[name] = read_file(std::string(EXAMPLES_DIR) + "/" + name);
        return sources;
    }());
    const long page = sysconf(_SC_PAGESIZE);
    for (bool whitelist : {false, true}) {
        SCOPED_TRACE(whitelist ? "with a whitelist" : "without a whitelist");
        InstallRoot root;
        root.put(example_rules, ".rules");
        root.dump(".rules", ".rulesdump");
        if (whitelist) root.put(whitelist_test::v4_file({whitelist_test::v4_record("/a.php", {1})}), "rules_whitelist");
        ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
        ASSERT_TRUE(attached_from_dump());
        // The storage area begins right after the dump's header, so stepping back by the header
        // size gives the start of the mapping, which is the address smaps lists.
        const uint64_t mapping = reinterpret_cast<uintptr_t>(tavo_global_storage.area) - MMAP_DUMP_HEADER_SIZE;
        // Only the page (or the two) under the whitelist field was written.
        const auto field = reinterpret_cast<uintptr_t>(tavo_global_copy->rules_whitelist);
        // The page of the last byte minus the page of the first, plus one. With 4096-byte pages, a
        // field covering bytes 4000 to 4199 touches pages 0 and 1, which gives 2; one lying wholly
        // inside a page gives 1.
        const long field_pages = static_cast<long>((field + TYPED_MAP_BYTES - 1) / page - field / page + 1);
        // Without a whitelist the attach must not write to the mapping at all, since the first
        // write to a private page gives the process its own copy. One written page of 4096 bytes
        // shows up as 4 kB.
        EXPECT_EQ(private_dirty_kb(mapping), whitelist ? field_pages * page / 1024 : 0);
    }
}

TEST(Attach, RepeatedAttachAndReleaseLeaveNothingBehind) {
    InstallRoot root;
    const std::string rules = root.put(rules_with_signs(4), ".rules");
    root.dump(".rules", ".rulesdump");
    root.put(whitelist_test::v4_file({whitelist_test::v4_record("/a.php", {1})}), "rules_whitelist");
    // Naming the rules file explicitly makes the attach read that file, although a current dump
    // lies beside it. This lets one root serve both kinds of attach in turn.
    const tavo_storage_options explicit_rules = {rules.c_str(), nullptr};
    // Later rounds depend on earlier ones cleaning up: a dump mapping left behind would still
    // occupy its address, the next attach would fall back to the rules file, and the check for a
    // dump would fail.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
        EXPECT_TRUE(attached_from_dump());
        // Attaching again replaces the first attach.
        ASSERT_EQ(tavo_make_global_copy(&explicit_rules), 0);
        EXPECT_FALSE(attached_from_dump());
        tavo_free_global_copy();
        expect_detached();
        tavo_free_global_copy();  // a second release is harmless
    }
}

TEST(Attach, RestoreDumpKeepsTheStorageForTheCaller) {
    InstallRoot root;
    const std::string rules = root.put(rules_with_signs(5), ".rules");
    EXPECT_EQ(tavo_restore_dump(rules.c_str(), TAVO_RULES_FILE_KEY), 0);
    EXPECT_NE(tavo_global_storage.area, nullptr);
    // The caller owns the storage after a restore, so it is released here; otherwise the null
    // check after the next call could not tell a leftover area from a new one.
    tavo_free_global_copy();
    // A rules file that fails its checks still gives 0, with no storage.
    EXPECT_EQ(tavo_restore_dump(root.path("missing").c_str(), TAVO_RULES_FILE_KEY), 0);
    EXPECT_EQ(tavo_global_storage.area, nullptr);
    ASSERT_EQ(unlink(root.path(".tavo-lock").c_str()), 0);
    // A missing lock file gives 1, as it does for tavo_make_global_copy, so this failure can be
    // told from a refused rules file, which gives 0 with a null area.
    EXPECT_EQ(tavo_restore_dump(rules.c_str(), TAVO_RULES_FILE_KEY), 1);
}

TEST(Attach, DatabaseVersion) {
    tavo_set_database_version(1);
    EXPECT_EQ(tavo_get_database_version(), 1);
    InstallRoot root;
    // The root is empty, so the attach finds no candidate and gives 2. The version set to 1
    // beforehand must still go back to 0, which shows that the reset does not depend on a
    // successful attach.
    EXPECT_EQ(tavo_make_global_copy(nullptr), 2);
    EXPECT_EQ(tavo_get_database_version(), 0);
}

TEST(Attach, WhitelistPathOfAnApplication) {
    InstallRoot root;
    char out[TAVO_PATH_BUFFER];
    ASSERT_TRUE(tavo_whitelist_path(out, sizeof out, "42"));
    EXPECT_EQ(std::string(out), root.path("applications/42_rules_whitelist"));
    // The leading minus alone selects the default whitelist; the rest of the id need not be a
    // number.
    ASSERT_TRUE(tavo_whitelist_path(out, sizeof out, "-1x"));
    EXPECT_EQ(std::string(out), root.path("rules_whitelist"));
    // Two dots in a row are refused even inside a name with no slash. The buffer, which still held
    // the previous path, is emptied, so a caller that ignores the result is not left with a stale
    // path.
    EXPECT_FALSE(tavo_whitelist_path(out, sizeof out, "a..b"));
    EXPECT_EQ(std::string(out), "");
}

}  // namespace
