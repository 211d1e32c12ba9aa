// The shipped example sources built with `make-storage mkbin` and read back
// from ".rules" by a reader of this test's own: every address is checked to
// lie inside the restored area before it is followed, records are copied out
// before their fields are read, and every value is compared with a table
// written by hand from examples/rules.yaml and the example list files.
#include <gtest/gtest.h>

#include <pcre.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli_support.h"
#include "env_names_expected.h"
#include "global_data.h"
#include "groups_reader.h"
#include "list_files.h"
#include "map.h"
#include "region_allocator.h"
#include "rev_ordered_set.h"
#include "rule_records.h"
#include "rules_file.h"

namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

// ---------------------------------------------------------------------------
// Bounded reading of the restored area.

class Area {
public:
    // Keeps only the address and the size. The memory belongs to the caller and must outlive this
    // object.
    Area(const unsigned char* base, std::size_t size) : base_(base), size_(size) {}

    const unsigned char* base() const { return base_; }

    // The order of the tests keeps the unsigned arithmetic from wrapping: n <= size_ comes before
    // size_ - n, and q >= b before q - b. In an area of 2048 bytes an 8-byte record fits at offset
    // 2040 but not at 2041. Null is refused even for n = 0.
    bool holds(const void* p, std::size_t n) const {
        const auto b = reinterpret_cast<std::uintptr_t>(base_);
        const auto q = reinterpret_cast<std::uintptr_t>(p);
        return p != nullptr && q >= b && n <= size_ && q - b <= size_ - n;
    }

    // Does no check of its own: for an address below the base the subtraction wraps to a huge
    // number, so callers that use the result as a length test holds first.
    std::size_t offset(const void* p) const {
        return reinterpret_cast<std::uintptr_t>(p) - reinterpret_cast<std::uintptr_t>(base_);
    }

    // Copies sizeof(T) bytes at p into out when they lie inside the area.
    template <typename T>
    AssertionResult read(const void* p, T& out) const {
        if (!holds(p, sizeof(T))) return AssertionFailure() << "record of " << sizeof(T) << " bytes at " << p
                                                            << " is not inside the area";
        // Copying avoids any alignment demand on p, and later reads of the fields work on the
        // copy. T must be a plain record for which a byte copy is valid.
        std::memcpy(&out, p, sizeof(T));
        return AssertionSuccess();
    }

    // A NUL-terminated string that starts and ends inside the area.
    AssertionResult str(const void* p, std::string& out) const {
        if (!holds(p, 1)) return AssertionFailure() << "string address " << p << " is not inside the area";
        const auto* s = static_cast<const unsigned char*>(p);
        // The search covers just the bytes left from s to the end of the area. The holds call
        // above guarantees that there is at least one.
        const void* nul = std::memchr(s, 0, size_ - offset(s));
        if (nul == nullptr) return AssertionFailure() << "string at area offset " << offset(s) << " runs past the area";
        out.assign(reinterpret_cast<const char*>(s), static_cast<const unsigned char*>(nul) - s);
        return AssertionSuccess();
    }

    // The 8-byte address stored at p (unaligned).
    AssertionResult word(const void* p, const unsigned char*& out) const {
        // Success says only that the word itself was readable. The address read may be null or
        // point anywhere, so the caller has to check it before following it.
        if (!holds(p, 8)) return AssertionFailure() << "address word at " << p << " is not inside the area";
        std::memcpy(&out, p, 8);
        return AssertionSuccess();
    }

private:
    const unsigned char* base_;
    std::size_t size_;
};

const unsigned char* bytes(const void* p) { return static_cast<const unsigned char*>(p); }

bool all_zero(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// A storage map read back: key -> address and size of its value bytes.
struct map_value_ref {
    // Points into the restored area and owns nothing, so it is valid only as long as that area is.
    const unsigned char* value = nullptr;
    uint32_t size = 0;
};
using map_contents = std::map<std::string, map_value_ref>;

// Walks the map record at rec by hand (bucket array, chains, node layout),
// checking every address before it is followed; then, with the structure
// known to lie inside the area, lists it through the map's own read
// operations and checks that both views and map_get_ agree.
void read_map(const Area& area, const unsigned char* rec, map_contents& out) {
    // The result is cleared first and filled by the last statement, so a failed ASSERT leaves it
    // empty. Such a failure returns from this function only, which is why callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    out.clear();
    map m{};
    ASSERT_TRUE(area.read(rec, m));
    const uint32_t buckets = m.base.bucket_count;
    const uint32_t nodes = m.base.node_count;
    // An empty map has no bucket array, and buckets - 1 would wrap below, so this case is settled
    // first.
    if (buckets == 0) {
        EXPECT_EQ(m.base.bucket_array, nullptr);
        EXPECT_EQ(nodes, 0u);
        return;
    }
    // The bucket of a key is its hash masked with buckets - 1, which reaches every bucket only for
    // a power of two. For 8 the test gives 8 & 7 = 0, for 6 it gives 6 & 5 = 4 and fails.
    ASSERT_EQ(buckets & (buckets - 1), 0u) << "bucket count " << buckets << " is not a power of two";
    ASSERT_TRUE(area.holds(m.base.bucket_array, std::size_t{buckets} * 8));
    map_contents walked;
    uint32_t seen = 0;
    for (uint32_t b = 0; b < buckets; ++b) {
        const unsigned char* node = nullptr;
        ASSERT_TRUE(area.word(m.base.bucket_array + std::size_t{b} * 8, node));
        while (node != nullptr) {
            // The recorded node count bounds the walk, so a chain that loops back on itself ends
            // in a failure instead of running forever.
            ASSERT_LT(seen, nodes) << "more nodes in the chains than the node count";
            ++seen;
            map_node hdr{};
            ASSERT_TRUE(area.read(node, hdr));
            std::string key;
            ASSERT_TRUE(area.str(node + MAP_NODE_HEADER_SIZE, key));
            // The key is stored with its terminator and padded to a multiple of 8, and the value
            // starts right behind it. "eval" needs 5 bytes and takes 8; a key of 8 characters
            // needs 9 and takes 16.
            const std::size_t k = (key.size() + 1 + 7) / 8 * 8;
            EXPECT_EQ(hdr.value, node + MAP_NODE_HEADER_SIZE + k) << key;
            ASSERT_TRUE(area.holds(hdr.value, hdr.value_size)) << key;
            EXPECT_EQ(hdr.hash, map_hash(key.c_str())) << key;
            EXPECT_EQ(hdr.hash & (buckets - 1), b) << key << " sits in the wrong bucket";
            // The same key may not occur twice, even in different chains, because emplace refuses
            // the second one.
            EXPECT_TRUE(walked.emplace(key, map_value_ref{hdr.value, hdr.value_size}).second) << "duplicate " << key;
            node = hdr.next;
        }
    }
    // The limit in the loop catches too many nodes; this catches too few, such as a chain cut
    // short.
    ASSERT_EQ(seen, nodes);

    // From here the record in the area is used, not the copy, through calls that take no bounds.
    // That is acceptable only because the walk above has already checked every bucket, node, key
    // and value.
    const auto* base = reinterpret_cast<const map_base*>(rec);
    map_iter it = map_iter_();
    uint32_t listed = 0;
    while (const char* key = map_next_(base, &it)) {
        ASSERT_LT(listed, nodes);
        ++listed;
        auto w = walked.find(key);
        ASSERT_NE(w, walked.end()) << key;
        // Addresses are compared, not contents: listing and lookup must both arrive at the very
        // value bytes found by the walk.
        EXPECT_EQ(map_value_(&it), w->second.value) << key;
        EXPECT_EQ(map_get_(base, key), w->second.value) << key;
    }
    EXPECT_EQ(listed, nodes);
    out = walked;
}

// A std::map lists its keys in sorted order, so the keys of two maps can be compared as vectors
// whatever order the storage held them in. A mismatch then prints the names.
template <typename Map>
std::vector<std::string> keys_of(const Map& m) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : m) keys.push_back(k);
    return keys;
}

