// The call parameters: the registry's slot and length rules, the older
// parameter list, the domain extraction, and the function questions and fast
// list checks against a storage that the real tool built from a small
// fixture and the attach loaded.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "call_params.h"
#include "global_copy.h"
#include "install_root.h"
#include "rce_logger_flag.h"
#include "tavo_storage.h"

namespace {

// Empties the registry and adds values, each with its string length.
void set_params(const std::vector<std::string>& values) {
    // Old values go first, so the given ones start at slot 0. A failed ASSERT leaves only this
    // helper, and the calling test carries on.
    tavo_free_func_params_new();
    for (const std::string& v : values) ASSERT_EQ(tavo_add_func_param_value_add_new(v.c_str(), v.size()), 0);
}

// Every (value, recorded length) the iterator yields, until index -1.
std::vector<std::pair<std::string, int>> walk_params() {
    // The iterator moves index on by itself. The odd start value of length makes it visible
    // whether the final call writes the 0 expected below.
    std::vector<std::pair<std::string, int>> out;
    int index = 0;
    int length = -7;
    while (const char* value = tavo_get_params_new(&index, &length)) {
        out.emplace_back(std::string(value, static_cast<std::size_t>(length)), length);
        // The registry holds ten values, so more than twenty means the iterator doesn't end; the
        // break keeps the test from hanging.
        if (out.size() > 20) break;
    }
    EXPECT_EQ(index, -1);
    EXPECT_EQ(length, 0);
    return out;
}

// The registry belongs to the process, so it is emptied after each test to keep values from
// reaching the next one.
class Registry : public ::testing::Test {
protected:
    void TearDown() override { tavo_free_func_params_new(); }
};

TEST_F(Registry, LengthRules) {
    // given is what the host claims and recorded is what the registry keeps. Up to 1024 they
    // agree; above that the record drops to 1023, so 1025 bytes come out shorter than 1024 do.
    struct length_case {
        const char* name;
        std::string value;       // the bytes the host hands over
        bool null_value;
        uint64_t given;          // the length it claims
        int recorded;
        std::string seen;        // the slot's value up to its recorded length
    };
    const std::string k2000(2000, 'v');
    const std::string k1024(1024, 'w');
    const std::string k1025(1025, 'u');
    const std::vector<length_case> cases = {
        {"plain", "abc", false, 3, 3, "abc"},
        {"empty", "", false, 0, 0, ""},
        {"1024 bytes keep their length", k1024, false, 1024, 1024, k1024},
        {"1025 bytes are cut to 1023", k1025, false, 1025, 1023, k1025.substr(0, 1023)},
        {"2000 bytes are cut to 1023", k2000, false, 2000, 1023, k2000.substr(0, 1023)},
        {"a huge length is cut to 1023", "abc", false, UINT64_MAX, 1023, std::string("abc") + std::string(1020, '\0')},
        {"a shorter length cuts the text", "abcdef", false, 3, 3, "abc"},
        {"a longer length reads zeros past the text", "ab", false, 6, 6, std::string("ab\0\0\0\0", 6)},
        {"null reads as empty", "", true, 4, 4, std::string(4, '\0')},
    };
    for (const length_case& c : cases) {
        SCOPED_TRACE(c.name);
        // A long earlier value in the slot: nothing of it may show through.
        const std::string stale(1100, 'S');
        tavo_free_func_params_new();
        // 1100 bytes are more than a slot takes, so the slot is filled with S up to its limit.
        // After the release the next value lands in the same slot 0, where leftovers would show up
        // behind a short text such as "ab" with length 6.
        ASSERT_EQ(tavo_add_func_param_value_add_new(stale.c_str(), stale.size()), 0);
        tavo_free_func_params_new();

        // A null pointer keeps the claimed length: 4 is recorded and four zero bytes are read.
        ASSERT_EQ(tavo_add_func_param_value_add_new(c.null_value ? nullptr : c.value.c_str(), c.given), 0);
        int index = 0;
        int length = -1;
        const char* value = tavo_get_params_index_new(&index, &length);
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(index, 0);
        EXPECT_EQ(length, c.recorded);
        EXPECT_EQ(std::string(value, static_cast<std::size_t>(length)), c.seen);
        // The byte behind the recorded length is zero too, so a reader that goes by the terminator
        // stops in time.
        EXPECT_EQ(value[length], '\0');
        // The raw slot is read as a C string, so the expected text is cut at its first NUL as
        // well. For the null value only "PHPFP_A=" is left.
        EXPECT_EQ(std::string(tavo_get_params_new_raw(0)), "PHPFP_A=" + std::string(c.seen.c_str()));
    }
}

// A whole value keeps its NULs and its length: the checks see what PHP uses.
TEST_F(Registry, WholeValues) {
    // Unlike the length cases above, a whole value is neither cut nor padded. Up to 1024 bytes it
    // is copied into the slot; the longer cases are read from the host's own memory.
    struct whole_case {
        const char* name;
        std::string value;
        bool referenced;  // read in place, not copied
    };
    const std::vector<whole_case> cases = {
        {"plain", "abc", false},
        {"empty", "", false},
        {"a NUL inside", std::string("GIF89a\0<?php system('id');", 27), false},
        {"1024 bytes are copied", std::string(1024, 'w'), false},
        {"1100 bytes are read in place", std::string(1100, 'p') + "<?php", true},
        {"a long value with NULs", std::string(3000, '\0') + "payload", true},
    };
    for (const whole_case& c : cases) {
        SCOPED_TRACE(c.name);
        tavo_free_func_params_new();
        const std::string stale(1100, 'S');
        ASSERT_EQ(tavo_add_func_param_value_add_new(stale.c_str(), stale.size()), 0);
        tavo_free_func_params_new();
        ASSERT_EQ(tavo_add_func_param_whole(c.value.c_str(), c.value.size()), 0);
        int index = 0, length = -1;
        const char* value = tavo_get_params_index_new(&index, &length);
        ASSERT_NE(value, nullptr);
        // The full size is recorded even beyond a slot: 3000 NULs and "payload" give 3007.
        EXPECT_EQ(length, static_cast<int>(c.value.size()));
        EXPECT_EQ(std::string(value, c.value.size()), c.value);
        EXPECT_EQ(value[length], '\0');
        // The same address means that the registry points into the host's string. Such a value
        // must stay alive and unchanged until the registry is emptied; here the table of cases
        // outlives the loop.
        EXPECT_EQ(value == c.value.c_str(), c.referenced);
        // The raw slot holds the head of the value.
        const std::string head = c.value.substr(0, 1024);
        EXPECT_EQ(std::string(tavo_get_params_new_raw(0)), "PHPFP_A=" + std::string(head.c_str()));
    }
    tavo_free_func_params_new();
    // Here null is recorded with length 0 whatever length came with it, whereas
    // tavo_add_func_param_value_add_new keeps the claimed one.
    ASSERT_EQ(tavo_add_func_param_whole(nullptr, 9), 0);
    int index = 0, length = -1;
    EXPECT_STREQ(tavo_get_params_index_new(&index, &length), "");
    EXPECT_EQ(length, 0);
    // Nine more fill slots 1 to 9, so the call after the loop is the eleventh and is refused.
    for (int i = 1; i < 10; ++i) ASSERT_EQ(tavo_add_func_param_whole("x", 1), 0);
    EXPECT_EQ(tavo_add_func_param_whole("x", 1), -1);
}

// Goes through three of the adding functions, which share one registry: what one has filled counts
// against the next.
TEST_F(Registry, TenSlotsThenRefused) {
    std::vector<std::pair<std::string, int>> want;
    for (int i = 0; i < 10; ++i) {
        const std::string v = "value" + std::to_string(i);
        ASSERT_EQ(tavo_add_func_param_new(v.c_str(), v.size()), 0);
        want.emplace_back(v, static_cast<int>(v.size()));
    }
    EXPECT_EQ(tavo_add_func_param_value_new("eleventh", 8), -1);
    // The refused value changes neither the count nor the stored values.
    EXPECT_EQ(tavo_get_params_new_numb(), 10);
    EXPECT_EQ(walk_params(), want);
    // Each slot reads as an environment assignment, A to J.
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::string(tavo_get_params_new_raw(i)),
                  std::string("PHPFP_") + static_cast<char>('A' + i) + "=" + want[static_cast<std::size_t>(i)].first);
    }
    tavo_free_func_params_new();
    EXPECT_EQ(tavo_get_params_new_numb(), 0);
    EXPECT_TRUE(walk_params().empty());
    EXPECT_EQ(tavo_add_func_param_value_add_new("again", 5), 0);
}

