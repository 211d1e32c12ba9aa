// The pattern database: files laid out by the writer from small
// descriptions, attached through the public header from a temporary install
// root, and judged call by call.
#include <gtest/gtest.h>

#include <hs/hs.h>
#include <pcre.h>

#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"
#include "pd_descriptors.h"
#include "pd_files.h"
#include "install_root.h"
#include "pattern_db.h"
#include "pattern_db_format.h"
#include "pattern_db_writer.h"
#include "tavo_storage.h"
#include "whitelist_test_util.h"

// Descriptions are written with designated initialisers that name only the
// fields a case sets; the others keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using tavo_test::InstallRoot;
using tavo_test::read_file;
using tavo_test::set_mtime;

// The function returns a value, so it cannot use ASSERT. It records the writer's message and
// returns an empty string, and the calling test runs on with that.
std::string lay_out(const pd_description& d) {
    std::string error;
    const auto bytes = lay_out_pattern_database(d, &error);
    EXPECT_TRUE(bytes.has_value()) << error;
    return bytes.value_or(std::string());
}

// T decides how many bytes are overwritten, so calls with a plain number name the type: a bare 0
// would be an int and change four bytes of an eight-byte word. The offset is not checked and must
// leave room for the value.
template <typename T>
void patch(std::string& bytes, std::size_t offset, T value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Copying byte by byte allows offsets that are not aligned for T. The offset has to lie inside the
// bytes, as there is no check here either.
template <typename T>
T peek(const std::string& bytes, std::size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

// A file without its length word (its trailer made to match).
std::string unchecked(std::string bytes) {
    // The word is changed before resealing, because the trailer has to match the bytes as they
    // finally stand. That leaves the length as the one thing wrong with the file.
    patch<uint64_t>(bytes, PD_LENGTH_OFFSET, 0);
    return tavo_test::resealed(bytes);
}

// Sets the length word and the check trailer after a test forged the file.
std::string rechecked(std::string bytes) {
    // The length counts the whole file, trailer included, and is written first so that the new
    // checksum covers it.
    patch<uint64_t>(bytes, PD_LENGTH_OFFSET, bytes.size());
    return tavo_test::resealed(bytes);
}

// The expression is still a regular expression, so dots need escaping. The empty fourth field
// means there is no PCRE confirmation, and a Hyperscan match sets the bit by itself.
pd_pattern literal(const std::string& expression, uint32_t bit) { return pd_pattern{expression, 0, bit, "", 0}; }

// The call's parameters and script, set for one check.
void set_call(const std::vector<std::string>& params, const char* script = nullptr) {
    // Parameters are appended one at a time, so those of the previous call have to go first or
    // they would be checked again.
    tavo_free_func_params_new();
    for (const std::string& p : params) tavo_add_func_param_value_add_new(p.c_str(), p.size());
    tavo_set_cur_php_fname(script, nullptr, 1);
}

// The attached database, the call's parameters, the script name and the path override are state of
// the library, not of this object, and outlive a test. TearDown therefore undoes them, even where
// a test has already done part of it.
class PatternDb : public ::testing::Test {
protected:
    void TearDown() override {
        tavo_free_global_copy();
        tavo_free_func_params_new();
        tavo_set_cur_php_fname(nullptr, nullptr, 1);
        tavo_pd_set_v2_database_paths("", "");
    }

    // Writes the file with the writer and attaches the installation.
    void attach(const pd_description& d, const std::string& relative = ".rules.v2") {
        std::string error;
        ASSERT_TRUE(write_pattern_database(d, root.path(relative), &error)) << error;
        ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
        // Version 1 stands for a mapped pattern database and 0 for the rules storage, so this
        // tells a real attach from a fallback that also returned success. An ASSERT here leaves
        // only this helper; the test itself goes on.
        ASSERT_EQ(tavo_get_database_version(), 1);
    }

    // Looked up anew for each check, because tests attach other databases in between and an old
    // pointer would lead into a mapping that is gone.
    static const void* descriptor(const char* name) { return tavo_test::pd_descriptor(name); }

    // The id of the rule that fires for the call (0: none).
    static int32_t fired(const char* function, std::string text = "", int level = 0, int group_id = 0) {
        tavo_recognizer_result r;
        // The result starts as junk, so a field that the check fails to write is not mistaken for
        // a zero it has set.
        std::memset(&r, 0xAB, sizeof r);
        // The text is taken by value because the check wants a writable pointer. The 0 after the
        // size turns log mode off, so a call without a fired rule comes back as not detected.
        tavo_pd_database_check(&r, descriptor(function), text.data(), text.size(), 0, level, group_id);
        return r.detected != 0 ? r.rule_id : 0;
    }

    InstallRoot root;
};

// ---- the writer ----

TEST(PatternDbWriter, RefusesWhatTheFileCannotHold) {
    // Each description breaks one rule and leaves the other fields at their defaults, and the
    // error text must name the offender. With the default of one 64-bit word, the bits run from 0
    // to 63, which makes 64 the first one refused.
    struct Case {
        const char* what;
        pd_description d;
        const char* error_part;
    };
    pd_description too_many_words;
    too_many_words.words = PD_MAX_WORDS + 1;
    pd_description bit_past_set;
    bit_past_set.functions.push_back({.name = "f", .rules = {{.id = 1, .mask_bits = {64}}}});
    pd_description unknown_group;
    // The group is an index into the description's list of groups, which is empty here, so even
    // index 0 names nothing.
    unknown_group.functions.push_back({.name = "f", .rules = {{.id = 1, .group = 0}}});
    pd_description bad_hyperscan;
    bad_hyperscan.functions.push_back({.name = "f", .every_param = {literal("(unclosed", 1)}});
    pd_description bad_pcre;
    // Hyperscan accepts "x"; it is the confirmation that does not compile, so the refusal has to
    // come from PCRE.
    bad_pcre.functions.push_back({.name = "f", .every_param = {{"x", 0, 1, "(unclosed", 0}}});
    const Case cases[] = {
        {"N above the bound", too_many_words, "words"},
        {"mask bit past N words", bit_past_set, "bit 64"},
        {"group index not described", unknown_group, "group 0"},
        {"Hyperscan refuses", bad_hyperscan, "(unclosed"},
        {"PCRE refuses", bad_pcre, "(unclosed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string error;
        EXPECT_FALSE(lay_out_pattern_database(c.d, &error).has_value());
        EXPECT_NE(error.find(c.error_part), std::string::npos) << error;
    }
}

// The exclude list and the function's parameter pattern each give one database, which is why the
// walk has to count two. Neither pattern needs confirmation, yet the first confirmed id is still
// set to 64, just past the ids of the plain bits.
TEST(PatternDbWriter, DatabasesAreAlignedBaselineImagesAndTheHeaderIsChecked) {
    pd_description d;
    d.signature = 42;
    d.exclude_list = {literal("skip", 0)};
    d.functions.push_back({.name = "eval", .letter = 'e', .flags = PD_FLAG_EVERY_PARAM,
                           .every_param = {literal("evil", 20)}});
    const std::string bytes = lay_out(d);
    const auto h = peek<pd_file_header>(bytes, 0);
    EXPECT_EQ(h.magic, PD_MAGIC);
    EXPECT_EQ(h.format, PD_FORMAT);
    EXPECT_EQ(h.signature, 42);
    EXPECT_EQ(h.length, bytes.size());
    EXPECT_EQ(h.split_directory, 0u);
    EXPECT_EQ(h.first_confirmed, 64u);
    // Every database of the scratch list is 64-byte aligned and, copied to a
    // 64-byte aligned address, a baseline block-mode database.
    int databases = 0;
    // The scratch list is an array of eight-byte file offsets closed by a 0.
    for (uint64_t at = h.scratch_list; peek<uint64_t>(bytes, at) != 0; at += 8, ++databases) {
        const uint64_t db = peek<uint64_t>(bytes, at);
        EXPECT_EQ(db % 64, 0u);
        // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 100
        // bytes become 128. The copy takes the rest of the file, since the length of the image is
        // not read here.
        void* image = std::aligned_alloc(64, (bytes.size() + 63) / 64 * 64);
        std::memcpy(image, bytes.data() + db, bytes.size() - db);
        char* info = nullptr;
        ASSERT_EQ(hs_database_info(static_cast<hs_database_t*>(image), &info), HS_SUCCESS);
        EXPECT_NE(std::strstr(info, "Mode: BLOCK"), nullptr) << info;
        // An image built for AVX2 names that feature in its info text and would not run on a
        // processor without it.
        EXPECT_EQ(std::strstr(info, "AVX"), nullptr) << info;
        std::free(info);
        std::free(image);
    }
    EXPECT_EQ(databases, 2);
}

// Comparing with a second layout of the same description also shows that the writer gives the same
// bytes each time. The temporary name must be gone after success and must not be left behind after
// failure.
TEST(PatternDbWriter, WritesThroughATemporaryName) {
    InstallRoot root;
    pd_description d;
    std::string error;
    ASSERT_TRUE(write_pattern_database(d, root.path(".rules.v2"), &error)) << error;
    EXPECT_EQ(read_file(root.path(".rules.v2")), lay_out(d));
    EXPECT_NE(access(root.path(".rules.v2.tmp").c_str(), F_OK), 0);
    // A folder that does not exist: nothing written under either name.
    EXPECT_FALSE(write_pattern_database(d, root.path("missing/.rules.v2"), &error));
    EXPECT_NE(access(root.path("missing/.rules.v2.tmp").c_str(), F_OK), 0);
}

// ---- a file laid out by hand, as the format describes it ----

// A small writer of its own, independent of the project's: every record
// placed by hand, the confirmation table the last records of the file (no
// end marker after it, only the check trailer), and PCRE extra blocks as
// pcre_extra lies in memory.
class hand_written_file {
public:
    std::string bytes = std::string(PD_HEADER_SIZE + 16, '\0');  // header, descriptor list {d, 0}

    // Pads with zero bytes up to the alignment, appends the data and returns its file offset: with
    // 70 bytes so far and an alignment of 8 the record lands at 72. Records are placed before
    // whatever points at them, so the offset is known in time.
    uint64_t place(const void* data, std::size_t size, std::size_t align) {
        while (bytes.size() % align != 0) bytes.push_back('\0');
        const uint64_t at = bytes.size();
        bytes.append(static_cast<const char*>(data), size);
        return at;
    }
    template <typename T>
    void put(uint64_t at, T value) {
        // Overwrites bytes that are already there and does not grow the file, so the position must
        // have been placed before. The header and the descriptor list are filled this way at the
        // end.
        std::memcpy(bytes.data() + at, &value, sizeof value);
    }
    // A block-mode database of expressions with ids, where hs_scan reads it.
    uint64_t place_database(const std::vector<const char*>& expressions, const std::vector<unsigned>& ids) {
        // With this flag Hyperscan reports an expression at most once per scan, however often it
        // matches.
        std::vector<unsigned> flags(expressions.size(), HS_FLAG_SINGLEMATCH);
        hs_database_t* db = nullptr;
        hs_compile_error_t* error = nullptr;
        // A null platform means the machine that runs the test, so these images may use its
        // processor features, unlike the baseline ones of the project's writer.
        EXPECT_EQ(hs_compile_multi(expressions.data(), flags.data(), ids.data(), static_cast<unsigned>(ids.size()),
                                   HS_MODE_BLOCK, nullptr, &db, &error),
                  HS_SUCCESS);
        // hs_database_t is opaque, so its size in memory can be learnt only by way of the
        // serialized form. The image is rebuilt at a 64-byte aligned address and placed at a
        // 64-byte aligned offset, because the bytecode's position inside it depends on that
        // alignment.
        char* serialized = nullptr;
        std::size_t serialized_size = 0, size = 0;
        EXPECT_EQ(hs_serialize_database(db, &serialized, &serialized_size), HS_SUCCESS);
        EXPECT_EQ(hs_serialized_database_size(serialized, serialized_size, &size), HS_SUCCESS);
        void* image = std::aligned_alloc(64, (size + 63) / 64 * 64);
        EXPECT_EQ(hs_deserialize_database_at(serialized, serialized_size, static_cast<hs_database_t*>(image)),
                  HS_SUCCESS);
        const uint64_t at = place(image, size, 64);
        std::free(image);
        std::free(serialized);
        hs_free_database(db);
        return at;
    }
    // A confirmation record: its bit, an extra block (or 0), the pattern.
    uint64_t place_confirmation(uint32_t bit, uint64_t extra, const char* pattern) {
        const char* message = nullptr;
        int offset = 0;
        // A compiled pattern is one block of PCRE_INFO_SIZE bytes and can be copied as it stands.
        // It follows the 16-byte head directly: the bit at 0, the offset of the extra block at 8,
        // the pattern from 16 on.
        pcre* re = pcre_compile(pattern, 0, &message, &offset, nullptr);
        std::size_t size = 0;
        pcre_fullinfo(re, nullptr, PCRE_INFO_SIZE, &size);
        unsigned char head[16] = {};
        std::memcpy(head, &bit, 4);
        std::memcpy(head + 8, &extra, 8);
        const uint64_t at = place(head, sizeof head, 8);
        place(re, size, 1);
        pcre_free(re);
        return at;
    }
    uint64_t place_extra(pcre_extra extra) { return place(&extra, sizeof extra, 8); }
};

TEST_F(PatternDb, AFileOfTheFormatFromAnotherWriterIsReadAsItStands) {
    hand_written_file f;
    // A group record is its id, its app and whether it is enabled: group 1, app 0, enabled.
    uint32_t group[3] = {1, 0, 1};
    const uint64_t group_at = f.place(group, sizeof group, 4);
    // Hyperscan ids 64 and 65 are confirmed: table indexes 0 and 1.
    const uint64_t db = f.place_database({"evil", "conf", "abc"}, {20, 64, 65});
    // One extra block names study data, callout data, tables, a mark and a
    // JIT block at addresses that lead nowhere: none is followed.
    pcre_extra addresses{};
    addresses.flags = PCRE_EXTRA_STUDY_DATA | PCRE_EXTRA_CALLOUT_DATA | PCRE_EXTRA_TABLES | PCRE_EXTRA_MARK |
                      PCRE_EXTRA_EXECUTABLE_JIT;
    addresses.study_data = reinterpret_cast<void*>(0xdead0000ull);
    addresses.callout_data = reinterpret_cast<void*>(0xdead1000ull);
    addresses.tables = reinterpret_cast<const unsigned char*>(0xdead2000ull);
    addresses.mark = reinterpret_cast<unsigned char**>(0xdead3000ull);
    addresses.executable_jit = reinterpret_cast<void*>(0xdead4000ull);
    const uint64_t confirm_conf = f.place_confirmation(21, f.place_extra(addresses), "conf[0-9]+$");
    // The other bounds its run: 50 match calls.
    pcre_extra limited{};
    limited.flags = PCRE_EXTRA_MATCH_LIMIT;
    limited.match_limit = 50;
    const uint64_t confirm_limited = f.place_confirmation(22, f.place_extra(limited), "(?:a|b)*c");
    const char name[] = "eval";
    const uint64_t name_at = f.place(name, sizeof name, 1);
    std::vector<uint64_t> rules;
    // One rule for each bit, with the id 1000 plus the bit. The mask follows the fixed part of the
    // record and takes a single word because N is 1; bit 20 gives the mask 1 << 20.
    for (uint32_t bit : {20u, 21u, 22u}) {
        unsigned char rule[PD_RULE_SIZE + 8] = {};
        const int32_t id = static_cast<int32_t>(1000 + bit);
        const uint32_t action = 1;
        const uint64_t mask = 1ull << bit;
        std::memcpy(rule, &id, 4);
        std::memcpy(rule + 4, &action, 4);
        std::memcpy(rule + 16, &group_at, 8);
        std::memcpy(rule + PD_RULE_SIZE, &mask, 8);
        rules.push_back(f.place(rule, sizeof rule, 8));
    }
    // The name offset is at 0, the letter at 8, the flags at 16 and the database for the
    // parameters at 32. What is left at zero, such as the other databases, counts as absent. The
    // five words behind the fixed part hold the two lists.
    unsigned char descriptor[PD_DESCRIPTOR_SIZE + 8 * 5] = {};
    const uint64_t flags = PD_FLAG_EVERY_PARAM;
    std::memcpy(descriptor, &name_at, 8);
    descriptor[8] = 'e';
    std::memcpy(descriptor + 16, &flags, 8);
    std::memcpy(descriptor + 32, &db, 8);
    // No exclusions (0), the three rules, 0.
    for (int i = 0; i < 3; ++i) std::memcpy(descriptor + PD_DESCRIPTOR_SIZE + 8 + 8 * i, &rules[i], 8);
    const uint64_t descriptor_at = f.place(descriptor, sizeof descriptor, 8);
    // The list names the same database as the descriptor and ends with 0.
    const uint64_t scratch[2] = {db, 0};
    const uint64_t scratch_at = f.place(scratch, sizeof scratch, 8);
    const uint64_t table[2] = {confirm_conf, confirm_limited};
    const uint64_t table_at = f.place(table, sizeof table, 8);  // the file's last bytes
    // The header is filled last because it holds offsets that are known only once everything is
    // placed: signature at 16, N at 20, the first confirmed id at 24, the confirmation table at 48
    // and the scratch list at 56.
    f.put<uint64_t>(0, PD_MAGIC);
    f.put<uint64_t>(8, PD_FORMAT);
    f.put<int32_t>(16, 77);
    f.put<int32_t>(20, 1);
    f.put<uint32_t>(24, 64);
    f.put<uint64_t>(48, table_at);
    f.put<uint64_t>(56, scratch_at);
    f.put<uint64_t>(PD_HEADER_SIZE, descriptor_at);
    // Guards the point of the layout: nothing follows the table before the trailer is added, so a
    // reader that looks for an end mark would run into the trailer.
    ASSERT_EQ(f.bytes.size(), table_at + sizeof table);
    f.bytes = tavo_test::sealed(f.bytes);

    root.put(f.bytes, ".rules.v2");
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    ASSERT_EQ(tavo_get_database_version(), 1);
    EXPECT_EQ(tavo_get_current_db_sig(), 77);
    // The text is 121 characters long and does match the pattern, but needs more than the 50 match
    // calls that its extra block allows, so it must count as not confirmed.
    std::string long_run;
    for (int i = 0; i < 60; ++i) long_run += "ab";
    long_run += "c";
    struct Case {
        const char* what;
        std::string param;
        int32_t rule;
    };
    const Case cases[] = {
        {"plain pattern", "evil", 1020},
        {"confirmed, extra block of addresses", "conf12", 1021},
        {"found but not confirmed", "conf", 0},
        {"confirmed within the match limit", "abc", 1022},
        {"past the match limit", long_run, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        set_call({c.param});
        EXPECT_EQ(fired("eval"), c.rule);
    }
    tavo_free_global_copy();
    // A table entry that names no PCRE pattern, or lies outside, or a
    // misaligned record, rejects the match where it is used.
    for (uint64_t forged : {descriptor_at, uint64_t{1} << 40, confirm_limited + 1, uint64_t{0}}) {
        SCOPED_TRACE(forged);
        std::string b = f.bytes;
        // Offset 8 is entry 1, the confirmation of "abc". The file still attaches, as the entries
        // are looked at when a match needs them, and "conf12", which uses entry 0, goes on
        // working.
        patch<uint64_t>(b, table_at + 8, forged);
        root.put(tavo_test::resealed(b), ".rules.v2");
        ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
        ASSERT_EQ(tavo_get_database_version(), 1);
        set_call({"abc"});
        EXPECT_EQ(fired("eval"), 0);
        set_call({"conf12"});
        EXPECT_EQ(fired("eval"), 1021);
        tavo_free_global_copy();
    }
}

// ---- attach ----

TEST_F(PatternDb, ChoosesTheNewerCandidateTheVersionedOneOnATie) {
    // The signature tells which file was mapped: 1 is written into the versioned file and 2 into
    // the one in the root.
    struct Case {
        const char* what;
        bool first, second;
        long first_mtime, second_mtime;
        int64_t signature;  // 0: no database
    };
    const Case cases[] = {
        {"only the versioned file", true, false, 1000, 0, 1},
        {"only the root file", false, true, 0, 1000, 2},
        {"same second: versioned", true, true, 1000, 1000, 1},
        {"versioned older", true, true, 999, 1000, 2},
        {"versioned newer", true, true, 1001, 1000, 1},
        {"neither", false, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row gets a root of its own, so a file left by an earlier row cannot compete.
        InstallRoot fresh;
        pd_description d;
        std::string error;
        if (c.first) {
            d.signature = 1;
            // The writer does not create folders, so an empty file is put there first and then
            // replaced.
            fresh.put("", TAVO_PD_SIGS_PATH);  // its folders
            ASSERT_TRUE(write_pattern_database(d, fresh.path(TAVO_PD_SIGS_PATH), &error)) << error;
            // The time is set after writing, since writing the file would change it again.
            set_mtime(fresh.path(TAVO_PD_SIGS_PATH), c.first_mtime, 900000000);
        }
        if (c.second) {
            d.signature = 2;
            ASSERT_TRUE(write_pattern_database(d, fresh.path(TAVO_PD_PATH), &error)) << error;
            set_mtime(fresh.path(TAVO_PD_PATH), c.second_mtime);
        }
        EXPECT_EQ(tavo_pd_database_init(), c.signature != 0 ? 1 : 0);
        EXPECT_EQ(tavo_get_current_db_sig(), c.signature);
        if (c.signature != 0) {
            EXPECT_EQ(std::string(tavo_get_current_db_path()),
                      fresh.path(c.signature == 1 ? TAVO_PD_SIGS_PATH : TAVO_PD_PATH));
        }
        tavo_pd_database_deinit();
    }
}

TEST_F(PatternDb, SetPathsOverrideTheInstallRoot) {
    pd_description d;
    d.signature = 9;
    std::string error;
    ASSERT_TRUE(write_pattern_database(d, root.path("elsewhere.v2"), &error)) << error;
    // The file's name is not one that is looked for in the install root, so nothing is found until
    // its path is set. Here it is set as the second candidate, with none given for the first.
    EXPECT_EQ(tavo_pd_database_init(), 0);
    tavo_pd_set_v2_database_paths(nullptr, root.path("elsewhere.v2").c_str());
    EXPECT_EQ(tavo_pd_database_init(), 1);
    EXPECT_EQ(tavo_get_current_db_sig(), 9);
}

// A file with one function whose every-parameter database has a plain and
// a confirmed pattern, for the refusal cases to forge.
pd_description small_description() {
    pd_description d;
    d.signature = 5;
    // Bit 1 starts out set and keeps the script rules available as a fallback. The one rule
    // listens to bit 20; bit 21 is set by the confirmed pattern but has no rule until a test adds
    // one.
    d.initial_bits = {1};
    d.functions.push_back({.name = "eval", .letter = 'e', .flags = PD_FLAG_EVERY_PARAM,
                           .every_param = {literal("evil", 20), {"conf", 0, 21, "conf[0-9]+$", 0}},
                           .rules = {{.id = 1001, .group = 0, .mask_bits = {20}}}});
    d.groups = {{1, 0, 1}};
    return d;
}

// The descriptor list starts right behind the header, and its entries are file offsets.
uint64_t first_descriptor(const std::string& bytes) { return peek<uint64_t>(bytes, PD_HEADER_SIZE); }

// Each file is tried twice: on its own, where the attach must fail, and through the whole
// installation, where the rules storage must take over. The sound file is attached at the end to
// show that it was the damage that got the others refused.
TEST_F(PatternDb, RefusedFilesFallBackToTheRulesStorage) {
    const std::string good = lay_out(small_description());
    const uint64_t desc = first_descriptor(good);
    const uint64_t db = peek<uint64_t>(good, desc + offsetof(pd_function_descriptor, every_param_db));
    struct Case {
        const char* what;
        std::string bytes;
    };
    // Changes a copy, then corrects length and checksum, so that the file gets past those two
    // checks and is refused for the changed field itself.
    auto forged = [&](auto change) {
        std::string b = good;
        change(b);
        return rechecked(b);
    };
    // The file position of the word in the Hyperscan image that says where its bytecode starts,
    // counted from the image.
    const uint64_t bytecode_word = db + offsetof(hs_image_header, bytecode);
    // The entries on length, truncation, trailer and checksum do not go through forged(), which
    // would repair the very thing they damage.
    const Case cases[] = {
        {"empty", ""},
        {"foreign", "not a pattern database at all, but long enough to hold a header......................."},
        {"header cut short", good.substr(0, 60)},
        {"magic", forged([](std::string& b) { patch<uint64_t>(b, 0, 0x3600360036003601ull); })},
        {"format", forged([](std::string& b) { patch<uint64_t>(b, 8, 0x701); })},
        {"N 0", forged([](std::string& b) { patch<int32_t>(b, 20, 0); })},
        {"N negative", forged([](std::string& b) { patch<int32_t>(b, 20, -1); })},
        {"N above the bound", forged([](std::string& b) { patch<int32_t>(b, 20, PD_MAX_WORDS + 1); })},
        {"length", [&] { std::string b = good; patch<uint64_t>(b, PD_LENGTH_OFFSET, b.size() + 1); return b; }()},
        {"truncated", good.substr(0, good.size() - 1)},
        {"length word 0", unchecked(good)},
        {"no check trailer", [&] {
             // The length is corrected for the shortened file, which leaves the absent trailer as
             // the reason to refuse it.
             std::string b = good.substr(0, good.size() - PD_TRAILER_SIZE);
             patch<uint64_t>(b, PD_LENGTH_OFFSET, b.size());
             return b;
         }()},
        {"checksum", [&] { std::string b = good; b[PD_HEADER_SIZE + 2] ^= 0x10; return b; }()},
        {"trailer's checksum word", [&] { std::string b = good; b[b.size() - 6] ^= 1; return b; }()},
        {"trailer's magic", [&] { std::string b = good; b[b.size() - 16] ^= 1; return b; }()},
        {"database misaligned",
         forged([&](std::string& b) { patch<uint64_t>(b, desc + offsetof(pd_function_descriptor, every_param_db), db + 8); })},
        {"database past the end", forged([&](std::string& b) {
             // The end of the file is rounded up to a multiple of 64, so the offset is properly
             // aligned and only the range check can refuse it.
             patch<uint64_t>(b, desc + offsetof(pd_function_descriptor, every_param_db), (b.size() + 63) / 64 * 64);
         })},
        {"database is no database",
         forged([&](std::string& b) { patch<uint64_t>(b, desc + offsetof(pd_function_descriptor, every_param_db), 64); })},
        // Hyperscan follows this offset before it checks anything.
        {"bytecode offset outside the file", forged([&](std::string& b) { patch<uint32_t>(b, bytecode_word, 0x7fffff00u); })},
        {"bytecode offset outside the image", forged([&](std::string& b) { patch<uint32_t>(b, bytecode_word, 128); })},
        {"bytecode offset into the header", forged([&](std::string& b) { patch<uint32_t>(b, bytecode_word, 0); })},
        {"bytecode length past the file", forged([&](std::string& b) { patch<uint32_t>(b, db + 8, 0x7fffffffu); })},
    };
    const std::string rules = tavo_test::build_rules(
        {{"rules.yaml", read_file(std::string(FIXTURES_DIR) + "/attach-every-expression/rules.yaml")},
         {"rce_patterns_list", read_file(std::string(FIXTURES_DIR) + "/attach-every-expression/rce_patterns_list")}});
    root.put(rules, ".rules");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.put(c.bytes, ".rules.v2");
        EXPECT_EQ(tavo_pd_database_init(), 0);
        ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
        EXPECT_EQ(tavo_get_database_version(), 0);
        // 7 is the signature that comes with the fixture's rules, which proves that the rules
        // storage was attached and not simply nothing.
        EXPECT_EQ(tavo_get_current_db_sig(), 7);
        tavo_recognizer_result r{};
        // A return of 0 says that there is no pattern database, not that the request is clear; the
        // caller then has to use the rules storage.
        EXPECT_EQ(tavo_pd_database_check_rinit(&r, 0, 0, "", 0), 0);
        EXPECT_EQ(tavo_pd_database_func_foreach([](const char*, const char*, int, int, const void*) {}), 0);
        tavo_free_global_copy();
    }
    // The same file, sound, is mapped.
    root.put(good, ".rules.v2");
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_EQ(tavo_get_database_version(), 1);
    EXPECT_EQ(tavo_get_current_db_sig(), 5);
    tavo_free_global_copy();
    EXPECT_EQ(tavo_get_current_db_sig(), 0);
}

// A damaged file is refused with a notice that names it and says why; the
// rules storage beside it is attached instead.
TEST_F(PatternDb, ADamagedFileIsRefusedWithANotice) {
    std::string bytes = lay_out(small_description());
    // A single flipped bit in the middle leaves the length and the header's magic right, so it
    // falls to the checksum to notice it.
    bytes[bytes.size() / 2] ^= 0x01;
    root.put(tavo_test::build_rules({{"rules.yaml", read_file(std::string(FIXTURES_DIR) +
                                                              "/attach-every-expression/rules.yaml")},
                                     {"rce_patterns_list", read_file(std::string(FIXTURES_DIR) +
                                                                     "/attach-every-expression/rce_patterns_list")}}),
             ".rules");
    root.put(bytes, ".rules.v2");
    ASSERT_EQ(tavo_make_global_copy(nullptr), 0);
    EXPECT_EQ(tavo_get_database_version(), 0);
    const std::string notices = tavo_attach_notices();
    EXPECT_NE(notices.find(root.path(".rules.v2") + ": pattern database refused: no check trailer, or its checksum "
                                                    "does not match"),
              std::string::npos)
        << notices;
    EXPECT_NE(pd_last_refusal, nullptr);
}

// Offsets that point anywhere are absent, not followed.
TEST_F(PatternDb, ForgedOffsetsCountAsAbsent) {
    std::string bytes = lay_out(small_description());
    const uint64_t desc = first_descriptor(bytes);
    // The function has no exclusions, so that list is just its closing 0, and the first rule
    // offset comes eight bytes behind the fixed part of the descriptor.
    const uint64_t rule = peek<uint64_t>(bytes, desc + PD_DESCRIPTOR_SIZE + 8);
    // The rule's group and description point past the end; a second
    // descriptor entry points past the end and the list then never ends.
    patch<uint64_t>(bytes, rule + offsetof(pd_rule_record, description), 1ull << 40);
    std::string no_group = bytes;
    // The file size is the first offset that lies outside the file, the closest miss there is.
    patch<uint64_t>(no_group, rule + offsetof(pd_rule_record, group), bytes.size());
    root.put(rechecked(no_group), ".rules.v2");
    ASSERT_EQ(tavo_pd_database_init(), 1);
    set_call({"evil"});
    EXPECT_EQ(fired("eval"), 0) << "a rule without a group never fires";
    tavo_pd_database_deinit();

    root.put(rechecked(bytes), ".rules.v2");
    ASSERT_EQ(tavo_pd_database_init(), 1);
    tavo_recognizer_result r{};
    // In this file the group is sound and only the description leads nowhere, so the rule still
    // fires and reports a null description. Code that prints descriptions has to expect that.
    tavo_pd_database_check(&r, descriptor("eval"), nullptr, 0, 0, 0, 0);
    EXPECT_EQ(r.rule_id, 1001);
    EXPECT_EQ(r.description, nullptr);
    // A descriptor address outside the mapping reads as an empty descriptor.
    char outside[64] = {};
    char info[3];
    tavo_pd_database_make_info(outside, info);
    // The literal is split because "\00" would be read as one octal escape. The length of 3 is
    // given because the first byte is a zero.
    EXPECT_EQ(std::string(info, 3), std::string("\0" "0" "\x30", 3));
    tavo_pd_database_check(&r, outside, nullptr, 0, 0, 0, 0);
    EXPECT_EQ(r.detected, 0u);
    // Offset 0 stands for absent, although the file does have a byte there; 8 lies in the header
    // and is a usable offset.
    EXPECT_EQ(tavo_pd_database_ptr(0), nullptr);
    EXPECT_EQ(tavo_pd_database_ptr(~0ull), nullptr);
    EXPECT_EQ(tavo_pd_database_ptr(1ull << 40), nullptr);
    EXPECT_NE(tavo_pd_database_ptr(8), nullptr);
}

// ---- scanning ----

TEST_F(PatternDb, ConfirmationRunsOnlyAtOrAboveTheFirstConfirmedId) {
    pd_description d = small_description();
    // small_description() has no rule for bit 21, so without this one a confirmed match could not
    // be seen from outside.
    d.functions[0].rules.push_back({.id = 1002, .group = 0, .mask_bits = {21}});
    attach(d);
    struct Case {
        const char* param;
        int32_t rule;
    };
    const Case cases[] = {
        {"evil", 1001},            // plain id: its own bit, no PCRE
        {"xx evil xx", 1001},      // a plain match anywhere
        {"conf123", 1002},         // confirmed: the record's bit
        {"xx conf123", 0},         // Hyperscan matches, PCRE is anchored at the start
        {"conf12x", 0},            // PCRE must match through the end
        {"harmless", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        set_call({c.param});
        EXPECT_EQ(fired("eval"), c.rule);
    }
}

// Each of the five functions has one scan flag, one database with the same pattern and the same
// rule. The rows put "hit" into the function's own input, then into the others alone, where it
// must not count.
TEST_F(PatternDb, EachDatabaseKindScansItsOwnInput) {
    pd_description d;
    d.groups = {{1, 0, 1}};
    struct Kind {
        const char* name;
        uint64_t flag;
        pd_database pd_function::*db;
    };
    const Kind kinds[] = {
        {"text", PD_FLAG_CALL_TEXT, &pd_function::call_text},
        {"every", PD_FLAG_EVERY_PARAM, &pd_function::every_param},
        {"script", PD_FLAG_SCRIPT_NAME, &pd_function::script_name},
        {"first", PD_FLAG_PARAM0, &pd_function::param0},
        {"second", PD_FLAG_PARAM1, &pd_function::param1},
    };
    for (const Kind& k : kinds) {
        // The member pointer selects the list that belongs to the flag, so flag and database
        // cannot get out of step.
        pd_function f{.name = k.name, .letter = 'x', .flags = k.flag};
        (f.*k.db).push_back(literal("hit", 30));
        f.rules = {{.id = 30, .group = 0, .mask_bits = {30}}};
        d.functions.push_back(f);
    }
    // The copied flags 0x4, 0x8 and 0x10 are bits 2, 3 and 4 of word 0.
    d.functions.push_back({.name = "copied", .flags = PD_FLAG_SCRIPT_NAME,
                           .rules = {{.id = 3, .group = 0, .mask_bits = {3}}, {.id = 4, .group = 0, .mask_bits = {4}}}});
    attach(d);
    struct Case {
        const char* function;
        std::string text;
        std::vector<std::string> params;
        const char* script;
        int32_t rule;
    };
    const Case cases[] = {
        {"text", "hit|", {}, nullptr, 30},
        {"text", "e|", {"hit"}, "/hit.php", 0},
        {"every", "", {"a", "b", "a hit"}, nullptr, 30},
        {"every", "hit", {"a"}, "/hit.php", 0},
        {"script", "", {}, "/var/www/hit.php", 30},
        {"script", "hit", {"hit"}, "/var/www/x.php", 0},
        {"first", "", {"hit", "x"}, nullptr, 30},
        {"first", "", {"x", "hit"}, nullptr, 0},
        {"second", "", {"x", "hit"}, nullptr, 30},
        {"second", "", {"hit"}, nullptr, 0},
        {"copied", "", {}, nullptr, 4},
    };
    // The "copied" function has no pattern at all: its rule 4 fires because the script-name flag
    // itself is bit 4 of the call's word, and rule 3 stays silent because that flag is not set.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.text);
        set_call(c.params, c.script);
        EXPECT_EQ(fired(c.function, c.text), c.rule);
    }
}

// The scans of a short parameter and of the script name are kept from one
// check to the next: the same texts give the same answer, another text or
// another script its own, and a database attached in its place (mapped where
// the first was) is scanned afresh.
TEST_F(PatternDb, KeptScansAnswerForTheirTextAndTheirDatabase) {
    // Builds the same two functions around other patterns. The second database swaps what hits and
    // what misses, so an answer kept from the first one would give the wrong verdict for the same
    // text.
    const auto description = [](const char* every, const char* script) {
        pd_description d;
        d.groups = {{1, 0, 1}};
        d.functions.push_back({.name = "f", .letter = 'x', .flags = PD_FLAG_EVERY_PARAM,
                               .every_param = {literal(every, 30)}, .rules = {{.id = 30, .group = 0, .mask_bits = {30}}}});
        d.functions.push_back({.name = "s", .letter = 'y', .flags = PD_FLAG_SCRIPT_NAME,
                               .script_name = {literal(script, 31)}, .rules = {{.id = 31, .group = 0, .mask_bits = {31}}}});
        return d;
    };
    attach(description("hit", "/a.php"));
    // The order matters: a repeat may be answered from what was kept, the miss in between needs
    // its own answer, and the first text must then still be right.
    const struct {
        const char* function;
        std::vector<std::string> params;
        const char* script;
        int32_t rule;
    } first[] = {{"f", {"a hit"}, nullptr, 30}, {"f", {"a hit"}, nullptr, 30}, {"f", {"a miss"}, nullptr, 0},
                 {"f", {"a hit"}, nullptr, 30}, {"s", {}, "/var/a.php", 31}, {"s", {}, "/var/a.php", 31},
                 {"s", {}, "/var/b.php", 0},    {"s", {}, "/var/a.php", 31}};
    for (const auto& c : first) {
        SCOPED_TRACE(std::string(c.function) + " " + (c.params.empty() ? c.script : c.params[0]));
        set_call(c.params, c.script);
        EXPECT_EQ(fired(c.function), c.rule);
    }
    // No free comes before this attach, so the new database replaces one that is still in use. "a
    // hit" fired rule 30 until now and must give 0 from here on.
    attach(description("miss", "/b.php"));
    const struct {
        const char* function;
        std::vector<std::string> params;
        const char* script;
        int32_t rule;
    } second[] = {{"f", {"a hit"}, nullptr, 0}, {"f", {"a miss"}, nullptr, 30}, {"s", {}, "/var/a.php", 0},
                  {"s", {}, "/var/b.php", 31}};
    for (const auto& c : second) {
        SCOPED_TRACE(std::string(c.function) + " " + (c.params.empty() ? c.script : c.params[0]));
        set_call(c.params, c.script);
        EXPECT_EQ(fired(c.function), c.rule);
    }
}

// Kept answers of long texts and of more texts than the table holds: each
// text still gets its own verdict, the first time and every time after,
// and a text past the kept length is scanned each time.
TEST_F(PatternDb, KeptScansOfManyLongTextsAnswerForTheirText) {
    pd_description d;
    d.groups = {{1, 0, 1}};
    d.functions.push_back({.name = "f", .letter = 'x', .flags = PD_FLAG_EVERY_PARAM,
                           .every_param = {literal("/hit/", 30)}, .rules = {{.id = 30, .group = 0, .mask_bits = {30}}}});
    d.functions.push_back({.name = "t", .letter = 'x', .flags = PD_FLAG_CALL_TEXT,
                           .call_text = {literal("/hit/", 31)}, .rules = {{.id = 31, .group = 0, .mask_bits = {31}}}});
    attach(d);
    // Call texts longer than a kept parameter, of one length, hits and
    // misses in turn and repeated: each gets its own verdict.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 12; ++i) {
            // The texts share their length and nearly all their bytes. The marker moves by 40 each
            // time, up to byte 440, so a comparison of length and beginning would mix them up.
            std::string text(900, 'a');
            text.replace(static_cast<std::size_t>(40 * i), 5, i % 2 == 0 ? "/hit/" : "/hot/");
            SCOPED_TRACE(i);
            set_call({});
            // The second check of the same text may use a kept answer. ASSERT stops at the first
            // wrong verdict, where a fault in the table could otherwise print thousands of
            // failures.
            ASSERT_EQ(fired("t", text), i % 2 == 0 ? 31 : 0);
            ASSERT_EQ(fired("t", text), i % 2 == 0 ? 31 : 0);
        }
    // Texts of one length that differ in one byte, hits and misses; long
    // enough to be past a short-text memo, and two past any kept length.
    std::vector<std::pair<std::string, int32_t>> texts;
    // The number is padded to five digits and "/hot/" is as long as "/hit/", so the 2500 texts
    // have one length. Every third one is a hit.
    for (int i = 0; i < 2500; ++i) {
        char number[16];
        std::snprintf(number, sizeof number, "%05d", i);
        const std::string dir = i % 3 == 0 ? "/hit/" : "/hot/";
        texts.push_back({"/usr/share/php/Vendor/Package" + dir + "Component/Sub/" + number + "/Class.php",
                         i % 3 == 0 ? 30 : 0});
    }
    // These two differ in one byte, which comes after 300 equal ones; a key made from the
    // beginning of the text could not tell them apart.
    texts.push_back({std::string(300, 'a') + "/hit/x.php", 30});
    texts.push_back({std::string(300, 'a') + "/hot/x.php", 0});
    // The second round takes every seventh text, so that kept answers are asked for in another
    // order than the one they were stored in.
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < texts.size(); i += (round == 1 ? 7 : 1)) {
            SCOPED_TRACE(texts[i].first);
            set_call({texts[i].first}, nullptr);
            ASSERT_EQ(fired("f"), texts[i].second);
        }
}

TEST_F(PatternDb, ExcludeAndDomainListsSetTheirConditionBits) {
    pd_description d;
    d.groups = {{1, 0, 1}};
    // Bits 8 and 9 are set from the start and stand for "nothing was excluded"; bits 7 and 10 are
    // set by a hit in the lists.
    d.initial_bits = {8, 9};
    d.exclude_list = {literal("skip", 0)};
    d.domain_black_list = {literal("bad\\.co", 0)};
    // Rules are tried in order, so a hit gives 7 before 8 is looked at, and without a hit bit 8 is
    // what remains. One of the two fires for each call, which separates "not excluded" from
    // "nothing happened".
    d.functions.push_back({.name = "exclude_args", .flags = PD_FLAG_EXCLUDE_PARAMS,
                           .rules = {{.id = 7, .group = 0, .mask_bits = {7}}, {.id = 8, .group = 0, .mask_bits = {8}}}});
    d.functions.push_back({.name = "exclude_args2", .flags = PD_FLAG_EXCLUDE_PARAMS_2,
                           .rules = {{.id = 7, .group = 0, .mask_bits = {7}}, {.id = 8, .group = 0, .mask_bits = {8}}}});
    d.functions.push_back({.name = "exclude_script", .flags = PD_FLAG_EXCLUDE_SCRIPT,
                           .rules = {{.id = 9, .group = 0, .mask_bits = {9}}}});
    d.functions.push_back({.name = "domain", .flags = PD_FLAG_DOMAIN,
                           .rules = {{.id = 10, .group = 0, .mask_bits = {10}}}});
    attach(d);
    struct Case {
        const char* function;
        std::vector<std::string> params;
        const char* script;
        int32_t rule;
    };
    const Case cases[] = {
        {"exclude_args", {"x", "skips"}, nullptr, 7},       // 5 bytes: scanned
        {"exclude_args", {"skip"}, nullptr, 8},             // 4 bytes: never scanned
        {"exclude_args", {"skip!", "skips"}, nullptr, 7},   // stops at the first hit
        {"exclude_args", {"plain text"}, nullptr, 8},
        {"exclude_args2", {"a skip"}, nullptr, 7},
        {"exclude_args", {"/www/skip.php"}, nullptr, 7},    // the same text as a script below
        {"exclude_script", {}, "/www/skip.php", 0},         // bit 9 cleared
        {"exclude_script", {}, "/www/page.php", 9},
        {"exclude_script", {}, "skip", 9},                  // 4 bytes: not scanned
        {"domain", {"http://www.bad.com/x"}, nullptr, 10},
        {"domain", {"bad.co"}, nullptr, 10},
        {"domain", {"http://good.org/bad.co"}, nullptr, 0}, // only the host is scanned
        {"domain", {"bad.c"}, nullptr, 0},
    };
    // Twice: the second time the scans' kept answers give the same verdicts.
    for (int pass = 0; pass < 2; ++pass)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.function) + (c.params.empty() ? "" : " " + c.params[0]) + " pass " +
                         std::to_string(pass));
            set_call(c.params, c.script);
            EXPECT_EQ(fired(c.function), c.rule);
        }
    // The domain scan: a parameter of 4 bytes is not scanned, one of 5 is.
    pd_description four;
    four.groups = {{1, 0, 1}};
    four.domain_black_list = {literal("^a\\.co", 0)};
    four.functions.push_back({.name = "domain", .flags = PD_FLAG_DOMAIN,
                              .rules = {{.id = 10, .group = 0, .mask_bits = {10}}}});
    tavo_free_global_copy();
    attach(four);
    set_call({"a.co"});
    EXPECT_EQ(fired("domain"), 0);
    set_call({"a.com"});
    EXPECT_EQ(fired("domain"), 10);
}