int32_t int_value(const map_value_ref& v) {
    int32_t x = 0;
    EXPECT_GE(v.size, 4u);
    // A value shorter than four bytes fails the test and yields 0, without reading beyond it. The
    // copy also copes with an unaligned value.
    if (v.size >= 4) std::memcpy(&x, v.value, 4);
    return x;
}

std::string string_value(const Area& area, const map_value_ref& v) {
    std::string s;
    EXPECT_TRUE(area.str(v.value, s));
    // The stored size counts the terminator, so "Ed<" must be recorded as 4 bytes.
    EXPECT_EQ(v.size, s.size() + 1) << "value not stored with its terminator: " << s;
    return s;
}

// The map holds exactly the wanted keys, each with the wanted string value.
void expect_string_values(const Area& area, const map_contents& got, const std::map<std::string, std::string>& want) {
    EXPECT_EQ(keys_of(got), keys_of(want));
    for (const auto& [key, value] : want) {
        auto it = got.find(key);
        // A missing key was already reported by the comparison of the key lists, so it is skipped
        // here and not dereferenced.
        if (it != got.end()) {
            EXPECT_EQ(string_value(area, it->second), value) << key;
        }
    }
}

// The map holds exactly the wanted keys, each with the wanted 32-bit value.
void expect_int_values(const map_contents& got, const std::map<std::string, int32_t>& want) {
    EXPECT_EQ(keys_of(got), keys_of(want));
    for (const auto& [key, value] : want) {
        auto it = got.find(key);
        if (it != got.end()) {
            EXPECT_EQ(int_value(it->second), value) << key;
        }
    }
}

std::map<std::string, int32_t> each_one(const std::set<std::string>& keys) {
    std::map<std::string, int32_t> m;
    for (const auto& k : keys) m[k] = 1;
    return m;
}

// A reverse-ordered set record read back: its keys in slot order (restored
// to their natural byte order) and its capacity.
void read_set(const Area& area, const unsigned char* rec, std::vector<std::string>& keys, uint32_t& capacity) {
    // Results are gathered slot by slot without sorting, so the caller's table also tests the
    // order. A failed ASSERT can leave a partial list in keys.
    keys.clear();
    rev_ordered_set s{};
    ASSERT_TRUE(area.read(rec, s));
    capacity = s.capacity;
    ASSERT_LE(s.count, s.capacity);
    EXPECT_EQ(s.storage, area.base()) << "a set inside the area must name the area as its owner";
    // A set without capacity has no slot array to check. The count is already known to be 0 here,
    // as it may not exceed the capacity.
    if (s.capacity == 0) return;
    ASSERT_TRUE(area.holds(s.keys, std::size_t{s.capacity} * 8));
    for (uint32_t i = 0; i < s.capacity; ++i) {
        const unsigned char* slot = nullptr;
        ASSERT_TRUE(area.word(s.keys + std::size_t{i} * 8, slot));
        // Unused slots must be null: with capacity 3 and two keys, slot 2 is expected to hold no
        // address.
        if (i >= s.count) {
            EXPECT_EQ(slot, nullptr) << "slot " << i << " above the count";
            continue;
        }
        std::string stored;
        ASSERT_TRUE(area.str(slot, stored)) << "slot " << i;
        // Keys are stored back to front, so a name ending in ".php" starts with "php." in its
        // slot. Reading the stored text backwards restores it.
        keys.emplace_back(stored.rbegin(), stored.rend());
    }
}

// Compiled expressions: the stored block is copied into a fresh (aligned)
// buffer and run with pcre_exec as the runtime runs it, so the check shows
// that the bytes are this expression's compilation and not just some block.
bool pcre_block_matches(const std::vector<unsigned char>& block, const std::string& subject, int options) {
    int ovector[30];
    // No study data is passed and start optimisations are off, so the answer comes from the
    // compiled code alone. The length is given explicitly, so the subject needs no terminator.
    const int rc = pcre_exec(reinterpret_cast<const pcre*>(block.data()), nullptr, subject.data(),
                             static_cast<int>(subject.size()), 0, options | PCRE_NO_START_OPTIMIZE, ovector, 30);
    // Only "no match" is an acceptable negative result. Another error, for example from a block
    // PCRE does not recognise, fails the test and is not mistaken for a sample that rightly did
    // not match.
    EXPECT_TRUE(rc >= 0 || rc == PCRE_ERROR_NOMATCH) << "pcre_exec error " << rc << " on " << subject;
    return rc >= 0;
}

// The size and bounds checks are fatal and come before the copy, since the vector is built
// straight from the stored address and size. A null hit or miss skips that sample. With the
// default options a sample may match at any position, so anchoring has to be asked for.
void check_compiled(const Area& area, const compiled_expr& c, const char* hit, const char* miss, int options = 0) {
    ASSERT_GT(c.compiled_size, 0u);
    ASSERT_TRUE(area.holds(c.compiled, c.compiled_size)) << "compiled block not inside the area";
    if (c.study_size == 0)
        EXPECT_EQ(c.study, nullptr);
    else
        EXPECT_TRUE(area.holds(c.study, c.study_size)) << "study block not inside the area";
    std::vector<unsigned char> block(c.compiled, c.compiled + c.compiled_size);
    uint32_t stored_size = 0;
    // PCRE keeps the size of the whole block in the four bytes after its leading 4-byte magic
    // number. It must agree with the size that the storage records beside the pointer.
    std::memcpy(&stored_size, block.data() + 4, 4);
    EXPECT_EQ(stored_size, c.compiled_size) << "the block's own size word";
    if (hit != nullptr) {
        EXPECT_TRUE(pcre_block_matches(block, hit, options)) << "should match: " << hit;
    }
    if (miss != nullptr) {
        EXPECT_FALSE(pcre_block_matches(block, miss, options)) << "should not match: " << miss;
    }
}