TEST_F(Registry, IndexAndRawSlotBounds) {
    set_params({"one", "two", "three"});
    EXPECT_STREQ(tavo_get_params_new_raw(2), "PHPFP_C=three");
    struct index_case {
        int index;
        const char* value;  // null: refused, index -1, length 0
    };
    // Indexes 3 and 9 lie within the ten slots but past the three in use, so the limit is the
    // current count and not the capacity. The remaining refused ones lie outside the slots
    // altogether.
    for (const index_case& c : std::vector<index_case>{
             {0, "one"}, {2, "three"}, {3, nullptr}, {9, nullptr}, {10, nullptr}, {-1, nullptr}, {-5, nullptr},
             {INT_MIN, nullptr}, {INT_MAX, nullptr}}) {
        SCOPED_TRACE(c.index);
        int index = c.index;
        int length = 99;
        const char* value = tavo_get_params_index_new(&index, &length);
        if (c.value == nullptr) {
            EXPECT_EQ(value, nullptr);
            // A refusal overwrites both outputs, so a caller can't go on with the old index or
            // with the 99 left in length.
            EXPECT_EQ(index, -1);
            EXPECT_EQ(length, 0);
            EXPECT_EQ(tavo_get_params_new_raw(c.index), nullptr);
        } else {
            EXPECT_STREQ(value, c.value);
            EXPECT_EQ(index, c.index);
            EXPECT_EQ(length, static_cast<int>(std::strlen(c.value)));
        }
    }
    // Index 10 is refused even when all ten slots are in use.
    set_params({"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"});
    int index = 10;
    int length = 5;
    EXPECT_EQ(tavo_get_params_new(&index, &length), nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(length, 0);
    // Null pointers from the host are refused, not followed.
    EXPECT_EQ(tavo_get_params_new(nullptr, &length), nullptr);
    // The iterator returns the slot it was given and leaves the index on the next one. A null
    // length pointer only means that the length isn't reported.
    index = 1;
    EXPECT_STREQ(tavo_get_params_new(&index, nullptr), "1");
    EXPECT_EQ(index, 2);
}

// ---- parameter list -------------------------------------------------------

struct list_node_view {
    // A copy made up to the first NUL, so it can be shorter than the recorded length.
    std::string value;
    const char* name;  // null when the node has none
    int index;
    int length;
};

// Follows next from the head and checks that the last node is the one tail points to. The name
// pointers still belong to the nodes, so they must be used before the list is released.
std::vector<list_node_view> list_nodes(const tavo_param_list& list) {
    std::vector<list_node_view> out;
    for (const tavo_param_node* n = list.head; n != nullptr; n = n->next) {
        out.push_back({n->value, n->name, n->index, n->length});
        if (n->next == nullptr) {
            EXPECT_EQ(n, list.tail);
        }
    }
    return out;
}

TEST(ParamList, AppendsCopiesAndReleases) {
    // Zeroed members make a valid empty list: no nodes, count 0, error flag clear.
    tavo_param_list list{};
    const std::string long_value(1500, 'L');
    char name[] = "arg";
    // The last argument, 77, doesn't become the node's index. Nodes are numbered by their place in
    // the list, so this one gets 1.
    ASSERT_EQ(tavo_add_func_param_value_add(&list, "first", name, 5, 77), 0);
    name[0] = 'X';  // the node keeps its own copy
    // The name given to this function is not kept; the node's name stays null.
    ASSERT_EQ(tavo_add_func_param_value(&list, "abcdef", "ignored", 3), 0);
    // 1500 bytes exceed the limit, so both the text and the recorded length come down to 1024.
    ASSERT_EQ(tavo_add_func_param(&list, long_value.c_str(), static_cast<int>(long_value.size())), 0);
    ASSERT_EQ(tavo_add_func_param(&list, nullptr, 0), 0);
    // The copy ends with the text after two bytes, while the claimed 10 is what gets recorded.
    // Code that reads such a node must not take its length as the size of the text.
    ASSERT_EQ(tavo_add_func_param(&list, "ab", 10), 0);

    EXPECT_EQ(list.count, 5);
    EXPECT_EQ(list.error, 0);
    const std::vector<list_node_view> nodes = list_nodes(list);
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].value, "first");
    EXPECT_STREQ(nodes[0].name, "arg");
    EXPECT_EQ(nodes[1].value, "abc");
    EXPECT_EQ(nodes[1].name, nullptr);
    EXPECT_EQ(nodes[2].value, long_value.substr(0, 1024));
    EXPECT_EQ(nodes[2].length, 1024);
    EXPECT_EQ(nodes[3].value, "");
    // The recorded length is the given one, not the copied one.
    EXPECT_EQ(nodes[4].value, "ab");
    EXPECT_EQ(nodes[4].length, 10);
    for (std::size_t i = 0; i < nodes.size(); ++i) EXPECT_EQ(nodes[i].index, static_cast<int>(i) + 1);

    // Returns the list when there was something to release and null when it was already empty, as
    // the second call shows.
    EXPECT_EQ(tavo_free_func_params(&list), &list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(list.tail, nullptr);
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(tavo_free_func_params(&list), nullptr);

    // Numbering starts again at 1 on an emptied list.
    ASSERT_EQ(tavo_add_func_param(&list, "again", 5), 0);
    EXPECT_EQ(list.head->index, 1);
    tavo_free_func_params(&list);
}