TEST_F(PatternDb, ExclusionsClearBitOneAndTheirOwnBit) {
    pd_description d;
    d.groups = {{1, 0, 1}};
    d.initial_bits = {1};
    // An exclusion names the bit to clear and the bits that have to be set for it. They run in
    // order, each on what the earlier ones have left: "foobarbaz" starts with 20, 21 and 22, the
    // first clears 20, and the second then lacks its condition, so rule 22 fires.
    d.functions.push_back({.name = "f", .flags = PD_FLAG_EVERY_PARAM,
                           .every_param = {literal("foo", 20), literal("bar", 21), literal("baz", 22)},
                           .exclusions = {{20, {21}}, {22, {20}}},
                           .rules = {{.id = 20, .group = 0, .mask_bits = {20}}, {.id = 22, .group = 0, .mask_bits = {22}}}});
    attach(d);
    struct Case {
        const char* param;
        int32_t rule;
        bool fallback;  // bit 1 survives
    };
    const Case cases[] = {
        {"foo", 20, true},
        {"foobar", 0, false},     // the first exclusion clears bit 20
        {"baz", 22, true},
        {"foobaz", 20, false},    // the second clears 22 while 20 is still set
        {"foobarbaz", 22, false}, // the first cleared 20, so the second does not apply
        {"none", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.param);
        set_call({c.param});
        EXPECT_EQ(fired("f"), c.rule);
        uint64_t word0 = 0;
        // The word is looked at only when no rule fires, which is when a caller needs it to decide
        // on the script rules. Rows that expect a rule do not reach this check.
        if (match_rules(descriptor("f"), "", 0, 0, 0, &word0) == nullptr) {
            EXPECT_EQ((word0 & PD_BIT_SCRIPT_FALLBACK) != 0, c.fallback);
        }
    }
}