// ---------------------------------------------------------------------------
// Expected contents, written from the example sources.

// params: function -> letter (preffix), danger mark (danger), '0' + list mask
// (params_pattern_list: 1 suspicious files, 2 black URLs, 4 rce, 8 log check).
const std::map<std::string, std::string> kParams = {
    {"eval", "Ed<"},              {"assert", "Ed4"},          {"create_function", "Ed4"},
    {"base64_decode", "Ds0"},     {"gzinflate", "Ds0"},       {"gzuncompress", "Ds0"},
    {"str_rot13", "Ds0"},         {"hex2bin", "Ds0"},         {"include", "Is3"},
    {"include_once", "Is3"},      {"require", "Is3"},         {"require_once", "Is3"},
    {"fopen", "Fs3"},             {"file_put_contents", "Fs1"}, {"fwrite", "Fs0"},
    {"move_uploaded_file", "Fs1"}, {"system", "Sd<"},         {"exec", "Sd<"},
    {"shell_exec", "Sd<"},        {"passthru", "Sd<"},        {"popen", "Sd4"},
    {"proc_open", "Sd4"},         {"mail", "Ms8"},            {"curl_exec", "Cs2"},
    {"fsockopen", "Cs2"},
};

// A set is enough because the storage map promises no order: both sides are compared sorted.
const std::set<std::string> kBlackUrls = {
    "pastebin.com",  "paste.ee",       "hastebin.com", "transfer.sh",    "temp.sh",     "file.io",
    "anonfiles.com", "ngrok.io",       "ngrok-free.app", "serveo.net",   "localhost.run", "webhook.site",
    "requestbin.net", "interact.sh",   "oast.fun",     "burpcollaborator.net",
};

struct rce_expect {
    const char* pattern;
    int32_t log;
    const char* hit;
    const char* miss;
};
// The position in this vector is the expected position in the stored list. The samples sit close
// to the edge of a pattern: "../../../" has the three repeats that {3,} asks for and "../../" only
// two; "echo x | shx" fails because no word boundary follows "sh"; "a ``" has nothing between the
// backticks.
const std::vector<rce_expect> kRcePatterns = {
    {R"(.*\beval\s*\(\s*(base64_decode|gzinflate|gzuncompress|str_rot13)\s*\()", 0, "x=eval( base64_decode(", "eval(strlen("},
    {R"(.*\bassert\s*\(\s*\$_(GET|POST|REQUEST|COOKIE))", 0, "assert($_POST", "assert($x"},
    {R"(.*\b(wget|curl|fetch)\s+(-[A-Za-z]+\s+)*(https?|ftp)://)", 0, "curl -s -L http://", "curl file://"},
    {R"(.*\|\s*(ba|z|k|c)?sh\b)", 0, "echo x | bash", "echo x | shx"},
    {R"(.*;\s*(rm|chmod|chown|kill|nc|ncat|perl|python[0-9.]*)\s)", 0, "ls; rm ", "ls; ls "},
    {R"(.*`[^`]+`)", 0, "a `id`", "a ``"},
    {R"(.*\$\([^)]*\))", 0, "x $(id)", "x $id"},
    {R"(.*\b(uname\s+-a|id|whoami|hostname)\s*(;|$))", 1, "whoami", "whoamix"},
    {R"(.*/dev/tcp/)", 0, "> /dev/tcp/", "/dev/udp/"},
    {R"(.*\bnc(at)?\s+(-[A-Za-z]+\s+)*-e\s)", 0, "ncat -v -e ", "nc -v "},
    {R"(.*\bphp\s+-r\s)", 1, "php -r ", "php -f "},
    {R"(.*(\.\./){3,})", 0, "../../../", "../../"},
    {R"(.*\bcrontab\s+-[lre])", 1, "crontab -l", "crontab -u"},
    {R"(.*\bchmod\s+[0-7]*7[0-7]*\s+/tmp/)", 0, "chmod 0777 /tmp/", "chmod 0644 /tmp/"},
    {R"(.*\bbase64\s+(-d|--decode)\b.*\|)", 0, "base64 -d x |", "base64 -d x"},
};

// exclude_files_list after comment cutting and trimming, in the set's slot
// order (ascending by the reversed names).
const std::vector<std::string> kExcludeSlots = {
    "vendor/composer/autoload_static.php",
    "vendor/autoload.php",
    "/storage/framework/views/compiled.php",
    "/wp-content/advanced-cache.php",
    "/wp-content/cache/object-cache.php",
    "healthcheck.php",
    "vendor/composer/autoload_real.php",
    "/var/cache/smarty/compiled.tpl.php",
    "/opt/monitoring/status.php",
};

// Names may repeat: M and C both read "Network", so only the letters are unique.
const std::map<std::string, std::string> kGroups = {
    {"E", "Code"}, {"D", "Decoders"}, {"I", "Includes"}, {"F", "Files"},
    {"S", "Shell"}, {"M", "Network"}, {"C", "Network"},
};

const std::set<std::string> kWriteloggers = {"fwrite", "file_put_contents"};

constexpr int64_t kSigns = 20261220;

// The built-in legacy function table by name; where a name occurs twice the
// later id stands (exec 50, mail 53).
const std::map<std::string, int32_t> kOldFormat = {
    {"Reserved", 0},
    {"AnyOp", 1},
    {"BAD", 2},
    {"file_get_contents", 3},
    {"file_put_contents", 4},
    {"curl_exec", 5},
    {"fopen", 6},
    {"fwrite", 7},
    {"mysql_query", 8},
    {"mail", 53},
    {"include", 10},
    {"include_once", 11},
    {"require", 12},
    {"require_once", 13},
    {"curl_init", 14},
    {"symlink", 15},
    {"socket_connect", 16},
    {"register_shutdown_function", 17},
    {"register_tick_function", 18},
    {"base64_decode", 19},
    {"str_rot13", 20},
    {"str_replace", 21},
    {"gzinflate", 22},
    {"assert", 23},
    {"exec", 50},
    {"passthru", 25},
    {"gzdeflate", 26},
    {"system", 27},
    {"shell_exec", 28},
    {"proc_open", 29},
    {"popen", 30},
    {"curl_multi_exec", 31},
    {"parse_ini_file", 32},
    {"show_source", 33},
    {"eval", 34},
    {"pcntl_exec", 35},
    {"NoCommand", 255},
    {"BadRCE", 36},
    {"BadSuspicious", 37},
    {"BadUrl", 38},
    {"rawurldecode", 39},
    {"preg_replace", 40},
    {"trim", 41},
    {"create_function", 42},
    {"call_user_func", 43},
    {"set_exception_handler", 44},
    {"openssl_decrypt", 45},
    {"strrev", 46},
    {"obf_ops", 48},
    {"string_ops", 49},
    {"file", 51},
    {"url", 52},
    {"fsockopen", 54},
    {"stream_socket_client", 55},
    {"pfsockopen", 56},
    {"gzuncompress", 47},
    {"move_uploaded_file", 57},
};

