// Script rules built by the real tool (mksbins, mkdump) in a temporary
// install root: the script list, lazy loading with its dump and rules-file
// forms, the cache and the memos; the current script name; the exclude
// pattern and the malware directory.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <pcre.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <map>
#include <string>

#include "current_script.h"
#include "exclude_pattern.h"
#include "install_root.h"
#include "mapped_dump.h"
#include "region_allocator.h"
#include "rule_records.h"
#include "rules_whitelist.h"
#include "script_rules.h"
#include "tavo_storage.h"
#include "whitelist_test_util.h"

namespace {

using tavo_test::InstallRoot;
using tavo_test::read_file;
using tavo_test::set_mtime;

const std::string DIR = "phptavorin.compiled.rules/";

// /a.php has rules 1 and 3, "*" has rule 2.
const std::map<std::string, std::string>& two_scripts() {
    static const auto files =
        tavo_test::build_script_rules(read_file(std::string(FIXTURES_DIR) + "/mksbins-two-scripts/rules.yaml"));
    return files;
}

// The base name the tool gives a script key's rules file.
std::string base_name_of(const std::string& key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.c_str()), key.size() + 1, digest);
    std::string name = "autorules.";
    for (unsigned char b : digest) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        name += hex;
    }
    return name;
}

struct ScriptRules : ::testing::Test {
    InstallRoot root;

    // Puts the script list and the per-script files into the root; with
    // dumps, their dump forms too.
    void install(bool dumps) {
        for (const auto& [name, bytes] : two_scripts()) {
            root.put(bytes, DIR + name);
            if (dumps) {
                const std::string dump = name == "autorules.slist" ? "autorules.slistdump"
                                                                    : name.substr(0, name.size() - 6) + ".sruledump";
                root.dump(DIR + name, DIR + dump);
            }
        }
    }

    void TearDown() override { tavo_free_script_rules(); }
};

std::vector<int64_t> rule_ids(const tavo_script_rules_entry* e) {
    std::vector<int64_t> ids;
    for (const rule* r = static_cast<const rule*>(e->first_rule); r != nullptr; r = r->next) ids.push_back(int64_t{r->id});
    return ids;
}

// The cached value of a key, 0 when it is not cached.
uintptr_t cached(const char* key) {
    const void* v = map_get_(&tavo_script_rules_state.loaded.base, key);
    return v ? tavo::load<uintptr_t>(v) : 0;
}

TEST_F(ScriptRules, LoadedLazilyInBothForms) {
    for (bool dumps : {false, true}) {
        SCOPED_TRACE(dumps ? "dumps" : "rules files");
        install(dumps);
        tavo_load_script_rules();
        ASSERT_NE(tavo_script_list_state.autorules, nullptr);
        EXPECT_EQ(tavo_script_list_state.release == mmapdumpfile_free, dumps);
        EXPECT_EQ(uint32_t{tavo_script_rules_state.loaded.base.node_count}, 0u);  // nothing loaded yet

        const char* host_name = "/a.php";
        const tavo_script_rules_entry* a = tavo_get_script_rules("/a.php", host_name);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(rule_ids(a), (std::vector<int64_t>{1, 3}));
        EXPECT_EQ(a->release == mmapdumpfile_free, dumps);
        const tavo_script_rules_entry* any = tavo_get_script_rules("*", host_name);
        ASSERT_NE(any, nullptr);
        EXPECT_EQ(rule_ids(any), (std::vector<int64_t>{2}));
        // The key "*" needs a current script.
        tavo_reset_script_rules();
        EXPECT_EQ(tavo_get_script_rules("*", nullptr), nullptr);
        tavo_free_script_rules();
    }
}