TEST_F(PatternDb, LevelAndGroupSkipARuleAndTheNextMayFire) {
    pd_description d;
    d.initial_bits = {20};
    // The fields are id, app and enabled. A rule names its group by index into this list, while a
    // check asks for a group by id: id 2 is index 1.
    d.groups = {{1, 0, 1}, {2, 0, 0}, {3, 7, 1}};
    // A rule is skipped when its level is below the one asked for. At level 4, rule 1 (level 3)
    // and rule 3 (level 0) fall out, rule 2 sits in a disabled group, and rule 4 is left; at level
    // 10 none is.
    d.functions.push_back({.name = "f",
                           .rules = {{.id = 1, .level = 3, .group = 0, .mask_bits = {20}},
                                     {.id = 2, .level = 9, .group = 1, .mask_bits = {20}},
                                     {.id = 3, .level = 0, .group = -1, .mask_bits = {20}},
                                     {.id = 4, .level = 9, .group = 2, .mask_bits = {20}}}});
    attach(d);
    struct Case {
        int level, group_id;
        int32_t rule;
    };
    const Case cases[] = {
        {3, 0, 1},  // level 3 is tried for level 3
        {0, 0, 1},
        {4, 0, 4},  // skipped for level 4; the disabled group 2 is passed over; group 3 (app 7) takes part
        {4, 2, 2},  // a disabled group requested by id
        {10, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.level) + "/" + std::to_string(c.group_id));
        EXPECT_EQ(fired("f", "", c.level, c.group_id), c.rule);
    }
}