// CRC-8, polynomial 0x31, initial 0xFF, MSB first, no reflection or final xor.
uint8_t env_crc8(const std::string& name) {
    uint8_t r = 0xFF;
    for (unsigned char c : name) {
        r ^= c;
        // Each round shifts out the top bit and, if it was set, mixes in the polynomial; the cast
        // drops bit 8. For example 0x80 becomes 0x100 ^ 0x31 = 0x131 and is cut to 0x31, while
        // 0x40 simply becomes 0x80.
        for (int i = 0; i < 8; ++i) r = (r & 0x80) ? static_cast<uint8_t>((r << 1) ^ 0x31) : static_cast<uint8_t>(r << 1);
    }
    return r;
}

// One false-positive exception: its text exactly as written, and a text it
// matches and one it does not (the check_right / check_wrong samples, which
// are matched anchored).
struct fp_entry_expect {
    const char* detection;
    const char* hit;
    const char* miss;
};
const fp_entry_expect kFp1 = {R"(E\|D\|F\|)", "E|D|F|", "E|D|S|"};
// The miss sample "I|F|" does contain "F|", only not at the start. It is a miss solely because
// these texts are matched anchored.
const fp_entry_expect kFp2 = {R"(F\|)", "F|I|", "I|F|"};
const fp_entry_expect kFp3 = {R"(E\|D\|I\|)", "E|D|I|E|", "E|D|F|"};

const char* const kPclzip = "wp-admin/includes/class-pclzip.php";
const char* const kImageEditor = "wp-includes/class-wp-image-editor.php";

// A false-positive set: list_count (also the capacity of files), the file
// names in slot order, and for each entry of lists the chain it heads.
struct fp_set_expect {
    int32_t list_count = 0;
    std::vector<std::string> files{};
    // When list_count is not 0 there must be exactly that many chains. An empty inner vector
    // stands for a slot whose head is null.
    std::vector<std::vector<fp_entry_expect>> chains{};
};

// Ids 1 and 3 name the same file: one key, its chain holding the later
// entry first; slot 2 of lists heads nothing.
const fp_set_expect kGlobalFp = {3, {kPclzip, kImageEditor}, {{kFp3, kFp1}, {kFp2}, {}}};

// A parameter condition or the script_ext group: kind 0 none, 1 text, 2
// expression (with a matching and a non-matching sample).
struct re_expect {
    int32_t kind = 0;
    const char* text = nullptr;
    const char* hit = nullptr;
    const char* miss = nullptr;
};

// The defaults describe a rule in which a key is absent, so the entries below name only what their
// source sets. Designated initialisers must follow the order of declaration, so a new field has to
// be given at the matching place in the entries.
struct rule_expect {
    int64_t id = 0;
    const char* description = nullptr;
    int32_t detection_kind = 0;
    const char* detection = nullptr;  // kind 0
    const char* detection_hit = nullptr;
    const char* detection_miss = nullptr;
    const char* detection_string = nullptr;  // kind 1
    char detection_char = 0;                 // kind 2
    int32_t skip_fp = 0;
    re_expect check_buf{};
    re_expect file_op_name{};
    re_expect file_op_content{};
    const char* check_ext = nullptr;
    re_expect script_ext{};
    int32_t check_mail = 0;
    int32_t level = 0;
    int32_t group_id = 0;
    std::set<std::string> functions{};
    int32_t action = RULE_ACTION_NO_ACTION;
    int32_t check_block = 0;
    int32_t has_danger_files = 0;
    std::vector<std::string> danger_files{};  // slot order
    int32_t target = 0;
    fp_set_expect fp{};
};

// The names of suspicious_files_list.webshells and .uploads merged into one
// list (no name is an ending of another), in slot order.
const std::vector<std::string> kDangerWebshellsUploads = {
    ".php3",     ".php4",     ".php5",    ".php7",       ".php.gif",   ".php.png", ".php.jpg",
    ".user.ini", ".phtml",    "/c100.php", "/wso2.php",  "/r57.php",   "/priv8.php", "/c99.php",
    "/alfa.php", "/b374k.php", "/filesman.php", "/webadmin.php", "/wso.php", "/adminer.php", "/xleet.php",
    "/indoxploit.php", ".phar", ".htaccess", ".pht",
};