// A damaged per-script file is dropped with one notice for the life of the
// process, however often a request asks for its script again.
TEST_F(ScriptRules, DamagedFileIsReportedOnce) {
    install(false);
    const std::string path = root.path(DIR + base_name_of("/a.php") + ".srule");
    std::string bytes = read_file(path);
    bytes[bytes.size() - 1] = static_cast<char>(bytes[bytes.size() - 1] ^ 1);  // the checksum no longer holds
    root.put(bytes, DIR + base_name_of("/a.php") + ".srule");
    std::vector<std::string> lines;
    tavo_set_notice_hook([](const char* line, void* arg) { static_cast<std::vector<std::string>*>(arg)->push_back(line); },
                         &lines);
    tavo_load_script_rules();
    for (const char* host_name : {"request 1", "request 2", "request 3"}) {
        EXPECT_EQ(tavo_get_script_rules("/a.php", host_name), nullptr);
        EXPECT_NE(tavo_get_script_rules("*", host_name), nullptr);
        tavo_reset_script_rules();
    }
    tavo_set_notice_hook(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], path + ": script rules refused: damaged, truncated or of another kind");
}

TEST_F(ScriptRules, DumpThatDoesNotLoadFallsBackToTheRulesFile) {
    install(true);
    // Every per-script dump is replaced by bytes that are no dump.
    for (const auto& [name, bytes] : two_scripts())
        if (name != "autorules.slist") root.put("not a dump", DIR + name.substr(0, name.size() - 6) + ".sruledump");
    tavo_load_script_rules();
    const tavo_script_rules_entry* a = tavo_get_script_rules("/a.php", "p");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rule_ids(a), (std::vector<int64_t>{1, 3}));
    EXPECT_NE(a->release, mmapdumpfile_free);
}

TEST_F(ScriptRules, ForgedDumpsFallBackToTheirRulesFiles) {
    install(true);
    using tavo_test::file_offset;
    using tavo_test::ptr_bytes;
    // The first rule of /a.php's dump leads back to itself; the script
    // list's bucket array lies outside its area.
    struct Forgery {
        std::string dump;
        std::function<std::pair<uint64_t, std::string>(const std::string& path, void* first)> at;
    };
    const Forgery forgeries[] = {
        {DIR + base_name_of("/a.php") + ".sruledump",
         [](const std::string& path, void* first) {
             rule* r = static_cast<rule*>(first);
             return std::make_pair(file_offset(path, &r->next), ptr_bytes(reinterpret_cast<uintptr_t>(r)));
         }},
        {DIR + "autorules.slistdump",
         [](const std::string& path, void* first) {
             map* m = static_cast<map*>(first);
             return std::make_pair(file_offset(path, &m->base.bucket_array), ptr_bytes(0x10));
         }},
    };
    for (const Forgery& f : forgeries) {
        const std::string path = root.path(f.dump);
        brp_release_fn release = nullptr;
        void* area = brp_restore_mmap_dump(path.c_str(), &release);
        ASSERT_NE(area, nullptr) << f.dump;
        const auto patch = f.at(path, brp_get_pointer_with_number(area, 0));
        release(area);
        tavo_test::patch_file(path, patch.first, patch.second);
    }
    tavo_load_script_rules();
    ASSERT_NE(tavo_script_list_state.autorules, nullptr);
    EXPECT_NE(tavo_script_list_state.release, mmapdumpfile_free);
    const tavo_script_rules_entry* a = tavo_get_script_rules("/a.php", "p");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rule_ids(a), (std::vector<int64_t>{1, 3}));
    EXPECT_NE(a->release, mmapdumpfile_free);
    // The other script's dump is untouched and used.
    const tavo_script_rules_entry* any = tavo_get_script_rules("*", "p");
    ASSERT_NE(any, nullptr);
    EXPECT_EQ(any->release, mmapdumpfile_free);
}

TEST_F(ScriptRules, MemoAnswersBySameHostPointerAndTheCacheByKey) {
    install(false);
    tavo_load_script_rules();
    const char first[] = "/a.php";
    const tavo_script_rules_entry* a = tavo_get_script_rules("/a.php", first);
    ASSERT_NE(a, nullptr);
    // Same host pointer: the memo answers without looking at the key.
    EXPECT_EQ(tavo_get_script_rules("/other.php", first), a);
    // A new pointer looks the key up: absent, and remembered as such.
    const char second[] = "/other.php";
    EXPECT_EQ(tavo_get_script_rules("/other.php", second), nullptr);
    EXPECT_EQ(cached("/other.php"), TAVO_NO_SCRIPT_RULES);
    // Back to /a.php with yet another pointer: the cache, not a new load.
    const char third[] = "/a.php";
    EXPECT_EQ(tavo_get_script_rules("/a.php", third), a);
    EXPECT_EQ(uint32_t{tavo_script_rules_state.loaded.base.node_count}, 2u);
}