TEST_F(PatternDb, ActionHintsAndKinds) {
    struct Case {
        int32_t id;
        uint32_t action;
        bool bit14;
        uint32_t hint;
        uint32_t kind;
    };
    // The ids sit on the edges of the ranges. With action 4 the hint is 0, except from 80000 to
    // 119999, where it is 1. From 120000 on the kind is 5, an internal rule.
    const Case cases[] = {
        {5, 1, false, 1, 4},       {5, 4, false, 0, 4},      {79999, 4, false, 0, 4}, {80000, 4, false, 1, 4},
        {119999, 4, false, 1, 4},  {5, 0, true, 2, 4},       {5, 4, true, 0, 4},      {90000, 4, true, 1, 4},
        {120000, 4, false, 0, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        // Freed at the top of the loop, so that the database of the last row is still attached for
        // the checks without a fired rule below.
        tavo_free_global_copy();
        pd_description d;
        d.groups = {{1, 0, 1}};
        d.initial_bits = {14, 20};
        d.functions.push_back({.name = "f", .rules = {{.id = c.id, .action = c.action, .group = 0,
                                                        .description = "the rule",
                                                        .mask_bits = c.bit14 ? std::vector<uint32_t>{14, 20}
                                                                             : std::vector<uint32_t>{20}}}});
        attach(d);
        tavo_recognizer_result r;
        std::memset(&r, 0xAB, sizeof r);
        tavo_pd_database_check(&r, descriptor("f"), nullptr, 0, 0, 0, 0);
        EXPECT_EQ(r.detected, 1u);
        EXPECT_EQ(r.rule_id, c.id);
        EXPECT_EQ(r.reserved, 0u);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.action_hint, c.hint);
        EXPECT_STREQ(r.description, "the rule");
        EXPECT_STREQ(r.recognizer, c.kind == 5 ? "Internal recognizer" : "Common recognizer");
    }
    // Nothing fires: all zero, or a log entry in log mode.
    tavo_recognizer_result r;
    // Level 99 is above the rule's own level, so nothing can fire. Log mode still reports an entry
    // of kind 2 with rule id 0, so a set detected field alone does not mean that a rule was hit.
    tavo_pd_database_check(&r, descriptor("f"), nullptr, 0, 1, 99, 0);
    EXPECT_EQ(r.detected, 1u);
    EXPECT_EQ(r.kind, 2u);
    EXPECT_EQ(r.rule_id, 0);
    EXPECT_STREQ(r.recognizer, "Log recognizer");
    tavo_pd_database_check(&r, descriptor("f"), nullptr, 0, 0, 99, 0);
    const tavo_recognizer_result zero{};
    EXPECT_EQ(std::memcmp(&r, &zero, sizeof r), 0);
}