// Order matters: entry i is compared with the i-th record of the stored list. The samples probe
// one condition each: for 1002 "S|D|F|E|" passes because the middle group takes "D|" and "F|",
// while "E|S|" does not start with S; for 1003 "/tmp/php12" has two of the six characters wanted;
// for 1005 "a.php.txt" does not end in the extension.
const std::vector<rule_expect> kRules = {
    {
        .id = 1001,
        .description = "eval of decoded data",
        .detection_kind = DETECTION_KIND_REGEX,
        .detection = R"(^E\|D\|)",
        .detection_hit = "E|D|F|",
        .detection_miss = "F|E|D|",
        .level = 1,
        .group_id = 1,
        .functions = {"eval", "assert"},
        .action = RULE_ACTION_BLOCK,
        .fp = {2, {kPclzip}, {{kFp3, kFp1}, {}}},
    },
    {
        .id = 1002,
        .description = "shell command run after eval",
        .detection_kind = DETECTION_KIND_REGEX,
        .detection = R"(^S\|(?:[A-Z]\|)*E\|)",
        .detection_hit = "S|D|F|E|",
        .detection_miss = "E|S|",
        .check_buf = {RULE_RE_REGEX, R"((?:wget|curl|nc|bash)\s)", "x; curl http", "curlhttp"},
        .level = 2,
        .group_id = 2,
        .action = RULE_ACTION_KILL,
    },
    {
        .id = 1003,
        .description = "include of an uploaded file",
        .detection_kind = DETECTION_KIND_CHAR,
        .detection_char = 'I',
        .check_buf = {RULE_RE_REGEX, "/tmp/php[A-Za-z0-9]{6}", "/tmp/phpAb12Cd", "/tmp/php12"},
        .check_ext = ".php",
        .level = 1,
        .group_id = 3,
        .action = RULE_ACTION_BLOCK,
        .target = TARGET_FPA_NEGATIVE | TARGET_BEFORE_EXECUTION_NEGATIVE,
    },
    {
        .id = 1004,
        .description = "mail sent from a freshly written script",
        .detection_kind = DETECTION_KIND_PREFIX,
        .detection_string = "M|",
        .script_ext = {RULE_RE_TEXT, ".php"},
        .check_mail = 1,
        .level = 3,
        .group_id = 4,
        .action = RULE_ACTION_LOG,
    },
    {
        .id = 1005,
        .description = "PHP code written by a suspicious file",
        .detection_kind = DETECTION_KIND_REGEX,
        .detection = R"(^F\|)",
        .detection_hit = "F|",
        .detection_miss = "I|F|",
        .skip_fp = 1,
        .file_op_name = {RULE_RE_REGEX, R"(.*\.(?:php|phtml)$)", "/var/www/a.phtml", "/var/www/a.php.txt"},
        .file_op_content = {RULE_RE_TEXT, "<?php"},
        .level = 1,
        .group_id = 3,
        .action = RULE_ACTION_LOG,  // LOG_AND_BLOCK: "LOG" is tested first
        .has_danger_files = 1,
        .danger_files = kDangerWebshellsUploads,
        .fp = {1, {kImageEditor}, {{kFp2}}},
    },
    {
        .id = 1006,
        .description = "outbound request from a cached upload script",
        .detection_kind = DETECTION_KIND_CHAR,
        .detection_char = 'C',
        .level = 2,
        .group_id = 5,
        .action = RULE_ACTION_BLOCK,
        .check_block = 2,
        .target = TARGET_FPA_NOTBLOCK_POSITIVE_SCRIPT_NEGATIVE | TARGET_FPA_NEGATIVE_ONLY,
    },
    {
        .id = 1007,
        .description = "mail sent through a raw SMTP socket",
        .detection_kind = DETECTION_KIND_CHAR,
        .detection_char = 'C',
        .check_mail = 1,
        .level = 1,
        .group_id = 4,
        .action = RULE_ACTION_BLOCK,
    },
    {
        .id = 1008,
        .description = "include of a file marked as malware",
        .detection_kind = DETECTION_KIND_CHAR,
        .detection_char = 'I',
        .level = 1,
        .group_id = 3,
        .action = RULE_ACTION_BLOCK,
        .check_block = 1,
    },
};

struct group_expect {
    int32_t group_id;
    const char* name;
    uint32_t app_name_id;
    int32_t enabled;
    std::vector<int64_t> members;  // rule ids, in rules order
};
// The eight rules of kRules are spread over these groups once each, matching their group_id. Group
// 3 shows that members keep the order of the rules list although other rules stand between them.
// Group 4 is disabled but still has to be listed with its members.
const std::vector<group_expect> kRulesGroups = {
    {1, "code-injection", 0, 1, {1001}},
    {2, "command-execution", 0, 1, {1002}},
    {3, "uploads", 0, 1, {1003, 1005, 1008}},
    {4, "mail-abuse", 0, 0, {1004, 1007}},
    {5, "wordpress", 1, 1, {1006}},
};

// ---------------------------------------------------------------------------
// The storage, built once for the suite.

class ExamplesStorage : public ::testing::Test {
protected:
    // The build is costly, so it runs once for the suite. Each early return leaves area_ null and
    // does not report anything itself; SetUp then fails every test and prints the build report
    // gathered here.
    static void SetUpTestSuite() {
        dir_ = std::make_unique<tavo_test::TempDir>();
        if (dir_->path().empty()) return;
        tavo_test::copy_dir_files(EXAMPLES_DIR, dir_->path());
        const auto r = tavo_test::run_tool(dir_->path(), {"mkbin"});
        build_report_ = "status " + std::to_string(r.status) + "\nstdout:\n" + r.out + "\nstderr:\n" + r.err;
        if (r.status != 0) return;
        const std::string file = tavo_test::read_file(dir_->file(".rules"));
        if (file.size() < RULES_FILE_HEADER_SIZE) return;
        // The area size stands at byte 1 of the file and is therefore unaligned, so it is copied
        // out. The size check before it makes sure that these bytes exist.
        std::memcpy(&file_area_size_, file.data() + 1, 8);
        area_ = static_cast<unsigned char*>(brp_restore_dump(dir_->file(".rules").c_str(), TAVO_RULES_FILE_KEY));
    }
    static void TearDownTestSuite() {
        // The restored area is a block of its own that the suite has to free. When the build
        // failed the pointer is null, which free accepts.
        std::free(area_);
        area_ = nullptr;
        dir_.reset();
    }

    void SetUp() override {
        // These checks build on each other: the area exists, it has room for its header and the
        // root record, and the header agrees with the size in the file. Only then is that size
        // used as the bound for every later read.
        ASSERT_NE(area_, nullptr) << "mkbin on the examples or the read-back failed\n" << build_report_;
        ASSERT_GE(file_area_size_, BRP_OVERHEAD + GLOBAL_DATA_SIZE);
        brp_storage hdr{};
        std::memcpy(&hdr, area_, sizeof hdr);
        ASSERT_EQ(hdr.magic, BRP_MAGIC);
        ASSERT_EQ(hdr.area_size, file_area_size_);
        view_ = std::make_unique<Area>(area_, file_area_size_);
        root_ = static_cast<const unsigned char*>(brp_get_pointer_with_number(area_, 0));
        // The root address comes from the storage itself, so it is checked like any other address
        // before field() starts adding offsets to it.
        ASSERT_TRUE(view_->holds(root_, GLOBAL_DATA_SIZE)) << "root record not inside the area";
        ASSERT_TRUE(view_->read(root_, g_));
    }

    const Area& area() const { return *view_; }
    // Gives the address of a root field inside the area, not in the copy g_. The map and set
    // readers need that address because they check that the record lies in the area.
    const unsigned char* field(std::size_t off) const { return root_ + off; }

