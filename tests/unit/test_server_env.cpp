// The server variables: the environment filter against its 21 names and
// their near misses, the global server list filled from the environment or
// from an environment file, and the whole-file reader under it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"
#include "env_names_expected.h"
#include "server_env.h"
#include "tavo_storage.h"

namespace {

using tavo_test::TempDir;
using tavo_test::write_file;

// Holding the expected names as a set merges duplicates, so the size check in the first test also
// proves that the listed names are distinct.
const std::set<std::string> kNames(tavo_test::kEnvNames.begin(), tavo_test::kEnvNames.end());

TEST(EnvFilter, KnowsEveryNameAndNothingNearIt) {
    ASSERT_EQ(kNames.size(), 21u);
    for (const std::string& name : kNames) {
        SCOPED_TRACE(name);
        const std::string probe = name;  // a copy: the answer is the set's own
        const char* found = tavo_env_filter_check(probe.c_str(), static_cast<unsigned>(probe.size()));
        ASSERT_NE(found, nullptr);
        EXPECT_NE(found, probe.c_str());
        EXPECT_EQ(std::string(found), name);
        // Only the first length bytes count.
        const std::string longer = name + "X=1";
        // Both sides are const char*, so EXPECT_EQ compares addresses: the longer text must lead
        // to the very string found before, not just to equal text.
        EXPECT_EQ(tavo_env_filter_check(longer.c_str(), static_cast<unsigned>(name.size())), found);
        EXPECT_EQ(tavo_env_filter_check(longer.c_str(), static_cast<unsigned>(name.size() + 1)), nullptr);
        // One byte short must miss too. This holds only while no name in the set equals another
        // name without its last letter.
        EXPECT_EQ(tavo_env_filter_check(name.c_str(), static_cast<unsigned>(name.size() - 1)), nullptr);
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(tavo_env_filter_check(lower.c_str(), static_cast<unsigned>(lower.size())), nullptr);
        std::string last_changed = name;
        // The replacement must differ from the letter it replaces, hence the choice: HTTP_HOST
        // becomes HTTP_HOSE, while SCRIPT_NAME, which already ends in E, becomes SCRIPT_NAMF. The
        // length stays the same, so only a comparison that reaches the last byte can tell them
        // apart.
        last_changed.back() = last_changed.back() == 'E' ? 'F' : 'E';
        EXPECT_EQ(tavo_env_filter_check(last_changed.c_str(), static_cast<unsigned>(name.size())), nullptr);
    }
    const std::string long_name = "DEVU_REQUEST_METHODXY";  // 21 bytes
    // Each length is given by hand and need not match the text. The UINT_MAX row pairs a valid
    // name with a length far beyond its literal, so a lookup that trusted the length would read
    // out of bounds.
    for (const auto& [name, length] : std::vector<std::pair<const char*, unsigned>>{
             {"HTTP_HOSTS", 10},
             {"http_host", 9},
             {"TTP_HOST", 8},
             {"DEVU_HTTP_HOST", 14},
             {"HTTP_COOKIE", 11},
             {"PATH", 4},
             {"", 0},
             {long_name.c_str(), 21},
             {"HTTP_HOST", UINT_MAX},
         }) {
        SCOPED_TRACE(name);
        EXPECT_EQ(tavo_env_filter_check(name, length), nullptr);
    }
    EXPECT_EQ(tavo_env_filter_check(nullptr, 9), nullptr);
}

TEST(EnvFilter, EntriesAreJudgedByTheirName) {
    // The length is kept apart from the text so that a row can offer only part of its entry:
    // "HTTP_HOSTX" with 9 is judged as HTTP_HOST and saved, with 10 it is refused, and the host
    // entry with 5 is just "HTTP_".
    struct entry_case {
        std::string entry;
        std::size_t length;
        int saved;
    };
    const std::string host = "HTTP_HOST=example.com";
    for (const entry_case& c : std::vector<entry_case>{
             {host, host.size(), 1},
             {"HTTP_HOST=", 10, 1},
             {"HTTP_HOST", 9, 1},                      // no '=': the whole length is the name
             {"HTTP_HOST=x", 9, 1},                    // the '=' lies outside the length
             {"HTTP_HOSTX", 9, 1},
             {"HTTP_HOSTX", 10, 0},
             {host, 5, 0},
             {"HTTP_HOSTS=example.com", 22, 0},
             {"http_host=example.com", 21, 0},
             {"=HTTP_HOST", 10, 0},
             {"SCRIPT_NAME=/a=b", 16, 1},              // cut at the first '='
             {"DEVU_REQUEST_METHODX=GET", 24, 0},      // 20-byte name, not in the set
             {"HTTP_HOST_HTTP_HOST_X=1", 23, 0},       // 21-byte name
             {std::string(5000, 'A'), 5000, 0},
             {"", 0, 0},
         }) {
        // One entry is 5000 bytes long, so the trace shows at most 40 bytes of it, followed by the
        // length that was passed.
        SCOPED_TRACE(c.entry.substr(0, 40) + " / " + std::to_string(c.length));
        EXPECT_EQ(tavo_need_save_env_variable(c.entry.c_str(), c.length), c.saved);
    }
    EXPECT_EQ(tavo_need_save_env_variable(nullptr, 9), 0);
}

// ---- global server list ---------------------------------------------------

std::vector<std::string> list_values(const tavo_param_list* list) {
    // Checks the list while copying it out: entries carry no separate name, each length equals the
    // text up to its NUL, and the count matches the nodes reached from the head. These are EXPECT
    // checks because gtest's ASSERT macros cannot be used in a function that returns a value.
    std::vector<std::string> out;
    for (const tavo_param_node* n = list->head; n != nullptr; n = n->next) {
        EXPECT_EQ(n->name, nullptr);
        EXPECT_EQ(n->length, static_cast<int>(std::strlen(n->value)));
        out.emplace_back(n->value);
    }
    EXPECT_EQ(list->count, static_cast<int>(out.size()));
    return out;
}

// The entries of a NUL-separated environment whose name is one of kNames.
std::vector<std::string> expected_entries(const std::vector<std::string>& environment) {
    // Models the fill independently of the code under test. With no '=' in an entry, find gives
    // npos and the whole entry is its name. Order and duplicates are kept, since the tests compare
    // complete vectors, and entries are cut to 1024 bytes like the stored ones.
    std::vector<std::string> out;
    for (const std::string& e : environment)
        if (kNames.count(e.substr(0, e.find('=')))) out.push_back(e.substr(0, 1024));
    return out;
}

// Copies the strings, so the result outlives later setenv calls. It reads through environ at once
// and must not be called while environ is null.
std::vector<std::string> process_environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
    return out;
}