// A fired rule whose mask word 0 names a condition that needs the call's
// arguments marks the call: the most recent letter is upper-cased.
TEST_F(PatternDb, ArgumentRulesMarkTheCallInTheQueueBuffer) {
    pd_description d;
    d.groups = {{1, 0, 1}};
    d.initial_bits = {20};
    // Bit 3 is the copy of flag 0x8 and so depends on the arguments, while bit 20 is simply set
    // from the start. This is the only difference between the two functions' rules.
    d.functions.push_back({.name = "marked", .flags = PD_FLAG_EVERY_PARAM,
                           .rules = {{.id = 1, .group = 0, .mask_bits = {3, 20}}}});
    d.functions.push_back({.name = "unmarked", .flags = PD_FLAG_EVERY_PARAM,
                           .rules = {{.id = 2, .group = 0, .mask_bits = {20}}}});
    attach(d);
    for (const auto& [function, letter] : {std::pair{"marked", 'E'}, std::pair{"unmarked", 'e'}}) {
        SCOPED_TRACE(function);
        tavo_queue_buffer_init(0);
        tavo_queue_buffer_add('i');
        tavo_queue_buffer_add('e');
        // The check works on this copy, and the mark must appear in the queue buffer itself. There
        // the latest letter comes first, so 'e' is at index 0.
        std::string text = tavo_queue_buffer_string();
        EXPECT_NE(fired(function, text), 0);
        EXPECT_EQ(tavo_queue_buffer_string()[0], letter);
    }
    // TearDown does not reset the queue buffer, so the letters would otherwise stay for the next
    // test.
    tavo_queue_buffer_init(0);
}