    // The rules list in order, each record checked to lie inside the area.
    void rules_list(std::vector<const unsigned char*>& addrs, std::vector<rule>& recs) const {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(g_.rules);
        while (p != nullptr) {
            // One record more than expected is let through, so a list of nine is read to its end
            // and fails the caller's size comparison. A longer or looping list is stopped here.
            ASSERT_LT(recs.size(), kRules.size() + 1) << "rules list longer than expected (or cyclic)";
            rule r{};
            ASSERT_TRUE(area().read(p, r));
            // The two vectors grow together: addrs[i] is where recs[i] was copied from. Tests need
            // the address for records embedded in a rule and for comparing links.
            addrs.push_back(p);
            recs.push_back(r);
            p = reinterpret_cast<const unsigned char*>(r.next);
        }
    }

    static std::unique_ptr<tavo_test::TempDir> dir_;
    // Shared by the whole suite, so tests may only read it: a change made by one would be seen by
    // the next. The view, root address and root copy below are set up anew for each test.
    static unsigned char* area_;
    static uint64_t file_area_size_;
    static std::string build_report_;

    std::unique_ptr<Area> view_;
    const unsigned char* root_ = nullptr;
    global_data g_{};
};

std::unique_ptr<tavo_test::TempDir> ExamplesStorage::dir_;
unsigned char* ExamplesStorage::area_ = nullptr;
uint64_t ExamplesStorage::file_area_size_ = 0;
std::string ExamplesStorage::build_report_;

// A false-positive entry chain: each entry inside the area, its text as
// written, compiled, and the chain ending where the table says.
void check_fp_chain(const Area& area, const unsigned char* head, const std::vector<fp_entry_expect>& want) {
    const unsigned char* p = head;
    // With an empty expectation the loop is skipped and the head itself must be null, which is how
    // an unused slot is tested.
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("entry " + std::to_string(i) + " " + want[i].detection);
        ASSERT_NE(p, nullptr) << "chain shorter than expected";
        rule e{};
        ASSERT_TRUE(area.read(p, e));
        std::string text;
        ASSERT_TRUE(area.str(e.detection, text));
        EXPECT_EQ(text, want[i].detection);
        // Status 1 accompanies an expression that has been compiled; entries without one are
        // expected to hold 0.
        EXPECT_EQ(e.detection_status, 1);
        // Only the detection fields and next of an entry are in use.
        EXPECT_EQ(e.id, 0);
        EXPECT_EQ(e.description, nullptr);
        EXPECT_EQ(e.functions, nullptr);
        EXPECT_EQ(e.detection_kind, DETECTION_KIND_REGEX);
        EXPECT_EQ(e.fp.list_count, 0);
        // Exceptions are matched from the start of the text, so the samples are run anchored,
        // unlike those of rules and patterns.
        check_compiled(area, e.detection_expr,
                       want[i].hit, want[i].miss, PCRE_ANCHORED);
        p = reinterpret_cast<const unsigned char*>(e.next);
    }
    EXPECT_EQ(p, nullptr) << "chain longer than expected";
}

void check_fp_set(const Area& area, const unsigned char* rec, const fp_set_expect& want) {
    fp_set s{};
    ASSERT_TRUE(area.read(rec, s));
    EXPECT_EQ(s.list_count, want.list_count);
    std::vector<std::string> files{};
    uint32_t capacity = 0;
    // The same address is read once as the whole set and once as its files record, which works
    // because files is the first member of fp_set.
    ASSERT_NO_FATAL_FAILURE(read_set(area, rec, files, capacity));
    EXPECT_EQ(files, want.files);
    // The capacity follows the number of exceptions, not of file names: the global set has room
    // for 3 but holds 2 names, since two exceptions share one file.
    EXPECT_EQ(capacity, static_cast<uint32_t>(want.list_count)) << "files is sized by list_count";
    if (want.list_count == 0) return;
    // The earlier comparison lets the test go on after a difference. Here it must stop, because
    // the count is used below as an index limit for the expected chains.
    ASSERT_EQ(s.list_count, want.list_count);
    ASSERT_TRUE(area.holds(s.lists, std::size_t(s.list_count) * 8)) << "lists array not inside the area";
    ASSERT_EQ(want.chains.size(), static_cast<std::size_t>(want.list_count));
    for (int32_t i = 0; i < s.list_count; ++i) {
        SCOPED_TRACE("lists[" + std::to_string(i) + "]");
        const unsigned char* head = nullptr;
        ASSERT_TRUE(area.word(s.lists + std::size_t(i) * 8, head));
        check_fp_chain(area, head, want.chains[i]);
    }
}

// ---------------------------------------------------------------------------

TEST_F(ExamplesStorage, RootRecordIsTheFirstAllocationAndUnusedFieldsAreZero) {
    // Nothing may be allocated before the root record, so it starts directly behind the area's own
    // overhead.
    EXPECT_EQ(area().offset(root_), BRP_OVERHEAD);
    EXPECT_TRUE(all_zero(field(offsetof(global_data, reserved)), 24)) << "reserved bytes 72-95";
    EXPECT_TRUE(all_zero(field(offsetof(global_data, rules_whitelist)), TYPED_MAP_BYTES)) << "rules_whitelist 144-175";
    EXPECT_EQ(g_.signs, kSigns);
}

TEST_F(ExamplesStorage, EnvironmentTableHoldsEachNameInItsHashSlot) {
    // Tests the helper before it is relied on: 0xF7 is the known result of this CRC for the usual
    // check text "123456789".
    ASSERT_EQ(env_crc8("123456789"), 0xF7);
    std::map<std::size_t, std::string> want;
    // Two names with the same hash would need the same slot, so a refused insert here means the
    // table cannot hold them both.
    for (const auto& name : tavo_test::kEnvNames) ASSERT_TRUE(want.emplace(env_crc8(name), name).second) << name;
    ASSERT_EQ(want.size(), 21u);
    const unsigned char* table = field(offsetof(global_data, env_table));
    // Every slot is visited, not only those of known names, so a stray address in a slot that
    // should be empty is found as well.
    for (std::size_t slot = 0; slot < ENV_TABLE_SLOTS; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        const unsigned char* p = nullptr;
        ASSERT_TRUE(area().word(table + slot * 8, p));
        auto w = want.find(slot);
        if (w == want.end()) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        std::string name;
        ASSERT_TRUE(area().str(p, name));
        EXPECT_EQ(name, w->second);
    }
}

TEST_F(ExamplesStorage, ParamsHoldTheFunctionInfoOfEveryHookedFunction) {
    map_contents m;
    ASSERT_NO_FATAL_FAILURE(read_map(area(), field(offsetof(global_data, params)), m));
    // The last character of a value is '0' plus the list mask. For "eval" the mask is 4 + 8 = 12,
    // and '0' + 12 is '<', giving "Ed<"; "include" has 1 + 2 = 3 and ends in '3'.
    expect_string_values(area(), m, kParams);
}

