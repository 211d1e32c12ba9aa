// The legacy function tables: old_format from the built-in table, old_convert
// from the params map.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "area_builds.h"
#include "cli_support.h"
#include "map.h"
#include "old_format.h"
#include "region_allocator.h"
#include "storage_test_util.h"

namespace {

using storage_test::area_map;
using storage_test::Area;
using storage_test::int_map;
using storage_test::string_map;
using tavo_test::RunResult;
using tavo_test::TempDir;

// A params map with the given function infos, in its own area.
brp_map* params_map(Area& a, const std::vector<std::pair<std::string, std::string>>& infos) {
    brp_map* m = area_map(a);
    for (const auto& [name, info] : infos)
        EXPECT_EQ(brp_map_set_(&m->base, name.c_str(), info.c_str(), static_cast<uint32_t>(info.size() + 1), a.get()), 0);
    return m;
}

TEST(FuncDict, EveryRowAndTheEndRow) {
    // The legacy numbering, row by row: the stored table is looked up by
    // name, so a changed spelling or id goes unnoticed anywhere else.
    struct Row {
        int id;
        const char* name;
    };
    const Row want[] = {
        {0, "Reserved"}, {1, "AnyOp"}, {2, "BAD"}, {3, "file_get_contents"}, {4, "file_put_contents"},
        {5, "curl_exec"}, {6, "fopen"}, {7, "fwrite"}, {8, "mysql_query"}, {9, "mail"}, {10, "include"},
        {11, "include_once"}, {12, "require"}, {13, "require_once"}, {14, "curl_init"}, {15, "symlink"},
        {16, "socket_connect"}, {17, "register_shutdown_function"}, {18, "register_tick_function"},
        {19, "base64_decode"}, {20, "str_rot13"}, {21, "str_replace"}, {22, "gzinflate"}, {23, "assert"},
        {24, "exec"}, {25, "passthru"}, {26, "gzdeflate"}, {27, "system"}, {28, "shell_exec"},
        {29, "proc_open"}, {30, "popen"}, {31, "curl_multi_exec"}, {32, "parse_ini_file"}, {33, "show_source"},
        {34, "eval"}, {35, "pcntl_exec"}, {255, "NoCommand"}, {36, "BadRCE"}, {37, "BadSuspicious"},
        {38, "BadUrl"}, {39, "rawurldecode"}, {40, "preg_replace"}, {41, "trim"}, {42, "create_function"},
        {43, "call_user_func"}, {44, "set_exception_handler"}, {45, "openssl_decrypt"}, {46, "strrev"},
        {48, "obf_ops"}, {49, "string_ops"}, {50, "exec"}, {51, "file"}, {52, "url"}, {53, "mail"},
        {54, "fsockopen"}, {55, "stream_socket_client"}, {56, "pfsockopen"}, {47, "gzuncompress"},
        {57, "move_uploaded_file"}
    };
    static_assert(std::size(want) == FUNC_DICT_ROWS);
    for (std::size_t i = 0; i < FUNC_DICT_ROWS; ++i) {
        SCOPED_TRACE(i);
        const func_dict_row& row = func_dict[i];
        EXPECT_EQ(+row.present, 1);
        EXPECT_EQ(+row.id, want[i].id);
        EXPECT_STREQ(row.name, want[i].name);
        // NUL-padded to the end of the field.
        const std::size_t len = strnlen(row.name, sizeof row.name);
        ASSERT_LT(len, sizeof row.name);
        for (std::size_t j = len; j < sizeof row.name; ++j) ASSERT_EQ(row.name[j], '\0');
    }
    EXPECT_EQ(+func_dict[FUNC_DICT_ROWS].present, 0);
}

TEST(OldFormat, NamesMapToTheirLastId) {
    Area a;
    brp_map* format = area_map(a);
    brp_map* convert = area_map(a);
    brp_map* params = area_map(a);
    make_old_format(format, convert, params, a.get());

    const auto got = int_map(format);
    EXPECT_EQ(got.size(), 57u);
    std::map<std::string, int32_t> want;
    for (std::size_t i = 0; i < FUNC_DICT_ROWS; ++i) want[func_dict[i].name] = func_dict[i].id;
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.at("exec"), 50);
    EXPECT_EQ(got.at("mail"), 53);
    EXPECT_EQ(got.at("NoCommand"), 255);
    EXPECT_EQ(got.at("gzuncompress"), 47);

    // No function in params: old_convert stays an empty record.
    const auto* bytes = reinterpret_cast<const unsigned char*>(convert);
    EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 32), std::vector<unsigned char>(32, 0));
}

TEST(OldFormat, ConvertKeepsTheFirstFunctionOfEachLetterInMapOrder) {
    Area a;
    brp_map* format = area_map(a);
    brp_map* convert = area_map(a);
    brp_map* params = params_map(a, {{"fopen", "Fs0"}, {"fwrite", "Fd4"}, {"fsockopen", "Ns0"}, {"eval", "Es0"},
                                     {"file_put_contents", "Fs0"}});
    make_old_format(format, convert, params, a.get());

    std::map<std::string, std::string> want;
    map_iter it = map_iter_();
    while (const char* name = map_next_(&params->base, &it)) {
        const std::string letter(1, static_cast<const char*>(map_value_(&it))[0]);
        want.emplace(letter, name);  // keeps the first
    }
    EXPECT_EQ(want.size(), 3u);
    EXPECT_EQ(string_map(convert), want);
    EXPECT_EQ(string_map(convert).at("N"), "fsockopen");
}

TEST(OldFormat, StoreFailuresEndTheProcess) {
    TempDir dir;
    {
        SCOPED_TRACE("old format");
        const RunResult r = tavo_test::run_in_child([] {
            brp_map format{}, convert{}, params{};
            std::vector<unsigned char> buf(100, 0);
            brp_malloc_init2(buf.data(), buf.size());
            make_old_format(&format, &convert, &params, buf.data());
        }, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "[0118] Something wrong on old format creation\n");
    }
    {
        SCOPED_TRACE("old convert");
        // The old format table alone decides the area's size, as the sizing
        // pass of the build does; a function whose name is longer than all
        // that room can then not go into old_convert.
        uint64_t need = 0;
        {
            brp_map format{}, convert{}, params{};
            Area sizing;
            make_old_format(&format, &convert, &params, sizing.get());
            need = brp_summary_allocation_size(sizing.get());
        }
        const std::string long_name(8000, 'f');
        const RunResult r = tavo_test::run_in_child([&] {
            Area p;
            brp_map* params = params_map(p, {{long_name, "Fs0"}});
            brp_map format{}, convert{};
            std::vector<unsigned char> buf(need + need / 10, 0);
            brp_malloc_init2(buf.data(), buf.size());
            make_old_format(&format, &convert, params, buf.data());
        }, dir.path());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "[0119] Something wrong on old convert table\n");
    }
}

// Every build pass must lay out the same bytes.
TEST(OldFormat, TwoPassesLayOutTheSameBytes) {
    Area a(1 << 16), b(1 << 16);
    for (Area* x : {&a, &b}) {
        brp_map* params = params_map(*x, {{"fopen", "Fs0"}, {"fwrite", "Fs0"}, {"system", "Sd0"}});
        brp_map* format = area_map(*x);
        brp_map* convert = area_map(*x);
        make_old_format(format, convert, params, x->get());
    }
    // Fails the test on any difference that is no address word.
    tavo_test::address_words(a.all(), b.all());
}

}  // namespace