TEST_F(PatternDb, ReadModeOpenClearsBit12OnlyThroughTheFileOpenDescriptor) {
    pd_description d;
    d.groups = {{1, 0, 1}};
    d.initial_bits = {12};
    // Bit 12 is set from the start, so rule 12 fires unless the call is recognised as a plain
    // read. Both functions share flag and rule and differ only in the slot of the description they
    // come from.
    const std::vector<pd_rule> rules = {{.id = 12, .group = 0, .mask_bits = {12}}};
    d.file_open = pd_function{.name = "fopen", .letter = 'f', .flags = PD_FLAG_READ_OPEN, .rules = rules};
    d.functions.push_back({.name = "other_open", .flags = PD_FLAG_READ_OPEN, .rules = rules});
    attach(d);
    struct Case {
        const char* function;
        std::vector<std::string> params;
        int32_t rule;
    };
    // The mode is the second parameter. "r+" also writes and does not count as reading, and with
    // "r" as the only parameter there is no mode to judge.
    const Case cases[] = {
        {"fopen", {"/etc/passwd", "r"}, 0},   {"fopen", {"/etc/passwd", "rb"}, 0},
        {"fopen", {"/etc/passwd", "r+"}, 12}, {"fopen", {"/etc/passwd", "w"}, 12},
        {"fopen", {"r"}, 12},                 {"other_open", {"/etc/passwd", "r"}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.params.back());
        set_call(c.params);
        EXPECT_EQ(fired(c.function), c.rule);
    }
}