TEST_F(ExamplesStorage, BlackUrlsMapHoldsEveryLineWithValueOne) {
    map_contents m;
    ASSERT_NO_FATAL_FAILURE(read_map(area(), field(offsetof(global_data, black_urls)), m));
    expect_int_values(m, each_one(kBlackUrls));
}

TEST_F(ExamplesStorage, RcePatternsAreCompiledInFileOrder) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(g_.rce_patterns);
    for (std::size_t i = 0; i < kRcePatterns.size(); ++i) {
        const auto& want = kRcePatterns[i];
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + want.pattern);
        // A list that is too short stops here before the null is followed, and the check after the
        // loop catches one that is too long.
        ASSERT_NE(p, nullptr) << "pattern list ends early";
        rce_pattern rec{};
        ASSERT_TRUE(area().read(p, rec));
        std::string text;
        ASSERT_TRUE(area().str(rec.pattern, text));
        EXPECT_EQ(text, want.pattern);
        EXPECT_EQ(rec.log, want.log);
        EXPECT_EQ(rec.status, 1);
        check_compiled(area(), rec.expr, want.hit, want.miss);
        p = reinterpret_cast<const unsigned char*>(rec.next);
    }
    EXPECT_EQ(p, nullptr) << "more patterns than lines";
}

TEST_F(ExamplesStorage, ExcludeSetHoldsTheListedEndingsInReverseOrder) {
    std::vector<std::string> keys;
    uint32_t capacity = 0;
    ASSERT_NO_FATAL_FAILURE(read_set(area(), field(offsetof(global_data, exclude_files)), keys, capacity));
    // Vectors are compared, so the slot order counts too. Reversed, "autoload_static.php" begins
    // with "php.c", "autoload.php" with "php.da" and "compiled.php" with "php.de", which gives the
    // order of the first three slots.
    EXPECT_EQ(keys, kExcludeSlots);
    EXPECT_EQ(capacity, kExcludeSlots.size()) << "sized by one counting walk";
}

TEST_F(ExamplesStorage, GroupsMapNamesEachLetter) {
    map_contents m;
    ASSERT_NO_FATAL_FAILURE(read_map(area(), field(offsetof(global_data, groups)), m));
    expect_string_values(area(), m, kGroups);
}

TEST_F(ExamplesStorage, WriteloggersMapHoldsItsNamesWithValueOne) {
    map_contents m;
    ASSERT_NO_FATAL_FAILURE(read_map(area(), field(offsetof(global_data, writeloggers)), m));
    expect_int_values(m, each_one(kWriteloggers));
}

TEST_F(ExamplesStorage, OldFormatHoldsTheBuiltInFunctionIds) {
    map_contents m;
    ASSERT_NO_FATAL_FAILURE(read_map(area(), field(offsetof(global_data, old_format)), m));
    // A std::map silently drops a repeated key in its initialiser, so the count guards the
    // expected table itself against a name entered twice.
    ASSERT_EQ(kOldFormat.size(), 57u);
    expect_int_values(m, kOldFormat);
}

TEST_F(ExamplesStorage, OldConvertMapsEachLetterToAFunctionOfThatLetter) {
    map_contents m;
    ASSERT_NO_FATAL_FAILURE(read_map(area(), field(offsetof(global_data, old_convert)), m));
    std::map<std::string, std::set<std::string>> by_letter;
    // The first character of each info text is the letter, so this gathers the functions that
    // share it, such as eval, assert and create_function under E.
    for (const auto& [name, info] : kParams) by_letter[info.substr(0, 1)].insert(name);
    EXPECT_EQ(keys_of(m), keys_of(by_letter));
    for (const auto& [letter, names] : by_letter) {
        auto it = m.find(letter);
        if (it == m.end()) continue;
        const std::string fn = string_value(area(), it->second);
        // Several functions can share a letter and the test does not fix which of them is stored;
        // any of the group passes. For M the only candidate is mail.
        EXPECT_EQ(names.count(fn), 1u) << letter << " -> " << fn;
    }
}

TEST_F(ExamplesStorage, GlobalFalsePositiveSetChainsEachFilesExceptions) {
    check_fp_set(area(), field(offsetof(global_data, fp_rules)), kGlobalFp);
}

void check_rule_re(const Area& area, const rule_re& got, const re_expect& want) {
    EXPECT_EQ(got.kind, want.kind);
    // An absent condition must be empty in every part, so that no leftover text or block stands
    // beside kind 0.
    if (want.kind == RULE_RE_NONE) {
        EXPECT_EQ(got.len, 0);
        EXPECT_EQ(got.text, nullptr);
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.expr.compiled, nullptr);
        EXPECT_EQ(got.expr.compiled_size, 0u);
        EXPECT_EQ(got.expr.study, nullptr);
        return;
    }
    std::string text;
    ASSERT_TRUE(area.str(got.text, text));
    EXPECT_EQ(text, want.text);
    // The length leaves out the terminator: "<?php" is recorded as 5.
    EXPECT_EQ(got.len, static_cast<int32_t>(std::strlen(want.text)));
    if (want.kind == RULE_RE_REGEX) {
        EXPECT_EQ(got.status, 1);
        check_compiled(area, got.expr, want.hit, want.miss);
    } else {
        // A plain text is compared as it is, so nothing may have been compiled for it and the
        // status stays 0.
        EXPECT_EQ(got.status, 0);
        EXPECT_EQ(got.expr.compiled, nullptr);
        EXPECT_EQ(got.expr.compiled_size, 0u);
    }
}

void check_optional_text(const Area& area, const char* got, const char* want, uint64_t got_len) {
    // An absent text is a null pointer with length 0, not an empty string. A present one has its
    // length without the terminator, so ".php" gives 4.
    if (want == nullptr) {
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(got_len, 0u);
        return;
    }
    std::string text;
    ASSERT_TRUE(area.str(got, text));
    EXPECT_EQ(text, want);
    EXPECT_EQ(got_len, std::strlen(want));
}