TEST_F(ScriptRules, KeyWithoutRulesStaysSoUntilReset) {
    install(false);
    const std::string a_file = DIR + base_name_of("/a.php") + ".srule";
    const std::string saved = read_file(root.path(a_file));
    ASSERT_FALSE(saved.empty());
    ASSERT_EQ(unlink(root.path(a_file).c_str()), 0);
    tavo_load_script_rules();
    EXPECT_EQ(tavo_get_script_rules("/a.php", "p1"), nullptr);
    EXPECT_EQ(cached("/a.php"), TAVO_NO_SCRIPT_RULES);
    root.put(saved, a_file);
    EXPECT_EQ(tavo_get_script_rules("/a.php", "p2"), nullptr);  // remembered
    tavo_reset_script_rules();
    const tavo_script_rules_entry* a = tavo_get_script_rules("/a.php", "p3");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(rule_ids(a), (std::vector<int64_t>{1, 3}));
}

TEST_F(ScriptRules, NoUsableScriptListMeansNoScriptRules) {
    struct Case {
        const char* name;
        std::function<void(const InstallRoot&)> make;
    };
    const Case cases[] = {
        {"no files", [](const InstallRoot&) {}},
        {"list files that are no storage",
         [](const InstallRoot& r) {
             r.put("junk", DIR + "autorules.slistdump");
             r.put("junk", DIR + "autorules.slist");
         }},
        {"a list anyone can write",
         [](const InstallRoot& r) {
             chmod(r.put(two_scripts().at("autorules.slist"), DIR + "autorules.slist").c_str(), 0666);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallRoot local;
        c.make(local);
        tavo_load_script_rules();
        EXPECT_EQ(tavo_script_list_state.storage, nullptr);
        EXPECT_EQ(tavo_get_script_rules("/a.php", "p"), nullptr);
        tavo_free_script_rules();
    }
}

TEST_F(ScriptRules, AttachLoadsTheListAndReleaseDropsIt) {
    install(true);
    root.put(tavo_test::build_rules({{"rules.yaml", read_file(std::string(FIXTURES_DIR) + "/tool-minimal-sources/rules.yaml")}}),
             ".rules");
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_NE(tavo_script_list_state.autorules, nullptr);
    EXPECT_NE(tavo_get_script_rules("/a.php", "p"), nullptr);
    tavo_free_global_copy();
    EXPECT_EQ(tavo_script_list_state.storage, nullptr);
    EXPECT_EQ(uint32_t{tavo_script_rules_state.loaded.base.node_count}, 0u);
    // A failed attach leaves no script list either.
    unlink(root.path(".rules").c_str());
    EXPECT_EQ(tavo_make_global_copy(nullptr), 2);
    EXPECT_EQ(tavo_script_list_state.storage, nullptr);
}

// ---- current script ----

TEST(CurrentScript, CleaningEvaluatedCodeNames) {
    struct Case {
        const char* name;
        const char* cleaned;
    };
    const Case cases[] = {
        {"/var/www/a.php(12) : eval()'d code", "/var/www/a.php"},
        {"/var/www/a.php(3) : runtime-created function", "/var/www/a.php"},
        {"/var/www/a.php(5) : assert code", "/var/www/a.php"},
        {"/var/www/a.php(2) : eval()'d code(1) : eval()'d code", "/var/www/a.php"},  // nested
        {"/var/www/a.php", "/var/www/a.php"},                // no colon
        {"/var/www/a.php(12)", "/var/www/a.php(12)"},        // no colon: left alone
        {"phar:///tmp/x.tar/shell.php", "phar:///tmp/x.tar/shell.php"},  // a colon of the name
        {"phar:///tmp/x.tar/a.php(4) : eval()'d code", "phar:///tmp/x.tar/a.php"},
        {"/var/www/a2.php:x", "/var/www/a2.php:x"},          // no line number
        {"/var/www/log12:x", "/var/www/log12:x"},
        {"/var/www/a(7):x", "/var/www/a(7):x"},              // not the engine's " : "
        {"/var/www/a() : x", "/var/www/a() : x"},            // no digits
        {"(12) : eval()'d code", "(12) : eval()'d code"},    // no file before the suffix
        {":x", ":x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string buf = c.name;
        tavo_extract_correct_php_script_name(buf.data());
        EXPECT_STREQ(buf.c_str(), c.cleaned);
    }
}

// Evaluated code keeps the name of the file that evaluated it and is known as
// evaluated until a name without the suffix comes, even the same file's.
TEST(CurrentScript, EvaluatedCodeIsKnownAsSuch) {
    tavo_reset_cur_php_fname();
    const std::string plain = "/var/www/a.php", evaluated = "/var/www/a.php(3) : eval()'d code";
    tavo_set_cur_php_fname(plain.c_str(), nullptr, 0);
    EXPECT_EQ(tavo_is_cur_php_evaluated(), 0);
    tavo_set_cur_php_fname(evaluated.c_str(), nullptr, 0);
    EXPECT_STREQ(tavo_get_cur_php_fname(), "/var/www/a.php");
    EXPECT_EQ(tavo_is_cur_php_evaluated(), 1);
    tavo_set_cur_php_fname(plain.c_str(), nullptr, 0);
    EXPECT_STREQ(tavo_get_cur_php_fname(), "/var/www/a.php");
    EXPECT_EQ(tavo_is_cur_php_evaluated(), 0);
    tavo_set_cur_php_fname(evaluated.c_str(), nullptr, 0);
    tavo_reset_cur_php_fname();
    EXPECT_EQ(tavo_is_cur_php_evaluated(), 0);
}

struct CurrentScriptWithWhitelist : ::testing::Test {
    InstallRoot root;
    map first = {}, second = {};
    static constexpr unsigned char second_list[5] = {1, 9, 0, 0, 0};  // version 4: one id, 9

    void SetUp() override {
        using whitelist_test::v4_file;
        using whitelist_test::v4_record;
        tavo_read_whitelist_from_file(
            &first, root.put(v4_file({v4_record("/a.php", {5}), v4_record("/b.php", {6})}), "first").c_str());
        // Values of a whitelist map point into the reader's one buffer: the
        // second map is made by hand.
        map_set(&second, "/a.php", static_cast<const unsigned char*>(second_list));
        tavo_reset_cur_php_fname();
        tavo_cur_script.whitelist_entry = nullptr;
    }
    void TearDown() override {
        tavo_free_rules_whitelist(&first);
        map_deinit_(&second.base);
        tavo_reset_cur_php_fname();
    }
    static tavo_map* wl(map& m) { return reinterpret_cast<tavo_map*>(&m); }
    static uint32_t entry_id() {
        const unsigned char* e = tavo_get_cur_php_whitelist();
        return e ? tavo::load<uint32_t>(e + 1) : 0;  // version 4: count byte, then ids
    }
};

TEST_F(CurrentScriptWithWhitelist, SettingAndClearing) {
    const char eval_name[] = "/a.php(4) : eval()'d code";
    tavo_set_cur_php_fname(eval_name, wl(first), 0);
    EXPECT_STREQ(tavo_get_cur_php_fname(), "/a.php");
    EXPECT_EQ(tavo_cur_script.length, 6u);
    EXPECT_EQ(tavo_cur_script.host_name, eval_name);
    EXPECT_EQ(entry_id(), 5u);  // looked up by the cleaned name

    // The same name again keeps the first entry, whatever map comes with it.
    tavo_set_cur_php_fname("/a.php", wl(second), 0);
    EXPECT_EQ(entry_id(), 5u);
    tavo_set_cur_php_fname("/a.php", wl(second), 1);
    EXPECT_EQ(entry_id(), 9u);

    // A placeholder name changes nothing, unless forced: then it clears.
    tavo_set_cur_php_fname("[no active file]", wl(first), 0);
    EXPECT_STREQ(tavo_get_cur_php_fname(), "/a.php");
    tavo_set_cur_php_fname("[no active file]", wl(first), 1);
    EXPECT_EQ(tavo_isset_cur_php_fname(), 0);
    EXPECT_EQ(tavo_get_cur_php_whitelist(), nullptr);

    tavo_set_cur_php_fname("/b.php", wl(first), 0);
    EXPECT_EQ(entry_id(), 6u);
    tavo_set_cur_php_fname(nullptr, wl(first), 0);
    EXPECT_EQ(tavo_isset_cur_php_fname(), 0);
    EXPECT_EQ(tavo_get_cur_php_whitelist(), nullptr);

    // A reset keeps the entry; only a new name replaces it.
    tavo_set_cur_php_fname("/b.php", wl(first), 0);
    EXPECT_EQ(tavo_free_cur_php_fname(), 0);
    EXPECT_EQ(tavo_isset_cur_php_fname(), 0);
    EXPECT_EQ(tavo_cur_script.host_name, nullptr);
    EXPECT_EQ(entry_id(), 6u);
}

TEST_F(CurrentScriptWithWhitelist, NamesThatDoNotFitAreRefused) {
    const std::string longest = "/" + std::string(4094, 'a');  // 4095 bytes
    const std::string too_long = longest + "a";
    tavo_set_cur_php_fname(longest.c_str(), wl(first), 0);
    EXPECT_EQ(tavo_cur_script.length, 4095u);
    tavo_set_cur_php_fname(too_long.c_str(), wl(first), 0);
    EXPECT_EQ(tavo_isset_cur_php_fname(), 0);
    EXPECT_EQ(tavo_cur_script.length, 0u);
}

// ---- exclude pattern, malware directory, test flag ----

// The bytes of a compiled pattern, as a compiler of the exclude file writes it.
std::string compiled_pattern(const char* text) {
    const char* error = nullptr;
    int offset = 0;
    pcre* re = pcre_compile(text, 0, &error, &offset, nullptr);
    EXPECT_NE(re, nullptr) << error;
    std::size_t size = 0;
    pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);
    std::string bytes(reinterpret_cast<const char*>(re), size);
    pcre_free(re);
    return bytes;
}

bool exclude_matches(const std::string& path) {
    if (tavo_exclude_pattern.pattern == nullptr) return false;
    int ovector[30];
    return pcre_exec(reinterpret_cast<const pcre*>(tavo_exclude_pattern.pattern), nullptr, path.data(),
                     static_cast<int>(path.size()), 0, PCRE_NO_START_OPTIMIZE, ovector, 30) >= 0;
}

struct ExcludePattern : ::testing::Test {
    InstallRoot root;
    void SetUp() override {
        tavo_free_exclude_list();
        tavo_exclude_pattern.mtime_sec = tavo_exclude_pattern.mtime_nsec = 0;
    }
    void TearDown() override { tavo_free_exclude_list(); }
    void put(const std::string& bytes, time_t sec, long nsec = 0) {
        set_mtime(root.put(bytes, "pd-combined-compiled"), sec, nsec);
    }
};

TEST_F(ExcludePattern, ReloadedOnlyWhenTheFileGetsNewer) {
    struct Step {
        const char* name;
        const char* pattern;  // written to the file, or null to leave it
        time_t sec;
        long nsec;
        const char* matching;  // a path the loaded pattern matches after the step
    };
    const Step steps[] = {
        {"first load", "^/cache/", 100, 0, "/cache/x.php"},
        {"same time: kept", "^/tmp/", 100, 0, "/cache/x.php"},
        {"a nanosecond later: reloaded", "^/tmp/", 100, 1, "/tmp/x.php"},
        {"older file: kept", "^/old/", 50, 0, "/tmp/x.php"},
        {"touched later, same bytes: reloaded", "^/old/", 200, 0, "/old/x.php"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        put(compiled_pattern(s.pattern), s.sec, s.nsec);
        tavo_load_exclude_list("ignored");
        EXPECT_TRUE(exclude_matches(s.matching));
    }
}

TEST_F(ExcludePattern, FilesThatAreNoCompiledPatternLeaveNone) {
    const std::string good = compiled_pattern("^/cache/");
    std::string reversed = good;
    std::reverse(reversed.begin(), reversed.begin() + 4);  // magic in the other byte order only
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"text", "not a compiled pattern at all, but long enough to hold a header of one......"},
        {"truncated", good.substr(0, good.size() - 1)},
        {"header only", good.substr(0, 8)},
        {"foreign magic", reversed},
    };
    time_t t = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put(good, ++t);
        tavo_load_exclude_list(nullptr);
        ASSERT_NE(tavo_exclude_pattern.pattern, nullptr);
        put(c.bytes, ++t);
        tavo_load_exclude_list(nullptr);
        EXPECT_EQ(tavo_exclude_pattern.pattern, nullptr);
    }
    // An empty file keeps what was loaded; so does one anyone can write.
    put(good, ++t);
    tavo_load_exclude_list(nullptr);
    put("", ++t);
    tavo_load_exclude_list(nullptr);
    EXPECT_TRUE(exclude_matches("/cache/a"));
    put(compiled_pattern("^/tmp/"), ++t);
    chmod(root.path("pd-combined-compiled").c_str(), 0666);
    tavo_load_exclude_list(nullptr);
    EXPECT_TRUE(exclude_matches("/cache/a"));
}