// The return value says whether a database is attached and the result says whether a rule fired.
// Both have to be looked at, as 1 is returned for a check that found nothing.
TEST_F(PatternDb, RequestStartCheck) {
    tavo_recognizer_result r{};
    EXPECT_EQ(tavo_pd_database_check_rinit(&r, 0, 0, "", 0), 0) << "no database";
    pd_description d;
    d.groups = {{1, 0, 1}};
    d.initial_bits = {20};
    attach(d);
    EXPECT_EQ(tavo_pd_database_check_rinit(&r, 0, 0, "", 0), 1) << "no request-start descriptor";
    EXPECT_EQ(r.detected, 0u);
    tavo_free_global_copy();
    d.request_start = pd_function{.name = "rinit", .rules = {{.id = 130000, .level = 2, .group = 0, .mask_bits = {20}}}};
    attach(d);
    // The rule has level 2: asked for level 3 it is skipped, asked for level 2 it fires.
    EXPECT_EQ(tavo_pd_database_check_rinit(&r, 3, 0, "", 0), 1);
    EXPECT_EQ(r.detected, 0u);
    EXPECT_EQ(tavo_pd_database_check_rinit(&r, 2, 0, "", 0), 1);
    EXPECT_EQ(r.detected, 1u);
    EXPECT_EQ(r.rule_id, 130000);
    // The id is above 120000, yet the kind stays 4 here, unlike in the ordinary check;
    // tavo_check_chain_rinit raises it to 5.
    EXPECT_EQ(r.kind, 4u) << "the caller makes it internal";
}

TEST_F(PatternDb, MakeInfoAndEnumeration) {
    pd_description d;
    d.file_open = pd_function{.name = "fopen", .letter = 'f', .flags = PD_FLAG_READ_OPEN};
    d.functions = {{.name = "eval", .letter = 'e', .flags = PD_FLAG_WRITE_LOG},
                   {.name = "plain", .letter = 'p'},
                   {.name = "nolist", .letter = 0, .flags = PD_FLAG_WRITE_LOG | PD_FLAG_EVERY_PARAM}};
    attach(d);
    // The callback is a plain function pointer, so the lambda cannot capture and the list has to
    // be static. It would survive a repeated run of the test, hence the clear.
    static std::vector<std::string> seen;
    seen.clear();
    EXPECT_EQ(tavo_pd_database_func_foreach([](const char* name, const char* info, int letter, int log, const void* desc) {
                  char bytes[3];
                  tavo_pd_database_make_info(desc, bytes);
                  seen.push_back(std::string(name) + (info == nullptr ? "" : "!") + " " + std::to_string(letter) +
                                 std::to_string(log) + " " + std::string(bytes, 3));
              }),
              1);
    // The two digits say whether there is a letter and whether the call is logged. The last byte
    // is 0x30 when the function neither needs arguments nor is logged, 0x40 for one of the two and
    // 0x50 for both. The file-open function comes first, ahead of the list.
    const std::vector<std::string> expected = {
        "fopen 10 fd\x40",  // 0x1000 needs arguments
        "eval 11 ed\x40",
        "plain 10 p0\x30",
        std::string("nolist 01 ") + std::string("\0d\x50", 3),
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(tavo_pd_database_is_write_log(descriptor("eval")), 1);
    EXPECT_EQ(tavo_pd_database_is_args_requirde(descriptor("eval")), 0);
    EXPECT_EQ(tavo_pd_database_is_args_requirde(descriptor("nolist")), 1);
}

// ---- what the pattern database shares with the storage checks ----

TEST_F(PatternDb, WhitelistedRulesArePassedOverForTheirScriptOnly) {
    // The record names rule 1 for one script. Rule 2 has the same mask, so it takes over there,
    // which shows that the whitelist passes over a single rule and does not end the check.
    root.put(whitelist_test::v4_file({whitelist_test::v4_record("/www/a.php", {1})}), "rules_whitelist");
    pd_description d;
    d.groups = {{1, 0, 1}};
    d.initial_bits = {20};
    d.functions.push_back({.name = "f", .rules = {{.id = 1, .group = 0, .mask_bits = {20}},
                                                  {.id = 2, .group = 0, .mask_bits = {20}}}});
    attach(d);
    set_call({}, "/www/a.php");
    EXPECT_EQ(fired("f"), 2);
    set_call({}, "/www/b.php");
    EXPECT_EQ(fired("f"), 1);
}

// With no pd rule fired and bit 1 still set, the script rules judge the call.
TEST_F(PatternDb, ScriptRulesAreTheFallbackWhileBitOneSurvives) {
    for (const auto& [name, bytes] : tavo_test::build_script_rules(
             read_file(std::string(FIXTURES_DIR) + "/mksbins-two-scripts/rules.yaml")))
        root.put(bytes, "phptavorin.compiled.rules/" + name);
    pd_description d;
    d.groups = {{1, 0, 1}};
    d.initial_bits = {1};
    // The parameter "drop" sets bit 20, which meets the exclusion's condition. Bit 21 was not set
    // anyway; what counts is that an exclusion clears bit 1 as well. Rule 9 waits for bit 22,
    // which nothing sets, so the database itself has no verdict.
    d.functions.push_back({.name = "f", .flags = PD_FLAG_EVERY_PARAM, .every_param = {literal("drop", 20)},
                           .exclusions = {{21, {20}}},
                           .rules = {{.id = 9, .group = 0, .mask_bits = {22}}}});
    pd_description no_fallback = d;
    no_fallback.initial_bits = {};
    attach(d);
    struct Case {
        const char* script;
        std::vector<std::string> params;
        std::string text;
        int32_t rule;
    };
    const Case cases[] = {
        {"/a.php", {}, "A|", 3},          // the script's own rules
        {"/b.php", {}, "<?php", 2},       // the rules for every script
        {"/a.php", {"drop"}, "A|", 0},    // an exclusion cleared bit 1
        {"/b.php", {}, "A|", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.script) + " " + c.text);
        set_call(c.params, c.script);
        EXPECT_EQ(fired("f", c.text), c.rule);
    }
    tavo_free_global_copy();
    attach(no_fallback);
    // This call fired script rule 3 above; the missing bit 1 is the only change.
    set_call({}, "/a.php");
    EXPECT_EQ(fired("f", "A|"), 0);
}

// With a database mapped the request start is the database's, even when it
// has no request-start descriptor; the enumeration is the database's too.
TEST_F(PatternDb, TheStorageChecksHandOverToTheDatabase) {
    pd_description d;
    d.groups = {{1, 0, 1}};
    d.initial_bits = {20};
    d.functions = {{.name = "eval", .letter = 'e'}};
    attach(d);
    tavo_recognizer_result r;
    // The first number turns log mode on. The database has no descriptor for the request start, so
    // the result is a log entry and the rules storage is not asked.
    tavo_check_chain_rinit(&r, 1, 0, 0, "/www/index.php");
    EXPECT_EQ(r.kind, 2u) << "nothing fired: a log entry";
    tavo_free_global_copy();
    d.request_start = pd_function{.name = "rinit", .rules = {{.id = 120001, .group = 0, .mask_bits = {20}}}};
    attach(d);
    tavo_check_chain_rinit(&r, 0, 0, 0, "/www/index.php");
    EXPECT_EQ(r.rule_id, 120001);
    EXPECT_EQ(r.kind, 5u) << "the caller's internal step";
    static std::vector<std::string> names;
    names.clear();
    // The static list is needed for the same reason as in MakeInfoAndEnumeration. Entries from the
    // database carry a descriptor and no info text, which is what the added word records.
    tavo_func_foreach([](const char* name, const char* info, int, int, const void* desc) {
        names.push_back(std::string(name) + (info == nullptr && desc != nullptr ? " descriptor" : ""));
    });
    EXPECT_EQ(names, std::vector<std::string>{"eval descriptor"});
}

TEST_F(PatternDb, MailHeuristicSetsBit11ForTheDescriptorsFunction) {
    pd_description d;
    d.groups = {{1, 0, 1}};
    // The two functions are alike but for their names, so the different verdicts for one set of
    // parameters must come from the name in the descriptor.
    for (const char* name : {"mail", "strlen"})
        d.functions.push_back({.name = name, .flags = PD_FLAG_MAIL, .rules = {{.id = 11, .group = 0, .mask_bits = {11}}}});
    attach(d);
    set_call({"root@example.org", "subject", "body"});
    EXPECT_EQ(fired("mail"), 11);
    EXPECT_EQ(fired("strlen"), 0);
}