TEST(ParamList, RefusalsSetTheErrorFlag) {
    tavo_param_list list{};
    ASSERT_EQ(tavo_add_func_param(&list, "kept", 4), 0);
    // A negative length is refused before anything is linked in: count stays 1, and head and tail
    // still name the same node. The error flag remembers the refusal.
    EXPECT_EQ(tavo_add_func_param(&list, "negative", -1), -1);
    EXPECT_EQ(tavo_add_func_param_value_add(&list, "min", nullptr, INT_MIN, 0), -1);
    EXPECT_EQ(list.error, 1);
    EXPECT_EQ(list.count, 1);
    EXPECT_EQ(list.head, list.tail);
    EXPECT_EQ(tavo_free_func_params(&list), &list);
    EXPECT_EQ(list.error, 1);  // a release keeps the flag

    // Without a list there is nowhere to keep a flag, so only the return value tells.
    EXPECT_EQ(tavo_add_func_param(nullptr, "x", 1), -1);
    EXPECT_EQ(tavo_free_func_params(nullptr), nullptr);
}

// ---- domain extraction ----------------------------------------------------

TEST(ExtractDomainName, Cases) {
    // size counts the terminator: with 5, "example.com" becomes "exam" and a zero byte. A null
    // domain stands for the long host, whose expected text is worked out in the loop.
    struct domain_case {
        const char* url;
        int size;
        const char* domain;
    };
    const std::string long_host(300, 'h');
    const std::string long_url = "https://" + long_host + "/x";
    const std::vector<domain_case> cases = {
        {"http://www.example.com:8080/path", 256, "example.com"},
        {"https://example.com/a/b", 256, "example.com"},
        {"example.com/path", 256, "example.com"},
        {"www.example.com", 256, "example.com"},
        {"WWW.example.com", 256, "WWW.example.com"},
        {"ftp://host:21", 256, "host"},
        {"a://b://c.d/e", 256, "b"},
        {"http://abc", 256, "abc"},   // three bytes after the scheme stay as they are
        {"http://a/b", 256, "a/b"},
        {"http://", 256, ""},
        {"http://www.", 256, ""},
        {"abc", 256, "abc"},
        {"a:/", 256, "a:/"},
        {"", 256, ""},
        {nullptr, 256, ""},
        {"/path/only", 256, ""},
        {":8080", 256, ""},
        // Cut to the usable size, always terminated.
        {"http://example.com", 5, "exam"},
        {"abc", 2, "a"},
        {"http://example.com", 1, ""},
        {long_url.c_str(), 256, nullptr},  // 255 bytes of the host
    };
    for (const domain_case& c : cases) {
        SCOPED_TRACE(std::string(c.url != nullptr ? c.url : "(null)") + " / " + std::to_string(c.size));
        // Larger than any size in the table and filled with a marker, so that a write past the
        // given size can be seen.
        char out[400];
        std::memset(out, '#', sizeof out);
        tavo_extract_domain_name(c.url, out, c.size);
        const std::string want = c.domain != nullptr ? c.domain : long_host.substr(0, 255);
        EXPECT_EQ(std::string(out), want);
        // Nothing is written past the given size.
        for (std::size_t i = static_cast<std::size_t>(c.size); i < sizeof out; ++i) ASSERT_EQ(out[i], '#') << i;
    }
    // A null output or a size below 1 is left alone.
    tavo_extract_domain_name("example.com", nullptr, 10);
    char untouched[4] = {'#', '#', '#', '#'};
    tavo_extract_domain_name("example.com", untouched, 0);
    tavo_extract_domain_name("example.com", untouched, -3);
    EXPECT_EQ(std::string(untouched, 4), "####");
}