TEST_F(ExcludePattern, TablesAddressOfTheWritingProcessIsDropped) {
    // A compiler that used its own character tables leaves their address in
    // the block; in this process it points nowhere.
    const char* error = nullptr;
    int offset = 0;
    pcre* re = pcre_compile("^/cache/", 0, &error, &offset, nullptr);
    ASSERT_NE(re, nullptr);
    ASSERT_EQ(pcre_pattern_to_host_byte_order(re, nullptr, reinterpret_cast<const unsigned char*>(0x10)), 0);
    std::size_t size = 0;
    pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);
    put(std::string(reinterpret_cast<const char*>(re), size), 10);
    pcre_free(re);
    tavo_load_exclude_list(nullptr);
    EXPECT_TRUE(exclude_matches("/cache/a"));
    EXPECT_FALSE(exclude_matches("/other"));
}

TEST(TimespecCompare, Table) {
    struct Case {
        int64_t a_sec, a_nsec, b_sec, b_nsec;
        int result;
    };
    const Case cases[] = {
        {5, 0, 5, 0, 0}, {5, 1, 5, 0, 1}, {5, 0, 5, 1, -1}, {6, 0, 5, 999999999, 1}, {0, 0, 1, 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tavo_compare_timespec_queue(c.a_sec, c.a_nsec, c.b_sec, c.b_nsec), c.result)
            << c.a_sec << "." << c.a_nsec << " vs " << c.b_sec << "." << c.b_nsec;
}

TEST(MalwareDirectory, OpenAndClose) {
    tavo_test::TempDir dir;
    tavo_test::write_file(dir.file("file"), "x");
    const std::string missing = dir.file("missing"), file = dir.file("file");
    const int fd = tavo_set_malware_directory_config(dir.path().c_str());
    ASSERT_GE(fd, 0);
    EXPECT_EQ(tavo_malware_dir.path, dir.path().c_str());
    // An empty path closes the directory and opens none.
    EXPECT_EQ(tavo_set_malware_directory_config(""), 0);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1);
    EXPECT_EQ(tavo_malware_dir.fd, -1);
    EXPECT_EQ(tavo_set_malware_directory_config(missing.c_str()), -1);
    EXPECT_EQ(tavo_set_malware_directory_config(file.c_str()), -1);  // not a directory
    EXPECT_EQ(tavo_set_malware_directory_config(nullptr), -1);
    EXPECT_EQ(tavo_malware_dir.path, nullptr);
}

TEST(TestFlag, OnlyEverCleared) {
    tavo_check_test_enabled();
    EXPECT_EQ(tavo_is_test_env_enabled(), 0);
}

}  // namespace