// Whatever the file says, a confirmation runs within the reader's bounds:
// the file's higher limits are not taken. The texts are found with PCRE
// itself: one the pattern matches only after more match() calls than the
// reader allows, one that needs deeper recursion than it allows (run
// without the bound, that one would take about 7 MiB of stack).
TEST_F(PatternDb, ConfirmationsRunWithinTheReadersBounds) {
    // On a run of a's closed by "d", the first branch can take each a in two ways and finds no
    // "c", so the work about doubles with every letter before the second branch matches. The other
    // pattern goes one level deeper for each a through its group.
    const char* backtracking = "^(?:(?:a|a)*c|a*d)";
    const char* deep = "^(a)*b";
    auto run = [](const char* pattern, const std::string& text, unsigned long limit, unsigned long recursion) {
        const char* message = nullptr;
        int offset = 0;
        pcre* re = pcre_compile(pattern, 0, &message, &offset, nullptr);
        pcre_extra extra{};
        extra.flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
        extra.match_limit = limit;
        extra.match_limit_recursion = recursion;
        int vector[30];
        const int rc = pcre_exec(re, &extra, text.data(), static_cast<int>(text.size()), 0, 0, vector, 30);
        pcre_free(re);
        return rc;
    };
    std::string slow;
    // The length is searched for and not fixed, because the number of match() calls depends on
    // PCRE and on the reader's limit. The text must fail under that limit and match under the
    // larger one, or the case would prove nothing.
    for (int n = 10; n <= 30 && slow.empty(); ++n) {
        const std::string text = std::string(static_cast<std::size_t>(n), 'a') + "d";
        if (run(backtracking, text, PD_MATCH_LIMIT, PD_MATCH_LIMIT_RECURSION) == PCRE_ERROR_MATCHLIMIT &&
            run(backtracking, text, 100000000, PD_MATCH_LIMIT_RECURSION) > 0)
            slow = text;
    }
    ASSERT_FALSE(slow.empty()) << "no text between the two match limits";
    const std::string deep_text = std::string(15000, 'a') + "b";
    // Confirms with PCRE itself that the depth is what stops this text, so the 0 expected later
    // cannot come from a pattern that does not match.
    ASSERT_EQ(run(deep, deep_text, PD_MATCH_LIMIT, PD_MATCH_LIMIT_RECURSION), PCRE_ERROR_RECURSIONLIMIT);

    pd_description d = small_description();
    // The file asks for far more than the reader grants; the slow text would match if these values
    // were taken.
    d.match_limit = 100000000;
    d.match_limit_recursion = 1000000;
    // The call text is not cut as a parameter is.
    d.functions[0].flags |= PD_FLAG_CALL_TEXT;
    // Hyperscan finds "^a" in each of the texts below, so the verdict rests on the confirmation
    // alone. "aad" matches the first PCRE pattern and "aab" the second.
    d.functions[0].call_text = {{"^a", HS_FLAG_SINGLEMATCH, 20, backtracking, 0},
                                {"^a", HS_FLAG_SINGLEMATCH, 21, deep, 0}};
    d.functions[0].rules = {{.id = 1020, .group = 0, .mask_bits = {20}}, {.id = 1021, .group = 0, .mask_bits = {21}}};
    attach(d);
    const struct {
        const char* what;
        std::string text;
        int32_t rule;
    } cases[] = {
        {"a quick match", "aad", 1020},
        {"past the reader's match limit", slow, 0},
        {"a shallow match", "aab", 1021},
        {"past the reader's recursion limit", deep_text, 0},
    };
    set_call({});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fired("eval", c.text), c.rule);
    }
}

// ---- damaged files ----

// Attaches truncations of a real file (every third length), and the file
// with bytes flipped (every second one), and runs a check on what attached:
// a flip is refused by the checksum; flipped and resealed (forged), it is
// refused or works, never a crash.
TEST_F(PatternDb, TruncationAndFlipSweep) {
    // The description uses many parts of the format at once, so that the sweep meets lists,
    // databases, confirmations, exclusions and a request-start rule in one small file.
    pd_description d = small_description();
    d.exclude_list = {literal("skip", 0)};
    d.domain_black_list = {{"bad", 0, 0, "bad\\.com$", 0}};
    d.request_start = pd_function{.name = "rinit", .rules = {{.id = 5, .group = 0, .mask_bits = {1}}}};
    d.functions[0].flags |= PD_FLAG_EXCLUDE_PARAMS | PD_FLAG_DOMAIN | PD_FLAG_CALL_TEXT;
    d.functions[0].call_text = {literal("e\\|", 25)};
    d.functions[0].exclusions = {{20, {21}}};
    const std::string good = lay_out(d);
    set_call({"evil", "conf1", "http://bad.com/", "skip this"});
    // Attaches the bytes and, if that works, runs a check and the info call on each enumerated
    // function, then the request start. Verdicts are not compared: forged content may change them,
    // and what matters is that the calls return.
    auto exercise = [&](const std::string& bytes, bool* attached) {
        root.put(bytes, ".rules.v2");
        *attached = tavo_pd_database_init() == 1;
        if (!*attached) return;
        tavo_pd_database_func_foreach([](const char* name, const char*, int, int, const void* desc) {
            char text[] = "e|";
            tavo_recognizer_result r;
            tavo_pd_database_check(&r, desc, text, 2, 1, 0, 0);
            char info[3];
            tavo_pd_database_make_info(desc, info);
            (void)name;
        });
        tavo_recognizer_result r{};
        tavo_pd_database_check_rinit(&r, 0, 0, "", 0);
        tavo_pd_database_deinit();
    };
    bool attached = false;
    for (std::size_t n = 0; n < good.size(); n += 3) {
        exercise(good.substr(0, n), &attached);
        EXPECT_FALSE(attached) << "truncated to " << n;
        // Below this size there is no complete header, and rechecked() would write the length word
        // past the end of the string.
        if (n < PD_HEADER_SIZE) continue;
        // Resealed, a cut file is refused by what it lost.
        exercise(rechecked(good.substr(0, n)), &attached);
    }
    // Forged compiled code (Hyperscan's bytecode past its header, PCRE's
    // past its header) is run as it stands, as it is from a rules file; every
    // other byte is flipped and the file resealed.
    std::vector<std::pair<uint64_t, uint64_t>> code;
    const auto h = peek<pd_file_header>(good, 0);
    for (uint64_t at = h.scratch_list; peek<uint64_t>(good, at) != 0; at += 8) {
        const uint64_t db = peek<uint64_t>(good, at);
        const auto image = peek<hs_image_header>(good, db);
        // The range goes from the first byte of the bytecode to the end of the image; the header
        // in front of it stays in the sweep.
        code.emplace_back(db + image.bytecode, db + HS_IMAGE_HEADER_SIZE + image.length);
    }
    // The project's writer puts the scratch list right behind the confirmation table, so its start
    // serves as the end of the table. A file from another writer need not be laid out like that.
    for (uint64_t at = h.confirmation_table; at < h.scratch_list; at += 8) {
        const uint64_t pattern = peek<uint64_t>(good, at) + PD_CONFIRMATION_SIZE;
        // The copy gives PCRE an aligned address to read from. Its size comes from the pattern
        // itself, because the record does not hold it.
        std::string copy = good.substr(pattern);
        std::size_t size = 0;
        ASSERT_EQ(pcre_fullinfo(reinterpret_cast<const pcre*>(copy.data()), nullptr, PCRE_INFO_SIZE, &size), 0);
        code.emplace_back(pattern + PD_MIN_PCRE_BYTES, pattern + size);  // the header is checked
    }
    // The lists for exclusion and domains, the parameters and the call text give the four
    // databases; the domain pattern and "conf" give the two confirmations. A change to the
    // description has to change this number too.
    ASSERT_EQ(code.size(), 6u);  // four databases, two confirmations
    int mapped = 0;
    for (std::size_t i = 0; i < good.size(); i += 2) {
        SCOPED_TRACE(i);
        std::string b = good;
        // The flip is tried twice: as it stands, where the checksum must refuse it, and below with
        // a new trailer, where the other checks are on their own.
        b[i] ^= 0x5a;
        exercise(b, &attached);
        EXPECT_FALSE(attached);
        bool in_code = false;
        for (const auto& [from, to] : code) in_code |= i >= from && i < to;
        // Bytes of the trailer are left out because resealing writes them anew and would undo the
        // flip.
        if (in_code || i >= good.size() - PD_TRAILER_SIZE) continue;
        exercise(tavo_test::resealed(b), &attached);
        mapped += attached;
    }
    // If no flipped file had been mapped, the sweep would have tested refusals alone and never run
    // a check on forged content.
    EXPECT_GT(mapped, 0);
}

}  // namespace