// ---- function questions and fast checks on a built storage ---------------

// The files of a fixture folder, name -> contents.
std::map<std::string, std::string> fixture_sources(const std::string& fixture) {
    // Takes the entries directly inside the folder, without going into subfolders, and stores them
    // under their bare file names.
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(FIXTURES_DIR) + "/" + fixture))
        files[entry.path().filename().string()] = tavo_test::read_file(entry.path().string());
    return files;
}

// The rules file the tool builds from a fixture, built once per fixture.
const std::string& fixture_rules(const std::string& fixture) {
    // Running the tool is needed once per fixture, so results are kept for the whole test program.
    // A std::map doesn't move its elements, so returned references stay good when further fixtures
    // are added.
    static std::map<std::string, std::string> built;
    auto it = built.find(fixture);
    return it != built.end() ? it->second : built[fixture] = tavo_test::build_rules(fixture_sources(fixture));
}

// Each test attaches the fixture's rules through a temporary install root.
class FastChecks : public ::testing::Test {
protected:
    // An ASSERT inside attach() returns only from attach(). The wrapper turns such a failure into
    // one that ends SetUp too, so the test body doesn't run without a storage.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(attach("fast-checks-sources")); }
    void TearDown() override {
        tavo_free_func_params_new();
        tavo_rce_logger_flag = 0;
        root_.reset();  // releases the attached storage, restores the install root
    }

