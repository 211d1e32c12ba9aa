// Live reload through the public header: tavo_reload_if_newer attaches what
// was installed after the attach, keeps the old rules when the new ones fail
// (saying so once), and the whitelist and the script list follow.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "cli_support.h"
#include "global_copy.h"
#include "install_root.h"
#include "map.h"
#include "mapped_dump.h"
#include "script_rules.h"
#include "tavo_storage.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::InstallRoot;
using tavo_test::read_file;
using tavo_test::RunResult;
using tavo_test::run_tool;
using tavo_test::TempDir;
using tavo_test::write_file;

const std::string MINIMAL = std::string(FIXTURES_DIR) + "/tool-minimal-sources/rules.yaml";

// Built once per signs value and output, so a test tells which set is attached.
const std::string& built(int64_t signs, const char* command) {
    // References handed out stay valid while later sets are added, because inserting into a
    // std::map does not move its existing elements. Keys join command and signs, such as "mkbin1"
    // or "mkpd4".
    static std::map<std::string, std::string> cache;
    const std::string key = std::string(command) + std::to_string(signs);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    TempDir work;
    // The signs line is appended as a top-level key, so the fixture has to end with a newline.
    write_file(work.file("rules.yaml"), read_file(MINIMAL) + "signs: " + std::to_string(signs) + "\n");
    const RunResult r = run_tool(work.path(), {command});
    // EXPECT is used because ASSERT returns without a value, which a function returning a
    // reference cannot do.
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return cache[key] = read_file(work.file(std::string(command) == "mkpd" ? ".rules.v2" : ".rules"));
}

// What install does: a whole file under a temporary name, then a rename.
void install(const InstallRoot& root, const std::string& bytes, const std::string& relative) {
    // The temporary file lies beside its target, so the rename stays within one file system and
    // replaces the old file in one step.
    const std::string temp = root.put(bytes, relative + ".tmp");
    ASSERT_EQ(std::rename(temp.c_str(), root.path(relative).c_str()), 0);
}

int64_t signature() { return tavo_get_current_db_sig(); }

// Every case attaches the set of signs 1 from .rules first.
class Reload : public ::testing::Test {
protected:
    void SetUp() override {
        install(root, built(1, "mkbin"), ".rules");
        ASSERT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_OK);
        ASSERT_EQ(signature(), 1);
    }
    InstallRoot root;
};

TEST_F(Reload, NothingChangedAttachesNothing) {
    const global_data* before = tavo_get_global_data();
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_UNCHANGED);
    EXPECT_EQ(tavo_reload_if_newer(1000), TAVO_RELOAD_UNCHANGED);
    // The same pointer shows that the storage was kept, not replaced by an equal copy.
    EXPECT_EQ(tavo_get_global_data(), before);
}

TEST_F(Reload, ANewSetIsSeenOnlyOncePerInterval) {
    EXPECT_EQ(tavo_reload_if_newer(3600 * 1000), TAVO_RELOAD_UNCHANGED);  // checked now: the next in an hour
    install(root, built(2, "mkbin"), ".rules");
    // The call above started the hour, so the set of signs 2 is not noticed yet. An interval of 0
    // below checks at once.
    EXPECT_EQ(tavo_reload_if_newer(3600 * 1000), TAVO_RELOAD_UNCHANGED);
    EXPECT_EQ(signature(), 1);
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    EXPECT_EQ(signature(), 2);
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_UNCHANGED);
}

// Each form the attach can take is followed, and the mode can change.
TEST_F(Reload, EveryFormOfTheInstallationIsFollowed) {
    install(root, built(3, "mkbin"), ".rules");
    root.dump(".rules", ".rulesdump.tmp");
    ASSERT_EQ(std::rename(root.path(".rulesdump.tmp").c_str(), root.path(".rulesdump").c_str()), 0);
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    EXPECT_EQ(signature(), 3);
    // The .rules file and its dump both carry signs 3, so the signature cannot tell which was
    // attached. The release function can: mmapdumpfile_free belongs to a mapped dump.
    EXPECT_EQ(tavo_global_storage.release, mmapdumpfile_free);

    // The .rules and .rulesdump of signs 3 stay in place, so this also shows that the pattern
    // database is preferred over them.
    install(root, built(4, "mkpd"), ".rules.v2");
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    EXPECT_EQ(tavo_get_database_version(), 1);
    EXPECT_EQ(signature(), 4);
    EXPECT_EQ(tavo_get_current_db_path(), root.path(".rules.v2"));

    // The .rules.v2 of signs 4 is still there, so signature 5 shows that the copy under sigs goes
    // first.
    install(root, built(5, "mkpd"), "sigs/PA_RULES_VERSION/.rules.v2");
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    EXPECT_EQ(signature(), 5);

    // Both pattern databases have to go before the attach falls back to the set of signs 3.
    unlink(root.path(".rules.v2").c_str());
    unlink(root.path("sigs/PA_RULES_VERSION/.rules.v2").c_str());
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    EXPECT_EQ(tavo_get_database_version(), 0);
    EXPECT_EQ(signature(), 3);
    EXPECT_EQ(tavo_get_current_db_path(), root.path(".rules"));
}

