/*
 * Stores the fixed name-to-id rows in one map, then derives a second map, from letter to function
 * name, out of params. The second step reads whatever params holds at that moment, so the readers
 * that fill params must run before it. The row walk stops at the first row whose present is 0, so
 * a new row belongs before the end row and needs FUNC_DICT_ROWS raised.
 */
#include "old_format.h"

#include <cstring>

#include "fail.h"
#include "map.h"
#include "messages.h"

// The legacy function numbering. Two names occur twice ("exec", "mail"): the
// later row's id is the one the table keeps.
const func_dict_row func_dict[FUNC_DICT_ROWS + 1] = {
    {1, 0, "Reserved"},
    {1, 1, "AnyOp"},
    {1, 2, "BAD"},
    {1, 3, "file_get_contents"},
    {1, 4, "file_put_contents"},
    {1, 5, "curl_exec"},
    {1, 6, "fopen"},
    {1, 7, "fwrite"},
    {1, 8, "mysql_query"},
    {1, 9, "mail"},
    {1, 10, "include"},
    {1, 11, "include_once"},
    {1, 12, "require"},
    {1, 13, "require_once"},
    {1, 14, "curl_init"},
    {1, 15, "symlink"},
    {1, 16, "socket_connect"},
    {1, 17, "register_shutdown_function"},
    {1, 18, "register_tick_function"},
    {1, 19, "base64_decode"},
    {1, 20, "str_rot13"},
    {1, 21, "str_replace"},
    {1, 22, "gzinflate"},
    {1, 23, "assert"},
    {1, 24, "exec"},
    {1, 25, "passthru"},
    {1, 26, "gzdeflate"},
    {1, 27, "system"},
    {1, 28, "shell_exec"},
    {1, 29, "proc_open"},
    {1, 30, "popen"},
    {1, 31, "curl_multi_exec"},
    {1, 32, "parse_ini_file"},
    {1, 33, "show_source"},
    {1, 34, "eval"},
    {1, 35, "pcntl_exec"},
    {1, 255, "NoCommand"},
    {1, 36, "BadRCE"},
    {1, 37, "BadSuspicious"},
    {1, 38, "BadUrl"},
    {1, 39, "rawurldecode"},
    {1, 40, "preg_replace"},
    {1, 41, "trim"},
    {1, 42, "create_function"},
    {1, 43, "call_user_func"},
    {1, 44, "set_exception_handler"},
    {1, 45, "openssl_decrypt"},
    {1, 46, "strrev"},
    {1, 48, "obf_ops"},
    {1, 49, "string_ops"},
    {1, 50, "exec"},
    {1, 51, "file"},
    {1, 52, "url"},
    {1, 53, "mail"},
    {1, 54, "fsockopen"},
    {1, 55, "stream_socket_client"},
    {1, 56, "pfsockopen"},
    {1, 47, "gzuncompress"},
    {1, 57, "move_uploaded_file"},
    {0, 0, ""},
};

void make_old_format(void* old_format, void* old_convert, void* params, void* storage) {
    auto* format = static_cast<brp_map*>(old_format);
    auto* convert = static_cast<brp_map*>(old_convert);
    auto* functions = static_cast<brp_map*>(params);

    // A name listed twice keeps the later row's id: the set replaces it.
    for (const func_dict_row* row = func_dict; row->present; ++row) {
        // "exec" is first stored as 24 and ends as 50, and "mail" goes from 9 to 53, so swapping
        // such rows changes the result.
        if (brp_map_set<int32_t>(format, row->name, row->id, storage) != 0)
            fail(MSG_OLD_FORMAT_CREATION_0118);
    }

    // Each letter names the first function of that letter in the map's order.
    map_iter it = brp_map_iter_(storage);
    while (const char* name = brp_map_next_(&functions->base, &it, storage)) {
        const auto* info = static_cast<const char*>(map_value_(&it));
        const char letter[2] = {info[0], '\0'};
        // Here the first name wins, unlike in the loop above, so the order in which the map yields
        // its entries decides which name a shared letter gets.
        if (brp_map_get_(&convert->base, letter, storage)) continue;
        // The length includes the terminating NUL, so the value reads back as a C string: "exec"
        // is passed as 5 bytes.
        if (brp_map_set_(&convert->base, letter, name, static_cast<uint32_t>(std::strlen(name) + 1),
                         storage) != 0)
            fail(MSG_OLD_CONVERT_TABLE_0119);
    }
}