    void attach(const std::string& fixture) {
        // The old root has to be gone before the new one is made. A plain assignment would destroy
        // it afterwards, and its release and restore would then follow the new root's set-up.
        root_.reset();
        root_ = std::make_unique<tavo_test::InstallRoot>();
        // The rules file must be in place before tavo_make_global_copy, which loads it.
        root_->put(fixture_rules(fixture), ".rules");
        ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
        ASSERT_NE(tavo_global_copy, nullptr);
        tavo_rce_logger_flag = 0;
    }

    // These three read through tavo_global_copy, so they may be called only while a storage is
    // attached. After tavo_free_global_copy a list fetched earlier must not be used either.
    static const void* rce_list() { return tavo_global_copy->rce_patterns; }
    static const tavo_map* black_urls() { return reinterpret_cast<const tavo_map*>(tavo_global_copy->black_urls); }
    static const void* exclude_set() { return tavo_global_copy->exclude_files; }

    std::unique_ptr<tavo_test::InstallRoot> root_;
};

// Names must match exactly: "eval" is found and "EVAL" is not. The third byte of the info is the
// mask as a digit, so "Gs6" gives 6, which is 4 and 2 together.
TEST_F(FastChecks, FunctionQuestions) {
    struct hooked_case {
        const char* name;
        const char* info;  // null: not hooked
        unsigned mask;
    };
    for (const hooked_case& c : std::vector<hooked_case>{
             {"eval", "Es0", 0},
             {"system", "Sd4", 4},
             {"curl_exec", "Cs2", 2},
             {"file_get_contents", "Gs6", 6},
             {"fopen", "Fs1", 1},
             {"exec", nullptr, 0},
             {"EVAL", nullptr, 0},
             {"", nullptr, 0},
         }) {
        SCOPED_TRACE(c.name);
        // The marker in the fourth byte shows whether more than three are written. The result has
        // no terminator, so callers must take exactly three bytes.
        char out[4] = {'#', '#', '#', '#'};
        const char* info = tavo_is_function_hooked(c.name, out);
        if (c.info == nullptr) {
            EXPECT_EQ(info, nullptr);
            continue;
        }
        ASSERT_EQ(info, out);
        EXPECT_EQ(std::string(out, 3), c.info);
        EXPECT_EQ(out[3], '#');  // exactly three bytes
        EXPECT_EQ(tavo_get_params_flags(info), c.mask);
    }
    char out[3];
    EXPECT_EQ(tavo_is_function_hooked(nullptr, out), nullptr);
    EXPECT_EQ(tavo_is_function_hooked("eval", nullptr), nullptr);
    EXPECT_EQ(tavo_get_params_flags(nullptr), 0u);

    EXPECT_EQ(tavo_is_eval_in_func_list(), 1);
    tavo_free_global_copy();
    // The two questions differ when nothing is attached: a lookup by name finds nothing, while the
    // question about eval answers 1.
    EXPECT_EQ(tavo_is_function_hooked("eval", out), nullptr);
    EXPECT_EQ(tavo_is_eval_in_func_list(), 1);  // nothing attached: eval counts as hooked

    // This fixture doesn't hook eval, which gives the answer 0. The lookup of system shows that
    // the 0 comes from an attached storage and not from a missing one.
    ASSERT_NO_FATAL_FAILURE(attach("tool-minimal-sources"));
    EXPECT_EQ(tavo_is_eval_in_func_list(), 0);
    EXPECT_NE(tavo_is_function_hooked("system", out), nullptr);
}