// The server list and the environment are both state of the whole process, so each test has to
// leave them as it found them for the tests that follow.
class GlobalServer : public ::testing::Test {
protected:
    // Only variables that are set are saved, as getenv returns null for the rest. The values are
    // copied because a later setenv may invalidate the pointer getenv gave.
    void SetUp() override {
        for (const char* n : {"HTTP_HOST", "SCRIPT_NAME", "QUERY_STRING", "http_host", "HTTP_HOSTS"})
            if (const char* v = std::getenv(n)) saved_.push_back({n, v});
    }
    void TearDown() override {
        tavo_clean_global_server();
        // All five are removed first and the saved ones put back afterwards, so a variable that
        // was not set before the test ends up unset again.
        for (const char* n : {"HTTP_HOST", "SCRIPT_NAME", "QUERY_STRING", "http_host", "HTTP_HOSTS"}) unsetenv(n);
        for (const auto& [n, v] : saved_) setenv(n.c_str(), v.c_str(), 1);
    }
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(GlobalServer, FilledFromTheEnvironment) {
    setenv("HTTP_HOST", "example.com", 1);
    setenv("http_host", "lower.example.com", 1);
    setenv("HTTP_HOSTS", "more.example.com", 1);
    setenv("SCRIPT_NAME", "/index.php", 1);
    setenv("QUERY_STRING", std::string(2000, 'q').c_str(), 1);

    // Taken after the setenv calls, so it includes them along with any matching variable that was
    // inherited, in the order of environ.
    const std::vector<std::string> want = expected_entries(process_environment());
    EXPECT_GE(want.size(), 3u);  // the three set above, and any the test run inherited
    tavo_init_global_server();
    const std::vector<std::string> got = list_values(tavo_get_global_server());
    EXPECT_EQ(got, want);
    // The comparison above only shows agreement with this file's own model of the filter. The
    // literal entries below pin the result itself.
    const std::set<std::string> got_set(got.begin(), got.end());
    EXPECT_TRUE(got_set.count("HTTP_HOST=example.com"));
    EXPECT_TRUE(got_set.count("SCRIPT_NAME=/index.php"));
    // "QUERY_STRING=" takes 13 bytes of the 1024, which leaves 1011 of the 2000 letters: the cap
    // covers name and value together.
    EXPECT_TRUE(got_set.count("QUERY_STRING=" + std::string(1024 - 13, 'q')));  // capped at 1024 bytes

    // A second fill replaces the first.
    tavo_init_global_server();
    EXPECT_EQ(list_values(tavo_get_global_server()), want);

    // The variables are still set here, so an empty list shows both that this variant ignores them
    // and that it drops what the earlier fill left.
    tavo_init_global_server_no_env();
    EXPECT_TRUE(list_values(tavo_get_global_server()).empty());
}

TEST_F(GlobalServer, FilledFromTheEnvironFileWithoutEnviron) {
    // Without environ the list comes from the file, which holds the
    // environment the process started with.
    std::vector<std::string> file_entries;
    {
        char* data = nullptr;
        const int64_t n = slurp_file("/proc/self/environ", &data);
        // On failure slurp_file leaves data null, as the SlurpFile test checks, so skipping here
        // leaks nothing.
        if (n < 0) GTEST_SKIP() << "no /proc/self/environ";
        // Each step passes one entry and its NUL. The strlen of a last entry without its own NUL
        // is still bounded, because slurp_file puts a NUL after the data.
        for (const char* p = data; p < data + n; p += std::strlen(p) + 1) file_entries.emplace_back(p);
        std::free(data);
    }
    char** saved = environ;
    environ = nullptr;
    tavo_init_global_server();
    // Put back before anything else runs: TearDown's setenv and unsetenv work on environ, and only
    // the fill is meant to see it null.
    environ = saved;
    EXPECT_EQ(list_values(tavo_get_global_server()), expected_entries(file_entries));
}

TEST_F(GlobalServer, DirectAdditions) {
    const std::string host = "HTTP_HOST=example.com";
    // The callback filters by name, while the add function below stores whatever it is given. PATH
    // and the null entry are therefore dropped, "anything at all" is stored as its first 8 bytes,
    // null with length 0 becomes an empty entry, and a negative length is refused. That leaves
    // four entries, in the order of the calls.
    tavo_init_global_server_cb(host.c_str(), host.size());
    tavo_init_global_server_cb("PATH=/bin", 9);
    tavo_init_global_server_cb(nullptr, 9);
    tavo_init_global_server_cb(host.c_str(), 9);  // the name alone, no '=' within the length
    tavo_add_value_to_global_server("anything at all", 8);
    tavo_add_value_to_global_server(nullptr, 0);
    tavo_add_value_to_global_server("refused", -1);
    EXPECT_EQ(list_values(tavo_get_global_server()),
              (std::vector<std::string>{host, "HTTP_HOST", "anything", ""}));
    tavo_clean_global_server();
    EXPECT_TRUE(list_values(tavo_get_global_server()).empty());
    // Cleaning a list that is already empty must be harmless; TearDown then does it once more.
    tavo_clean_global_server();
}

// ---- files ----------------------------------------------------------------

TEST(SlurpFile, ReadsWholeFilesOfEverySize) {
    TempDir dir;
    // The sizes cover the empty file and both sides of 4096, plus larger multiples and odd
    // remainders, where a reader that works in blocks could lose or repeat bytes.
    for (std::size_t size : {0u, 1u, 4095u, 4096u, 4097u, 8192u, 20000u}) {
        SCOPED_TRACE(size);
        std::string content(size, '\0');
        // The pattern contains NUL bytes, for example at i = 73, where 73 * 7 + 1 = 512 wraps to
        // 0. The reader must go by the byte count, and the comparison below needs the explicit
        // size for the same reason.
        for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 7 + 1);
        write_file(dir.file("f"), content);
        // Starts as a non-null junk address, so the checks below prove that slurp_file stored a
        // pointer itself, even for the empty file.
        char* data = reinterpret_cast<char*>(1);
        const int64_t n = slurp_file(dir.file("f").c_str(), &data);
        ASSERT_EQ(n, static_cast<int64_t>(size));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(std::string(data, size), content);
        EXPECT_EQ(data[size], '\0');
        std::free(data);
    }
    // A missing file, a directory and an empty path all fail alike, with -1 and the out pointer
    // reset to null, so a caller may free it regardless.
    for (const std::string& path : {dir.file("missing"), dir.path(), std::string()}) {
        SCOPED_TRACE(path);
        char* data = reinterpret_cast<char*>(1);
        EXPECT_EQ(slurp_file(path.c_str(), &data), -1);
        EXPECT_EQ(data, nullptr);
    }
    char* data = reinterpret_cast<char*>(1);
    EXPECT_EQ(slurp_file(nullptr, &data), -1);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(slurp_file(dir.file("f").c_str(), nullptr), -1);
}

