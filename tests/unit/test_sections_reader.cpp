// The readers of the "preffix", "danger", "writeloggers" and "signs" sections.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "byte_io.h"
#include "area_builds.h"
#include "cli_support.h"
#include "list_files.h"
#include "map.h"
#include "region_allocator.h"
#include "storage_test_util.h"
#include "sections_reader.h"

namespace {

using storage_test::area_map;
using storage_test::Area;
using storage_test::int_map;
using storage_test::string_map;
using tavo_test::RunResult;
using tavo_test::TempDir;
using tavo_test::write_file;

// Gives each test its own temporary directory, because the readers under test take the path of a
// file and not its text. googletest makes a new fixture object for each TEST_F, so files do not
// pass from one test to another, but the cases looped over inside one test share the directory.
class SectionsReader : public testing::Test {
protected:
    // Writes text under name and returns the path. A second call with the same name replaces the
    // earlier text, which the build-then-check tests rely on: the first reader call has returned
    // before the file changes. Pass another name when the first file is still to be read. In calls
    // such as source(...).c_str() the temporary string lives until the end of the full expression,
    // so the pointer holds for the whole reader call.
    std::string source(const std::string& text, const char* name = "rules.yaml") {
        std::string path = dir.file(name);
        write_file(path, text);
        return path;
    }
    TempDir dir;
};

using string_table = std::map<std::string, std::string>;

// ---- "preffix" ----

TEST_F(SectionsReader, TransformatorsBuildFunctionInfo) {
    struct Case {
        const char* what;
        const char* yaml;
        string_table expected;
    };
    // An expected value is the key text, then 's', then '0': F gives "Fs0" and Fx gives "Fxs0".
    // fopen is listed under F and then N, so it stays "Fs0" while fsockopen becomes "Ns0". In the
    // indentless case YAML gives the sequence no start or end token of its own, so the first block
    // end met is that of "F: fopen" and system is not taken.
    const Case cases[] = {
        {"letters mapped to a flow list and a scalar; the first listing wins",
         "preffix:\n  - F: [fopen, fwrite]\n  - N: [fopen, fsockopen]\n  - E: eval\n",
         {{"fopen", "Fs0"}, {"fwrite", "Fs0"}, {"fsockopen", "Ns0"}, {"eval", "Es0"}}},
        {"a comma-separated text is one name",
         "preffix:\n  - F: fopen, fwrite\n",
         {{"fopen, fwrite", "Fs0"}}},
        {"the section ends at its closing block end",
         "preffix:\n  - F: fopen\nother:\n  - S: system\n",
         {{"fopen", "Fs0"}}},
        {"an indentless sequence ends at the first entry's block end",
         "preffix:\n- F: fopen\n- S: system\n",
         {{"fopen", "Fs0"}}},
        {"a longer key text is kept whole",
         "preffix:\n  - Fx: fopen\n",
         {{"fopen", "Fxs0"}}},
        {"an empty key text lists nothing",
         "preffix:\n  - \"\": fopen\n  - S: system\n",
         {{"system", "Ss0"}}},
        {"no section", "danger:\n  - d: fopen\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new area for each case keeps names stored by an earlier case out of the map.
        Area a;
        brp_map* params = area_map(a);
        // The last argument picks the mode: 0 stores what the file lists, 1 only compares the file
        // with what is stored.
        EXPECT_EQ(make_transformators(source(c.yaml).c_str(), params, a.get(), 0), 0);
        // The whole map is compared, so a name stored without being expected fails the case just
        // as a missing one does.
        EXPECT_EQ(string_map(params), c.expected);
    }
}

// In checking mode the reader returns 0 when the file agrees with the storage and 1 on a mismatch,
// and must leave the storage as it was.
TEST_F(SectionsReader, TransformatorsCheckingComparesTheLetter) {
    struct Case {
        const char* what;
        const char* checked;
        int expected;
    };
    // All cases run against fopen and fwrite stored as "Fs0". Names that are not stored pass. A
    // second listing, which building ignores, counts here: fopen agrees under F, then N differs
    // from the stored F and gives 1. In the last case '@' cannot begin a plain YAML value, so
    // reading on would end in a syntax error; a returned 1 shows that the reader stopped at
    // fwrite.
    const Case cases[] = {
        {"the same listing", "preffix:\n  - F: [fopen, fwrite]\n", 0},
        {"a name the storage lacks", "preffix:\n  - F: fopen\n  - S: system\n", 0},
        {"a name under another letter", "preffix:\n  - N: fwrite\n", 1},
        {"a name listed again under another letter", "preffix:\n  - F: fopen\n  - N: fopen\n", 1},
        {"only the first byte counts", "preffix:\n  - Fx: fopen\n", 0},
        {"a mismatch stops the reading before a later syntax error",
         "preffix:\n  - N: fwrite\nbroken: @x\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Area a;
        brp_map* params = area_map(a);
        ASSERT_EQ(make_transformators(source("preffix:\n  - F: [fopen, fwrite]\n").c_str(), params, a.get(), 0), 0);
        // Taken after the build and before the check, so the later comparison covers the area's
        // bytes and not just the entries visible through the map.
        const std::vector<unsigned char> before = a.all();
        EXPECT_EQ(make_transformators(source(c.checked).c_str(), params, a.get(), 1), c.expected);
        EXPECT_TRUE(before == a.all()) << "checking wrote to the storage";
    }
}

// ---- "danger" ----

constexpr const char* kPreffix = "preffix:\n  - F: [fopen, fwrite]\n  - S: system\n";

TEST_F(SectionsReader, DangerMarksListedFunctions) {
    struct Case {
        const char* what;
        const char* danger;
        string_table expected;
    };
    // Marking turns the second character from 's' to 'd' and keeps the rest, so "Fs0" becomes
    // "Fd0"; a name without an entry is not added. The last two cases differ in where the section
    // stops: after "- d: fopen" the later system is left at "Ss0", while after the bare "- fopen"
    // reading goes on and the system under rules becomes "Sd0".
    const Case cases[] = {
        {"a listed function and one that preffix lacks",
         "danger:\n  - d: [fopen, unknown]\n",
         {{"fopen", "Fd0"}, {"fwrite", "Fs0"}, {"system", "Ss0"}}},
        {"key scalars are not names",
         "danger:\n  - system: fopen\n",
         {{"fopen", "Fd0"}, {"fwrite", "Fs0"}, {"system", "Ss0"}}},
        {"the section ends at its closing block end",
         "danger:\n  - d: fopen\nother:\n  - x: system\n",
         {{"fopen", "Fd0"}, {"fwrite", "Fs0"}, {"system", "Ss0"}}},
        {"a block sequence of names lasts to the end of the file",
         "danger:\n  - fopen\nrules:\n  - rule:\n      funcname: system\n",
         {{"fopen", "Fd0"}, {"fwrite", "Fs0"}, {"system", "Sd0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Area a;
        brp_map* params = area_map(a);
        // The preffix entries must exist first, since make_danger changes stored entries and adds
        // none. The next source() call then replaces this file.
        ASSERT_EQ(make_transformators(source(kPreffix).c_str(), params, a.get(), 0), 0);
        EXPECT_EQ(make_danger(source(c.danger).c_str(), params, a.get(), 0), 0);
        EXPECT_EQ(string_map(params), c.expected);
    }
}

// The pattern list changes the third character and the danger mark the second, so marking
// afterwards must keep the '4': "Fs0" ends as "Fd4", not "Fd0".
TEST_F(SectionsReader, DangerAfterListMask) {
    Area a;
    brp_map* params = area_map(a);
    const std::string path = source(std::string(kPreffix) + "danger:\n  - d: fopen\n");
    ASSERT_EQ(make_transformators(path.c_str(), params, a.get(), 0), 0);
    // The separate file name keeps rules.yaml intact, because path is read again by make_danger
    // below.
    read_file_params_from_map(source("fopen: rce_patterns_list\n", "params_pattern_list").c_str(), params, a.get());
    ASSERT_EQ(make_danger(path.c_str(), params, a.get(), 0), 0);
    EXPECT_EQ(string_map(params).at("fopen"), "Fd4");
}

TEST_F(SectionsReader, DangerCheckingWantsTheMark) {
    struct Case {
        const char* what;
        const char* checked;
        int expected;
    };
    // The storage holds fopen as "Fd0" and fwrite as "Fs0". Listing fwrite therefore gives 1,
    // while unknown has no entry to compare and passes.
    const Case cases[] = {
        {"the same listing", "danger:\n  - d: fopen\n", 0},
        {"a name preffix lacks", "danger:\n  - d: [fopen, unknown]\n", 0},
        {"a hooked function without the mark", "danger:\n  - d: [fopen, fwrite]\n", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Area a;
        brp_map* params = area_map(a);
        ASSERT_EQ(make_transformators(source(kPreffix).c_str(), params, a.get(), 0), 0);
        ASSERT_EQ(make_danger(source("danger:\n  - d: fopen\n").c_str(), params, a.get(), 0), 0);
        const std::vector<unsigned char> before = a.all();
        EXPECT_EQ(make_danger(source(c.checked).c_str(), params, a.get(), 1), c.expected);
        EXPECT_TRUE(before == a.all()) << "checking wrote to the storage";
    }
}

// ---- "writeloggers" ----

TEST_F(SectionsReader, WriteloggersBuildNameSet) {
    using int_table = std::map<std::string, int32_t>;
    struct Case {
        const char* what;
        const char* yaml;
        int_table expected;
    };
    // The stored value is 1 for each name, and a repeated name keeps a single entry. The flow list
    // has no block end of its own, so the section runs on to the end of the outer mapping: the
    // value c is taken as a name, but the key next is not.
    const Case cases[] = {
        {"a block sequence of names; keys of a later section are not taken",
         "writeloggers:\n  - fwrite\n  - file_put_contents\nother:\n  - later\n",
         {{"fwrite", 1}, {"file_put_contents", 1}}},
        {"a repeated name", "writeloggers:\n  - fwrite\n  - fwrite\n", {{"fwrite", 1}}},
        {"a flow list lasts to the next block end",
         "writeloggers: [a, b]\nnext: c\n",
         {{"a", 1}, {"b", 1}, {"c", 1}}},
        {"no section", "signs: 1\n", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Area a;
        brp_map* w = area_map(a);
        EXPECT_EQ(make_writeloggers(source(c.yaml).c_str(), w, a.get(), 0), 0);
        EXPECT_EQ(int_map(w), c.expected);
    }
}

TEST_F(SectionsReader, WriteloggersCheckingWantsEveryName) {
    struct Case {
        const char* what;
        const char* checked;
        int expected;
    };
    // Unlike the preffix and danger checks, a listed name that is not stored is a mismatch here:
    // fputs gives 1. The reverse is accepted, as the first case leaves out the stored mail and
    // still gives 0.
    const Case cases[] = {
        {"a subset", "writeloggers:\n  - fwrite\n", 0},
        {"a name the storage lacks", "writeloggers:\n  - fwrite\n  - fputs\n", 1},
        {"no section", "other: 1\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Area a;
        brp_map* w = area_map(a);
        ASSERT_EQ(make_writeloggers(source("writeloggers:\n  - fwrite\n  - mail\n").c_str(), w, a.get(), 0), 0);
        // The stored integer is not compared.
        ASSERT_EQ(brp_map_set<int32_t>(w, "fwrite", 5, a.get()), 0);
        // Copied after fwrite was set to 5, so the check must also leave that 5 in place and not
        // put back 1.
        const std::vector<unsigned char> before = a.all();
        EXPECT_EQ(make_writeloggers(source(c.checked).c_str(), w, a.get(), 1), c.expected);
        EXPECT_TRUE(before == a.all()) << "checking wrote to the storage";
    }
}

// ---- "signs" ----

TEST_F(SectionsReader, SignsStoreTheFirstValue) {
    struct Case {
        const char* what;
        const char* yaml;
        int64_t expected;
    };
    // The prefix sets the base: 0x10 is 16 and 010 is 8. Only one value is taken, so the later
    // "signs: 9" does not replace 3, and "@x", a syntax error if it were scanned, is not reached.
    // Without the section the 77 stored beforehand must survive.
    const Case cases[] = {
        {"hexadecimal", "signs: 0x10\n", 16},
        {"negative", "signs: -5\n", -5},
        {"octal", "signs: 010\n", 8},
        {"largest", "signs: 9223372036854775807\n", INT64_MAX},
        {"only the first value", "signs:\n  - 5\n  - 7\n", 5},
        {"the reading stops after the first value", "signs: 3\nother: 1\nsigns: 9\n", 3},
        {"the rest of the file is not read", "signs: 4\nbroken: @x\n", 4},
        {"no section leaves the number alone", "other: 1\n", 77},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Area a;
        // The root record's field sits at an odd address.
        unsigned char buf[11] = {};
        // The number is 8 bytes, so it fills buf from offset 3 to its end at 11. tavo::store and
        // tavo::load are used because reading through an int64_t pointer would need an aligned
        // address.
        tavo::store<int64_t>(buf + 3, 77);
        EXPECT_EQ(make_signs(source(c.yaml).c_str(), buf + 3, a.get(), 0), 0);
        EXPECT_EQ(tavo::load<int64_t>(buf + 3), c.expected);
        // The three bytes ahead of the field must stay zero, which catches a write that starts too
        // early, for instance one rounded down to an aligned address.
        EXPECT_EQ(buf[0] | buf[1] | buf[2], 0);
    }
}

TEST_F(SectionsReader, SignsCheckingComparesTheNumber) {
    struct Case {
        const char* what;
        const char* yaml;
        int64_t stored;
        int expected;
    };
    // The comparison is by value and not by text: "0x10" agrees with a stored 16. A file without
    // the section has nothing to compare, so it passes even with 17 stored.
    const Case cases[] = {
        {"equal", "signs: 0x10\n", 16, 0},
        {"different", "signs: 0x10\n", 17, 1},
        {"the rest of the file is not read", "signs: 0x10\nbroken: @x\n", 16, 0},
        {"no section", "other: 1\n", 17, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Area a;
        unsigned char buf[9] = {};
        tavo::store<int64_t>(buf + 1, c.stored);
        EXPECT_EQ(make_signs(source(c.yaml).c_str(), buf + 1, a.get(), 1), c.expected);
        // Checking must leave the stored number alone, also when it differs from the file.
        EXPECT_EQ(tavo::load<int64_t>(buf + 1), c.stored);
    }
}

// ---- failures that end the process ----

enum class reader { preffix, danger, writeloggers, signs };

// Calls the chosen reader with a target of its own: a zeroed 32-byte map root taken from area, or
// a local 8-byte number for signs. The area must already be initialised, because the roots are
// allocated from it. The danger reader gets an empty map here, which is enough for failures that
// come from the file itself.
int run_reader(reader r, const std::string& path, void* area, int checking) {
    unsigned char signs[8] = {};
    switch (r) {
    case reader::preffix: return make_transformators(path.c_str(), brp_calloc(area, 1, 32), area, checking);
    case reader::danger: return make_danger(path.c_str(), brp_calloc(area, 1, 32), area, checking);
    case reader::writeloggers: return make_writeloggers(path.c_str(), brp_calloc(area, 1, 32), area, checking);
    case reader::signs: return make_signs(path.c_str(), signs, area, checking);
    }
    // Reached only for a value outside the four enumerators, as each case above returns.
    return -1;
}

// These failures end the process instead of returning a code, so each case runs in a child
// process, and the test looks at its exit status and output.
TEST_F(SectionsReader, FailuresEndTheProcess) {
    struct Case {
        const char* what;
        reader r;
        const char* yaml;  // null: no file
        int checking;
        std::string err_prefix;  // the whole message when it ends the line
        std::size_t area_size = 1 << 16;
    };
    // The open failure carries a different number for each reader, and the same one in checking
    // mode. 9223372036854775808 is one above INT64_MAX and gives errno 34, while abc has no digits
    // and gives 22; the numbers and texts are those of Linux with glibc. The last two cases shrink
    // the area to 140 bytes, too little to store even one name.
    const Case cases[] = {
        {"missing source, preffix", reader::preffix, nullptr, 0, "[0085] Failed to open file!\n"},
        {"missing source, danger", reader::danger, nullptr, 0, "[0115] Failed to open file!\n"},
        {"missing source, writeloggers", reader::writeloggers, nullptr, 0, "[0117] Failed to open file!\n"},
        {"missing source, signs", reader::signs, nullptr, 0, "[0181] Failed to open file!\n"},
        {"missing source, preffix checking", reader::preffix, nullptr, 1, "[0085] Failed to open file!\n"},
        {"syntax error, preffix", reader::preffix, "preffix:\n  - F: a: b\n", 0, "[0204] "},
        {"syntax error, danger", reader::danger, "danger:\n  - d: \"fopen\n", 0, "[0204] "},
        {"syntax error, writeloggers", reader::writeloggers, "writeloggers:\n\t- fwrite\n", 0, "[0204] "},
        {"syntax error, signs", reader::signs, "signs: 'abc\n", 0, "[0204] "},
        {"syntax error, signs checking", reader::signs, "signs: 'abc\n", 1, "[0204] "},
        {"signs abc", reader::signs, "signs: abc\n", 0, "[0200] Can't convert a abc signed long (Errno:22, Invalid argument)\n"},
        {"signs abc checking", reader::signs, "signs: abc\n", 1, "[0200] Can't convert a abc signed long (Errno:22, Invalid argument)\n"},
        {"signs above 64 bits", reader::signs, "signs: 9223372036854775808\n", 0,
         "[0200] Can't convert a 9223372036854775808 signed long (Errno:34, Numerical result out of range)\n"},
        {"preffix store fails", reader::preffix, "preffix:\n  - F: fopen\n", 0,
         "Something wrong on fields reading\n", 140},
        {"writeloggers store fails", reader::writeloggers, "writeloggers:\n  - fwrite\n", 0,
         "[0208] Something wrong on writeloggers reading\n", 140},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A null yaml gives a path at which no file was written, so the open itself fails.
        const std::string path = c.yaml ? source(c.yaml) : dir.file("missing.yaml");
        const RunResult r = tavo_test::run_in_child([&] {
            std::vector<unsigned char> buf(c.area_size, 0);
            // Must come before run_reader, which allocates from this buffer. The buffer is made
            // inside the child with the size of the case, so the parent's memory is not involved.
            brp_malloc_init2(buf.data(), buf.size());
            // The result is dropped on purpose: a reader that returned would let the child finish
            // normally, and the status check below would fail.
            run_reader(c.r, path, buf.data(), c.checking);
        }, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // A prefix ending in a newline is the complete message and is compared exactly. Others,
        // such as "[0204] ", fix only the start, because the parser's own description follows.
        if (c.err_prefix.back() == '\n')
            EXPECT_EQ(r.err, c.err_prefix);
        else
            EXPECT_EQ(r.err.substr(0, c.err_prefix.size()), c.err_prefix) << r.err;
        // Stops here on empty output, since back() on an empty string is undefined.
        ASSERT_FALSE(r.err.empty());
        EXPECT_EQ(r.err.back(), '\n');
    }
}

// Every build pass must lay out the same bytes.
TEST_F(SectionsReader, TwoPassesLayOutTheSameBytes) {
    // One file holds all four sections, so each reader also has to pass over the sections that
    // belong to the others.
    const std::string path = source(
        "preffix:\n  - F: [fopen, fwrite, file_put_contents]\n  - N: [fsockopen, curl_exec]\n  - S: system\n"
        "danger:\n  - d: [fopen, system]\n"
        "writeloggers:\n  - fwrite\n  - file_put_contents\n"
        "signs: 1234\n");
    Area a(1 << 16), b(1 << 16);
    // Both areas get the same calls in the same order, since the layout depends on the order of
    // allocations.
    for (Area* x : {&a, &b}) {
        // The root is 104 bytes: three 32-byte map slots and an 8-byte number. Functions sit at
        // offset 0, writeloggers at 32 and the signs number at 96; the slot at 64 is not filled
        // here. make_danger shares offset 0 with make_transformators and must run after it.
        auto* root = static_cast<unsigned char*>(brp_calloc(x->get(), 1, 3 * 32 + 8));
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(make_transformators(path.c_str(), root, x->get(), 0), 0);
        ASSERT_EQ(make_danger(path.c_str(), root, x->get(), 0), 0);
        ASSERT_EQ(make_writeloggers(path.c_str(), root + 32, x->get(), 0), 0);
        ASSERT_EQ(make_signs(path.c_str(), root + 96, x->get(), 0), 0);
        // A checking pass over the built storage finds no mismatch.
        EXPECT_EQ(make_transformators(path.c_str(), root, x->get(), 1), 0);
        EXPECT_EQ(make_danger(path.c_str(), root, x->get(), 1), 0);
        EXPECT_EQ(make_writeloggers(path.c_str(), root + 32, x->get(), 1), 0);
        EXPECT_EQ(make_signs(path.c_str(), root + 96, x->get(), 1), 0);
    }
    // Fails the test on any difference that is no address word.
    tavo_test::address_words(a.all(), b.all());
}

// The shipped example source builds, and the checking pass over it agrees.
TEST(ExampleSource, BuildsAndChecksClean) {
    // EXAMPLES_DIR has to be a string literal or similar supplied by the build; the example is
    // read in place, not copied to a temporary directory.
    const std::string path = std::string(EXAMPLES_DIR) + "/rules.yaml";
    Area a;
    // Uses the same 104-byte root layout as the test above, with maps at 0 and 32 and the number
    // at 96.
    auto* root = static_cast<unsigned char*>(brp_calloc(a.get(), 1, 3 * 32 + 8));
    ASSERT_NE(root, nullptr);
    auto* params = reinterpret_cast<brp_map*>(root);
    ASSERT_EQ(make_transformators(path.c_str(), params, a.get(), 0), 0);
    ASSERT_EQ(make_danger(path.c_str(), params, a.get(), 0), 0);
    ASSERT_EQ(make_writeloggers(path.c_str(), root + 32, a.get(), 0), 0);
    ASSERT_EQ(make_signs(path.c_str(), root + 96, a.get(), 0), 0);
    // The same file is read again in checking mode, so 0 is expected from all four readers.
    EXPECT_EQ(make_transformators(path.c_str(), params, a.get(), 1), 0);
    EXPECT_EQ(make_danger(path.c_str(), params, a.get(), 1), 0);
    EXPECT_EQ(make_writeloggers(path.c_str(), root + 32, a.get(), 1), 0);
    EXPECT_EQ(make_signs(path.c_str(), root + 96, a.get(), 1), 0);
    // The restore verification looks these three up.
    for (const char* name : {"system", "include", "fopen"}) {
        SCOPED_TRACE(name);
        const auto* info = static_cast<const char*>(map_get_(&params->base, name));
        ASSERT_NE(info, nullptr);
        // Three characters are the key letter, 's' or 'd', and the digit. This also ties the
        // example to one-letter keys for these names: a key such as Fx would give four.
        EXPECT_EQ(std::strlen(info), 3u);
    }
    // The example must list at least one writeloggers name; otherwise the checks above could pass
    // with nothing stored there.
    EXPECT_FALSE(int_map(reinterpret_cast<brp_map*>(root + 32)).empty());
}

}  // namespace