TEST_F(FastChecks, RcePatterns) {
    struct rce_case {
        std::vector<std::string> params;
        int hit;
        int logger;
    };
    // A pattern starts matching at the first byte of a parameter, so text ahead of the command
    // prevents a hit. One hit among the parameters is enough, and a pattern that failed to compile
    // is passed over without ending the search.
    for (const rce_case& c : std::vector<rce_case>{
             {{"base64_decode($x)"}, 1, 1},           // a pattern marked for logging
             {{"wget http://x"}, 1, 0},
             {{"hello", "wget -q"}, 1, 0},            // any parameter
             {{"echo base64_decode("}, 0, 0},         // anchored at the parameter's start
             {{"zz"}, 1, 0},
             {{"z"}, 0, 0},                           // one byte is never tested
             {{"(", "()"}, 0, 0},                     // the pattern that did not compile is skipped
             {{}, 0, 0},
         }) {
        // back() on an empty vector is undefined, hence the separate label for the case without
        // parameters.
        SCOPED_TRACE(c.params.empty() ? "(none)" : c.params.back());
        set_params(c.params);
        // Cleared for each case, so that a flag raised by one hit isn't counted for the next.
        tavo_rce_logger_flag = 0;
        EXPECT_EQ(tavo_fast_bad_syscall_detection_files("unused", rce_list()), c.hit);
        EXPECT_EQ(tavo_rce_logger_flag, c.logger);
    }
    // A whole value is matched past its NULs and past the length of a slot.
    tavo_free_func_params_new();
    const std::string after_nul = std::string("GIF89a\0\0", 8), hidden = "wget x";
    ASSERT_EQ(tavo_add_func_param_whole(after_nul.c_str(), after_nul.size()), 0);
    // 5 + 2000 = 2005 bytes, too long to be copied into a slot. The registry reads the string in
    // place, so it has to live until the check is done.
    const std::string long_value = "wget " + std::string(2000, 'x');
    ASSERT_EQ(tavo_add_func_param_whole(long_value.c_str(), long_value.size()), 0);
    EXPECT_EQ(tavo_fast_bad_syscall_detection_files(nullptr, rce_list()), 1);
    // The recorded length bounds the match: "wget " given as 4 bytes.
    tavo_free_func_params_new();
    ASSERT_EQ(tavo_add_func_param_new("wget x", 4), 0);
    EXPECT_EQ(tavo_fast_bad_syscall_detection_files(nullptr, rce_list()), 0);
    set_params({"wget x"});
    // Without a list the answer is 0, whatever the parameters hold.
    EXPECT_EQ(tavo_fast_bad_syscall_detection_files(nullptr, nullptr), 0);
}