TEST_F(Reload, RulesThatFailToAttachLeaveTheOldOnesAndAreReportedOnce) {
    const global_data* before = tavo_get_global_data();
    struct bad_case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = built(6, "mkbin");
    // One bit of the middle byte changes while the length stays the same, so the damage cannot be
    // noticed by size.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x20);
    for (const bad_case& c : {bad_case{"not a rules file", "garbage"}, bad_case{"a flipped byte", flipped}}) {
        SCOPED_TRACE(c.name);
        install(root, c.bytes, ".rules");
        EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_FAILED);
        // The failed file is remembered: it is not tried again until another one replaces it,
        // which the next case and the set of signs 7 do.
        EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_UNCHANGED);
        EXPECT_EQ(tavo_get_global_data(), before);
        EXPECT_EQ(signature(), 1);
        EXPECT_EQ(tavo_get_current_db_path(), root.path(".rules"));
    }
    // The old storage still judges: its root record is intact.
    const int64_t signs = tavo_global_copy->signs;  // a copy: the root record lies at any alignment
    EXPECT_EQ(signs, 1);
    install(root, built(7, "mkbin"), ".rules");
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    EXPECT_EQ(signature(), 7);
}

TEST_F(Reload, TheWhitelistAndTheScriptListFollow) {
    // Only the whitelist is new here, and that alone must count as a change. Its single record
    // gives the node count of 1 below.
    install(root, whitelist_test::wl_file(4, {whitelist_test::v4_record("/a.php", {1001})}), "rules_whitelist");
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    map wl;
    // The map is copied out bytewise because the root record it belongs to may lie at any
    // alignment.
    std::memcpy(&wl, tavo_global_copy->rules_whitelist, sizeof wl);
    EXPECT_EQ(wl.base.node_count, 1u);

    const auto scripts = tavo_test::build_script_rules(read_file(std::string(FIXTURES_DIR) +
                                                                 "/mksbins-two-scripts/rules.yaml"));
    EXPECT_EQ(tavo_script_list_state.autorules, nullptr);
    // The script files go in before autorules.slist, so the list is never in place ahead of them.
    for (const auto& [name, bytes] : scripts)
        if (name != "autorules.slist") install(root, bytes, std::string("phptavorin.compiled.rules/") + name);
    install(root, scripts.at("autorules.slist"), "phptavorin.compiled.rules/autorules.slist");
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    EXPECT_NE(tavo_script_list_state.autorules, nullptr);
    // The signature is still 1: the reload picked up the script list with the rule set unchanged.
    EXPECT_EQ(signature(), 1);
}

// This does not use the Reload fixture, whose SetUp would already have attached a set.
TEST(ReloadDetached, AWorkerThatStartedWithoutRulesGetsThemOnceInstalled) {
    InstallRoot root;
    EXPECT_EQ(tavo_make_global_copy(nullptr), TAVO_ATTACH_NO_STORAGE);
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_UNCHANGED);
    install(root, built(8, "mkbin"), ".rules");
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_DONE);
    EXPECT_EQ(signature(), 8);
    // Released by the host: nothing is attached again.
    tavo_free_global_copy();
    install(root, built(9, "mkbin"), ".rules");
    // Having no rules yet and having released them differ: after the failed attach above a reload
    // picked up new rules, but after tavo_free_global_copy it leaves the set of signs 9 alone.
    EXPECT_EQ(tavo_reload_if_newer(0), TAVO_RELOAD_UNCHANGED);
    EXPECT_EQ(tavo_get_global_data(), nullptr);
}

}  // namespace