TEST_F(ExamplesStorage, RulesCarryEveryFieldTheirKeysSet) {
    std::vector<const unsigned char*> addrs;
    std::vector<rule> recs;
    ASSERT_NO_FATAL_FAILURE(rules_list(addrs, recs));
    // Must hold before the loop, which uses one index for the expected table, the records and
    // their addresses.
    ASSERT_EQ(recs.size(), kRules.size());
    for (std::size_t i = 0; i < kRules.size(); ++i) {
        const rule_expect& want = kRules[i];
        const rule& r = recs[i];
        SCOPED_TRACE("rule " + std::to_string(want.id));
        EXPECT_EQ(r.id, want.id);
        std::string description;
        ASSERT_TRUE(area().str(r.description, description));
        EXPECT_EQ(description, want.description);

        EXPECT_EQ(r.detection_kind, want.detection_kind);
        if (want.detection_kind == DETECTION_KIND_REGEX) {
            std::string detection;
            ASSERT_TRUE(area().str(r.detection, detection));
            EXPECT_EQ(detection, want.detection);
            EXPECT_EQ(r.detection_status, 1);
            check_compiled(area(), r.detection_expr,
                           want.detection_hit, want.detection_miss);
        } else {
            EXPECT_EQ(r.detection, nullptr);
            EXPECT_EQ(r.detection_status, 0);
            EXPECT_EQ(r.detection_expr.compiled, nullptr);
        }
        check_optional_text(area(), r.detection_string, want.detection_string, r.detection_string_len);
        EXPECT_EQ(r.detection_char, want.detection_char);

        EXPECT_EQ(r.skip_fp, want.skip_fp);
        {
            // The braces end each trace with its block, so a failure names the field at hand and
            // not the ones checked earlier.
            SCOPED_TRACE("check_buf");
            check_rule_re(area(), r.check_buf, want.check_buf);
        }
        {
            SCOPED_TRACE("file_op_name");
            check_rule_re(area(), r.file_op_name, want.file_op_name);
        }
        {
            SCOPED_TRACE("file_op_content");
            check_rule_re(area(), r.file_op_content, want.file_op_content);
        }
        check_optional_text(area(), r.check_ext, want.check_ext, r.check_ext_len);
        {
            SCOPED_TRACE("script_ext");
            // The script ending is kept in separate fields and not in a rule_re, so it is checked
            // piece by piece. The examples give it only as plain text or leave it out, hence no
            // status and no block.
            EXPECT_EQ(r.script_ext_kind, want.script_ext.kind);
            check_optional_text(area(), r.script_ext, want.script_ext.text, r.script_ext_len);
            EXPECT_EQ(r.script_ext_status, 0);
            EXPECT_EQ(r.script_ext_expr.compiled, nullptr);
            EXPECT_EQ(r.script_ext_expr.study, nullptr);
        }
        EXPECT_EQ(r.check_mail, want.check_mail);
        EXPECT_EQ(r.level, want.level);
        EXPECT_EQ(r.group_id, want.group_id);

        // Every storage rule carries a functions map, empty without "funcname".
        ASSERT_TRUE(area().holds(r.functions, MAP_RECORD_SIZE)) << "functions map record not inside the area";
        map_contents functions;
        ASSERT_NO_FATAL_FAILURE(read_map(area(), bytes(r.functions), functions));
        expect_int_values(functions, each_one(want.functions));
        // The flag, not the pointer, tells whether a rule is limited to certain functions, because
        // the map record exists even when it is empty.
        EXPECT_EQ(r.has_functions, want.functions.empty() ? 0 : 1);

        EXPECT_EQ(r.action, want.action);
        EXPECT_EQ(r.check_block, want.check_block);
        EXPECT_EQ(r.has_danger_files, want.has_danger_files);
        {
            SCOPED_TRACE("danger_files");
            std::vector<std::string> danger;
            uint32_t capacity = 0;
            // The address in the area is passed, not that of the copy in recs, which lies on the
            // heap and would fail the reader's bounds check. The fp set below is handled in the
            // same way.
            ASSERT_NO_FATAL_FAILURE(read_set(area(), addrs[i] + offsetof(rule, danger_files), danger, capacity));
            EXPECT_EQ(danger, want.danger_files);
            EXPECT_EQ(capacity, want.danger_files.size());
        }
        EXPECT_EQ(r.target, want.target);
        // OR-ing the padding fields lets one comparison cover them: a single bit set in any of
        // them makes the result differ from 0.
        EXPECT_EQ(r.pad_28 | r.pad_68 | r.pad_260 | r.pad_284 | r.pad_460 | r.fp.pad_36, 0u);
        EXPECT_EQ(r.check_buf.pad_20 | r.file_op_name.pad_20 | r.file_op_content.pad_20, 0u);
        EXPECT_TRUE(all_zero(r.pad_437, sizeof r.pad_437));
        {
            SCOPED_TRACE("fp");
            check_fp_set(area(), addrs[i] + offsetof(rule, fp), want.fp);
        }
    }
}

TEST_F(ExamplesStorage, RulesGroupsListTheirRulesInRulesOrder) {
    std::vector<const unsigned char*> addrs;
    std::vector<rule> recs;
    ASSERT_NO_FATAL_FAILURE(rules_list(addrs, recs));
    std::map<int64_t, const unsigned char*> rule_at;
    // Remembers where each rule record lies, so that a member link can be compared by address. A
    // link to an equal copy of the rule would not pass.
    for (std::size_t i = 0; i < recs.size(); ++i) rule_at[recs[i].id] = addrs[i];

    const unsigned char* p = reinterpret_cast<const unsigned char*>(g_.rules_groups);
    for (const auto& want : kRulesGroups) {
        SCOPED_TRACE("group " + std::to_string(want.group_id));
        ASSERT_NE(p, nullptr) << "group list ends early";
        rules_group grp{};
        ASSERT_TRUE(area().read(p, grp));
        EXPECT_EQ(grp.group_id, want.group_id);
        EXPECT_EQ(grp.reserved, 0u);
        std::string name;
        ASSERT_TRUE(area().str(grp.group_name, name));
        EXPECT_EQ(name, want.name);
        EXPECT_EQ(grp.app_name_id, want.app_name_id);
        EXPECT_EQ(grp.enabled, want.enabled);

        const unsigned char* link = reinterpret_cast<const unsigned char*>(grp.members);
        for (int64_t id : want.members) {
            SCOPED_TRACE("member " + std::to_string(id));
            ASSERT_NE(link, nullptr) << "member list ends early";
            group_member_link l{};
            ASSERT_TRUE(area().read(link, l));
            // Confirms that the id is known before the lookup, since indexing a std::map with a
            // missing key would insert a null address.
            ASSERT_EQ(rule_at.count(id), 1u);
            EXPECT_EQ(reinterpret_cast<const unsigned char*>(l.rule_record), rule_at[id])
                << "the link must point at the rule record in the rules list";
            link = reinterpret_cast<const unsigned char*>(l.next);
        }
        // Both lists have to end exactly where the table does. This covers the members of one
        // group; the check after the loop covers the groups.
        EXPECT_EQ(link, nullptr) << "more members than expected";
        p = reinterpret_cast<const unsigned char*>(grp.next);
    }
    EXPECT_EQ(p, nullptr) << "more groups than expected";
}

}  // namespace