TEST_F(FastChecks, BlackListedDomains) {
    struct domain_hit_case {
        std::string param;
        int hit;
    };
    // The length test looks at the whole parameter and not at the domain found in it. "ab.c" has 4
    // bytes and is skipped, while "ab.c/" has 5, passes, and is then reduced to the listed ab.c. A
    // domain must match in full: a subdomain of a listed one is no hit.
    for (const domain_hit_case& c : std::vector<domain_hit_case>{
             {"http://www.evil.example.com:8080/x", 1},
             {"evil.example.com/path", 1},
             {"https://evil.example.com", 1},
             {"http://good.example.com", 0},
             {"http://sub.evil.example.com", 0},
             {"ab.c", 0},    // 4 bytes: never tested
             {"ab.c/", 1},
             {"ab.c:1", 1},
         }) {
        SCOPED_TRACE(c.param);
        // The value under test sits in the second slot, so a hit also shows that the search goes
        // on after a parameter that isn't listed.
        set_params({"first", c.param});
        EXPECT_EQ(tavo_fast_bad_syscall_detection_by_map_domain(nullptr, black_urls()), c.hit);
    }
    // The registry still holds "ab.c:1" from the last case, which is a hit with the list, so the 0
    // here is due to the null map alone.
    EXPECT_EQ(tavo_fast_bad_syscall_detection_by_map_domain(nullptr, nullptr), 0);
    set_params({});
    EXPECT_EQ(tavo_fast_bad_syscall_detection_by_map_domain(nullptr, black_urls()), 0);
}

TEST_F(FastChecks, SuspiciousFileNames) {
    struct file_case {
        std::string param;
        int hit;
    };
    // A listed name has to end the parameter: a directory in front is fine, one more character
    // behind it, as in upload.php5, is not. The 4-byte limit applies to the whole parameter, so
    // "/x.ph" is tested and "x.ph" is not.
    for (const file_case& c : std::vector<file_case>{
             {"/var/www/upload.php", 1},
             {"upload.php", 1},
             {"/var/www/upload.php5", 0},
             {"/var/www/download.php", 0},
             {"x.ph", 0},  // 4 bytes: never tested
             {"/x.ph", 1},
         }) {
        SCOPED_TRACE(c.param);
        set_params({c.param});
        EXPECT_EQ(tavo_fast_bad_syscall_detection_by_map_reverse(exclude_set()), c.hit);
    }
    // "/x.ph" from the last case is still registered and would hit with the real set.
    EXPECT_EQ(tavo_fast_bad_syscall_detection_by_map_reverse(nullptr), 0);
    set_params({});
    EXPECT_EQ(tavo_fast_bad_syscall_detection_by_map_reverse(exclude_set()), 0);
}

TEST_F(FastChecks, ParamCheckMarksTheLetter) {
    // The mask selects the lists to consult: 4 for the rce patterns, 2 for the domains, 6 for
    // both. The mask 9 is 8 + 1, contains neither bit, and so leaves the letter alone. A hit turns
    // the first letter into upper case; an upper-case letter or another character stays as it is.
    struct mark_case {
        const char* name;
        int mask;
        std::vector<std::string> params;
        char letter;
        char marked;
    };
    const std::string rce_and_domain = "wget http://evil.example.com/";
    for (const mark_case& c : std::vector<mark_case>{
             {"rce hit", 4, {"wget -q"}, 's', 'S'},
             {"domain hit", 2, {"http://evil.example.com"}, 'c', 'C'},
             {"both lists, both hit", 6, {rce_and_domain}, 'g', 'G'},
             {"both lists, domain hits", 6, {"http://evil.example.com"}, 'g', 'G'},
             {"rce list only, domain would hit", 4, {"http://evil.example.com"}, 's', 's'},
             {"domain list only, rce would hit", 2, {"wget -q"}, 'c', 'c'},
             {"suspicious files and log check do not mark", 9, {rce_and_domain}, 'f', 'f'},
             {"no list", 0, {rce_and_domain}, 'e', 'e'},
             {"no parameters", 6, {}, 'g', 'g'},
             {"already upper case", 6, {rce_and_domain}, 'G', 'G'},
             {"not a letter", 6, {rce_and_domain}, '|', '|'},
         }) {
        SCOPED_TRACE(c.name);
        set_params(c.params);
        // A history of one call. Only its first character may change, and the bar behind it must
        // survive.
        char text[] = {c.letter, '|', '\0'};
        tavo_param_check(text, "passed on", c.mask);
        EXPECT_EQ(text[0], c.marked);
        EXPECT_EQ(text[1], '|');
    }
    // Nothing attached: no list, no mark; a null letter is ignored.
    set_params({rce_and_domain});
    tavo_param_check(nullptr, nullptr, 6);
    // With the storage gone there are no lists to consult, so the same parameters and mask that
    // mark the letter above leave it as it was.
    tavo_free_global_copy();
    char text[] = "g|";
    tavo_param_check(text, nullptr, 6);
    EXPECT_STREQ(text, "g|");
}

}  // namespace