// Keeps a copy of the text, and the result of the pointer comparison instead of the pointer, so
// nothing here refers to the walked buffer after the callback returns.
struct seen_entry {
    std::string entry;
    std::size_t length;
    void* arg;
    bool again_is_entry;
};
// Global because iter_environ hands its callback a null arg, which leaves no way to pass in a
// container. Clear it before every walk.
std::vector<seen_entry> seen;

void record_entry(const char* entry, std::size_t length, void* arg, const char* again) {
    seen.push_back({std::string(entry, length), length, arg, again == entry});
    // Every entry, the last one too, ends with a NUL inside the buffer.
    EXPECT_EQ(entry[length], '\0');
}

TEST(EnvironWalks, FileEntriesAndProcessEntries) {
    TempDir dir;
    // The explicit length keeps the embedded NULs: 4 + 12 + 1 bytes, then "LAST=x" and the
    // literal's own final NUL make 24. The doubled NUL must come out as an empty entry, not as the
    // end of the walk, hence four entries.
    write_file(dir.file("environ"), std::string("A=1\0HTTP_HOST=h\0\0LAST=x", 24));
    int marker = 0;
    seen.clear();
    EXPECT_EQ(iter_proc_self_environ(record_entry, dir.file("environ").c_str(), &marker), 0);
    ASSERT_EQ(seen.size(), 4u);
    const std::vector<std::string> want = {"A=1", "HTTP_HOST=h", "", "LAST=x"};
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].entry, want[i]);
        EXPECT_EQ(seen[i].arg, &marker);
        EXPECT_TRUE(seen[i].again_is_entry);
    }

    seen.clear();
    EXPECT_EQ(iter_proc_self_environ(record_entry, dir.file("missing").c_str(), &marker), -1);
    EXPECT_EQ(iter_proc_self_environ(record_entry, nullptr, &marker), -1);
    EXPECT_TRUE(seen.empty());

    seen.clear();
    iter_environ(record_entry);
    const std::vector<std::string> env = process_environment();
    ASSERT_EQ(seen.size(), env.size());
    for (std::size_t i = 0; i < env.size(); ++i) {
        EXPECT_EQ(seen[i].entry, env[i]);
        EXPECT_EQ(seen[i].arg, nullptr);
    }
    // A null callback has to be accepted; reaching the end of the test is the check.
    iter_environ(nullptr);
}

}  // namespace
