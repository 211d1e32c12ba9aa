// The host header is plain C: a C translation unit that includes it and
// takes every operation's address must compile cleanly as strict C.
#include <gtest/gtest.h>

#include <string>

#include "cli_support.h"

namespace {

using tavo_test::RunResult;
using tavo_test::TempDir;
using tavo_test::write_file;

// FIXTURES_DIR is a string macro set by the build, and the library's include directory is reached
// by going two levels up from it. The ".." parts are not folded here but resolved when the
// compiler opens the path. Because the compiler is started with a temporary directory as its
// working directory, the path has to be absolute; a relative one would be looked up from there. It
// is also pasted between single quotes into a shell command, so spaces in it do no harm but a
// single quote would end the quoting early.
const std::string INCLUDE_DIR = std::string(FIXTURES_DIR) + "/../../library/include";

// Each operation is bound to a pointer of the exact C type, so a changed
// signature fails here as well.
const char* const C_UNIT = R"(#include "tavo_storage.h"
#include "tavo_storage.h" /* include guard */

void (*read_whitelist)(struct tavo_map*, const char*) = tavo_read_whitelist_from_file;
void (*read_whitelist2)(struct tavo_map*, const char*, int) = tavo_read_whitelist_from_file2;
void (*free_whitelist)(struct tavo_map*) = tavo_free_rules_whitelist;
void (*free_buffer)(void) = tavo_free_wl_buffer;
uint32_t (*api_version)(void) = tavo_whitelist_api_version;
const unsigned char* (*common_entry)(void) = tavo_common_whitelist_entry;

int (*param_add_new)(const char*, uint64_t) = tavo_add_func_param_value_add_new;
int (*param_value_new)(const char*, uint64_t) = tavo_add_func_param_value_new;
int (*param_new)(const char*, uint64_t) = tavo_add_func_param_new;
void (*params_free_new)(void) = tavo_free_func_params_new;
const char* (*params_index)(int*, int*) = tavo_get_params_index_new;
const char* (*params_next)(int*, int*) = tavo_get_params_new;
int (*params_numb)(void) = tavo_get_params_new_numb;
const char* (*params_raw)(int) = tavo_get_params_new_raw;
int (*list_add)(struct tavo_param_list*, const char*, const char*, int, int) = tavo_add_func_param_value_add;
int (*list_add_value)(struct tavo_param_list*, const char*, const char*, int) = tavo_add_func_param_value;
int (*list_add_param)(struct tavo_param_list*, const char*, int) = tavo_add_func_param;
struct tavo_param_list* (*list_free)(struct tavo_param_list*) = tavo_free_func_params;
char* (*is_hooked)(const char*, char*) = tavo_is_function_hooked;
unsigned (*params_flags)(const char*) = tavo_get_params_flags;
int (*eval_hooked)(void) = tavo_is_eval_in_func_list;
int (*rce_check)(const char*, const void*) = tavo_fast_bad_syscall_detection_files;
int (*domain_check)(const char*, const struct tavo_map*) = tavo_fast_bad_syscall_detection_by_map_domain;
int (*file_check)(const void*) = tavo_fast_bad_syscall_detection_by_map_reverse;
void (*extract_domain)(const char*, char*, int) = tavo_extract_domain_name;
void (*param_check)(char*, const char*, int) = tavo_param_check;

const char* (*env_filter)(const char*, unsigned) = tavo_env_filter_check;
int (*need_save)(const char*, size_t) = tavo_need_save_env_variable;
void (*server_init)(void) = tavo_init_global_server;
void (*server_init_no_env)(void) = tavo_init_global_server_no_env;
void (*server_init_cb)(const char*, size_t) = tavo_init_global_server_cb;
void (*server_add)(const char*, int) = tavo_add_value_to_global_server;
void (*server_clean)(void) = tavo_clean_global_server;
const struct tavo_param_list* (*server_get)(void) = tavo_get_global_server;
int64_t (*slurp)(const char*, char**) = slurp_file;
int (*iter_file)(tavo_environ_callback, const char*, void*) = iter_proc_self_environ;
void (*iter_env)(tavo_environ_callback) = iter_environ;
void (*prepared_clear)(void) = tavo_clear_prepared_buffer;
int (*prepared_req)(const char*) = tavo_add_prepared_buffer_req_data;
void (*prepared_fix)(void) = tavo_fix_prepared_buffer;
int (*prepared_dyn)(const char*) = tavo_add_prepared_buffer_dyn_data;
void (*prepared_restore)(void) = tavo_restore_buffer_for_dynamic;
int (*prepared_fixed)(void) = tavo_is_prepared_buffer_fixed;
int (*prepared_length)(void) = tavo_prepared_buffer_length;
const char* (*prepared_get)(int) = tavo_prepared_buffer_get;

int (*make_global_copy)(const struct tavo_storage_options*) = tavo_make_global_copy;
void (*free_global_copy)(void) = tavo_free_global_copy;
void* (*restore_from_options)(tavo_storage_release_fn*) = tavo_restore_from_options;
int (*restore_dump)(const char*, unsigned char) = tavo_restore_dump;
void (*set_database_version)(int32_t) = tavo_set_database_version;
int32_t (*get_database_version)(void) = tavo_get_database_version;
const char* (*get_current_db_path)(void) = tavo_get_current_db_path;
void (*read_internal_config)(const char*) = tavo_read_internal_config;
const char* (*get_config_key)(const char*) = tavo_get_config_key;
void (*free_internal_config)(void) = tavo_free_internal_config;
char* (*get_env)(const char*, const char*) = tavo_getenv;

void (*set_cur_php_fname)(const char*, struct tavo_map*, int) = tavo_set_cur_php_fname;
int (*isset_cur_php_fname)(void) = tavo_isset_cur_php_fname;
void (*reset_cur_php_fname)(void) = tavo_reset_cur_php_fname;
int (*free_cur_php_fname)(void) = tavo_free_cur_php_fname;
const char* (*get_cur_php_fname)(void) = tavo_get_cur_php_fname;
const unsigned char* (*get_cur_php_whitelist)(void) = tavo_get_cur_php_whitelist;
void (*extract_script_name)(char*) = tavo_extract_correct_php_script_name;
void (*load_script_rules)(void) = tavo_load_script_rules;
const struct tavo_script_rules_entry* (*get_script_rules)(const char*, const char*) = tavo_get_script_rules;
void (*reset_script_rules)(void) = tavo_reset_script_rules;
void (*free_queue)(void) = tavo_free_queue;
void (*free_script_rules)(void) = tavo_free_script_rules;
void (*load_exclude_list)(const char*) = tavo_load_exclude_list;
void (*free_exclude_list)(void) = tavo_free_exclude_list;
void (*set_exclude_list_opt)(int) = tavo_set_exclude_list_opt;
int (*compare_timespec)(int64_t, int64_t, int64_t, int64_t) = tavo_compare_timespec_queue;
int (*set_malware_directory)(const char*) = tavo_set_malware_directory_config;
void (*check_test_enabled)(void) = tavo_check_test_enabled;
int (*is_test_env_enabled)(void) = tavo_is_test_env_enabled;

int (*pd_database_init)(void) = tavo_pd_database_init;
void (*pd_database_deinit)(void) = tavo_pd_database_deinit;

struct tavo_queue_buffer queue_record;
void (*qb_init)(struct tavo_queue_buffer*, size_t, uint64_t) = _tavo_queue_buffer_init;
void (*qb_anyop)(struct tavo_queue_buffer*) = _tavo_queue_buffer_anyop;
void (*qb_prepend)(struct tavo_queue_buffer*, char) = _tavo_queue_buffer_prepend;
void (*qb_upper)(struct tavo_queue_buffer*) = _tavo_queue_buffer_uppercase_last;
void (*queue_init)(uint64_t) = tavo_queue_buffer_init;
void (*queue_anyop)(void) = tavo_queue_buffer_anyop;
void (*queue_add)(char) = tavo_queue_buffer_add;
void (*queue_upper)(void) = tavo_queue_buffer_uppercase_last;
const char* (*queue_string)(void) = tavo_queue_buffer_string;
uint64_t (*queue_len)(void) = tavo_queue_buffer_string_len;
uint32_t (*anyop_old)(int, int) = tavo_make_anyop_old;
char* (*resolve_path)(const char*, char*) = tavo_resolve_path;
char* (*realpath_local)(const char*, const char*, char*, int) = tavo_realpath_local;
int (*translate_path)(const char*, const char*, char*, int) = tavo_translate_to_real_path;
void (*sha256_ex)(const void*, size_t, char*) = tavo_make_sha256_ex;
void (*get_sha256)(const char*, char*) = tavo_get_sha256;
int (*danger)(const char*, const char*, int) = tavo_check_if_file_marked_as_danger;
void (*strnadd)(char*, const char*, size_t, size_t, size_t*) = tavo_strnadd;
int (*valid_ptr)(const void*) = tavo_is_valid_ptr;
int (*hex)(uint64_t, char*) = tavo_hex;
int (*has_prefix)(const char*, const char*) = tavo_has_prefix;
int (*itoa_)(int, char*, int) = tavo_itoa;
int (*ltoa_)(long, char*, int) = tavo_ltoa;
int (*lltoa_)(long long, char*, int) = tavo_lltoa;
void (*reverse)(char*, int) = tavo_reverse;
void (*swap)(char*, char*) = tavo_swap;

struct tavo_counter_slot counter_slot;
uint64_t (*rdtsc)(void) = tavo_rdtsc;
void (*set_active)(int, int) = tavo_counter_saver_set_active;
int (*is_active)(void) = tavo_counter_saver_is_active;
void (*counters_reset)(void) = tavo_counter_saver_reset;
void (*savetimer)(uint64_t*) = tavo_counter_saver_savetimer;
void (*savetimer_alltime)(uint64_t*) = tavo_counter_saver_savetimer_alltime;
uint64_t (*get_differ)(uint64_t) = tavo_counter_saver_get_differ;
int (*add_rule)(int, uint64_t) = tavo_counter_saver_add_rule;
int (*dbg_add_rule)(int, uint64_t) = tavo_dbgcounter_saver_add_rule;
void (*add_pd)(uint64_t*) = tavo_counter_saver_add_pd;
void (*add_script)(uint64_t*) = tavo_counter_saver_add_script;
const struct tavo_counter_slot* (*iterate)(int*) = tavo_counter_saver_iterate;
const struct tavo_counter_slot* (*dbg_iterate)(int*) = tavo_dbgcounter_saver_iterate;
const struct tavo_counter_slot* (*slot_index)(int) = tavo_counter_saver_index;
const struct tavo_counter_slot* (*dbg_slot_index)(int) = tavo_dbgcounter_saver_index;
int (*get_items)(void) = tavo_counter_saver_get_items;
int (*dbg_get_items)(void) = tavo_dbgcounter_saver_get_items;
uint64_t (*global_counter)(void) = tavo_counter_saver_global_counter_get;
uint64_t (*global_counter_pd)(void) = tavo_counter_saver_global_counter_in_pd_get;
uint32_t (*hash_long)(uint32_t) = tavo_counter_saver_hash_long;
void (*packets_rinit)(void) = tavo_packets_stats_rinit;
void (*packets_sent)(void) = tavo_packets_stats_new_sent;
uint64_t (*rinit_cnt)(void) = tavo_packets_stats_get_rinit_cnt;
uint64_t (*packets_by_id)(int) = tavo_packets_stats_by_id;
void (*new_conn)(void) = tavo_connections_stats_new_conn;
uint64_t (*conns_total)(void) = tavo_connections_stats_get_total;
int (*stat_wrapper)(const char*, struct stat*) = stat_wrap;

void (*check_chain)(uint64_t, struct tavo_recognizer_result*, int, const char*, char*, size_t, int, int) =
    tavo_check_chain;
void (*check_chain_rinit)(struct tavo_recognizer_result*, int, int, int, const char*) = tavo_check_chain_rinit;
int (*result_action)(const struct tavo_recognizer_result*, int) = tavo_result_action;
const struct rule* (*default_recognizer)(const char*, char*, size_t, int, int, uint64_t) = tavo_default_recognizer;
const struct rule* (*default_recognizer_rinit)(int, int, uint64_t, const char*) = tavo_default_recognizer_rinit;
const struct rule* (*script_recognizer)(const char*, char*, size_t) = tavo_script_default_recognizer;
int (*rule_match)(const struct rule*, char*, size_t, const char*) = tavo_default_recognizer_rule_match;
int (*group_enabled)(const struct rules_group*, int, uint64_t) = tavo_is_group_enabled;
int (*app_id)(void) = tavo_get_app_id;
int (*white_listed)(int) = tavo_is_file_white_listed;
int (*check_fp)(const char*, size_t, int) = tavo_check_fp;
int (*check_fp_inner)(const char*, size_t, int, const struct fp_set*) = tavo_check_fp_inner;
void (*set_logger_rce)(void) = tavo_set_logger_rce;
void (*reset_logger_rce)(void) = tavo_reset_logger_rce;
int (*logger_rce)(void) = tavo_is_rce_logger_log_mode;
int (*script_ext)(const struct rule*) = tavo_precheck_script_ext;
int (*params_ext)(const struct rule*) = tavo_precheck_params_ext;
int (*params_cond)(int, const struct rule_re*) = tavo_precheck_params;
int (*param_fop)(const struct rule_re*, int) = tavo_precheck_param_fop;
int (*function_name)(const struct rule*, const char*) = tavo_precheck_function_name;
int (*susp_files)(const struct rule*) = tavo_precheck_susp_file_list;
int (*inclusion)(void) = tavo_precheck_params_for_inclusion;
int (*inclusion_rinit)(const char*) = tavo_precheck_params_for_inclusion_rinit;
int (*exclude_list)(void) = tavo_check_exclude_list;
int (*mail_heuristic)(const char*) = tavo_check_mail_heuristic;
int (*by_map_reverse)(const char*, const struct rev_ordered_set*) = tavo_target_detection_by_map_reverse;
int (*fpa_positive)(const struct rule*, const char*) = tavo_target_fpa_positive;
int (*fpa_params)(void) = tavo_target_fpa_postivie_detection_by_map_reverse;
int (*wp_fopen)(const char*) = tavo_target_wp_core_check_fopen;
int (*wp_protect)(const struct rule*, const char*) = tavo_target_wp_core_protect;
int (*before_execution)(const struct rule*, const char*) = tavo_target_before_execution_negative;
int (*null_file_size)(const char*) = tavo_check_null_file_size;
int (*open_read)(const char*, char, int, int) = tavo_check_open_read;

int (*debug_log)(const char*, int, const char*, ...) = tavo_write_debug_log;
void (*print_params)(const struct tavo_param_list*, const char*, const char*) = tavo_print_params;
void (*print_params_new)(const char*, const char*) = tavo_print_params_new;
void (*func_dict_letter)(void) = tavo_print_func_dict_letter;
void (*func_dict)(void) = tavo_print_func_dict;
void (*groups_dict)(void) = tavo_print_groups_dict;
void (*func_foreach)(tavo_func_callback) = tavo_func_foreach;
struct global_data* (*global_data)(void) = tavo_get_global_data;
void (*notice_hook)(tavo_notice_fn, void*) = tavo_set_notice_hook;
const char* (*attach_notices)(void) = tavo_attach_notices;

int main(void) { return 0; }
)";

// The check happens wholly in the compiler: C_UNIT is never linked or run, so only the
// declarations in the header matter, not the definitions. A dropped operation fails as an
// undeclared name, and a changed one as an incompatible pointer type: if tavo_hex returned long,
// its line, which expects int, would be rejected. The unit includes nothing but the header, so
// uint32_t, size_t and struct stat must come through it, and tavo_queue_buffer and
// tavo_counter_slot must be complete types because objects of them are defined. A new operation is
// covered only once a line for it is added to C_UNIT.
TEST(PublicHeader, CompilesAsStrictC) {
    // One directory serves both passes of the loop. That works because -fsyntax-only writes no
    // object file, so the first pass leaves nothing behind that could change the second.
    TempDir dir;
    // The name host.c must match the last word of the command below, and its .c ending matters
    // too: the compiler driver picks the language by the suffix, and a .cpp name would have the
    // unit read as C++, where -std=c99 does not apply.
    write_file(dir.file("host.c"), C_UNIT);
    // The two standards reject different things, so passing one does not imply passing the other.
    // For example, a typedef repeated with the same type is allowed in C11 but is an error in C99
    // under -pedantic-errors, and so is an unnamed struct member. The header therefore has to stay
    // within what both accept.
    for (const char* standard : {"c99", "c11"}) {
        // Both passes share the same expectations, so the trace adds "c99" or "c11" to a failure
        // message to tell them apart. It lasts until the end of the loop body.
        SCOPED_TRACE(standard);
        // For the first pass the shell receives: exec "${CC:-cc}" -std=c99 and then the flags. CC
        // is used when it is set and not empty, otherwise cc. The double quotes keep its value as
        // one word, so CC must be a single program name or path without arguments. With exec the
        // compiler takes the shell's place, and the status seen below is the compiler's own. The
        // directory is passed with -I and not -isystem because compilers silence most warnings
        // from system directories, which would hide the ones -Wall and -Wextra find in the header.
        const std::string command = "exec \"${CC:-cc}\" -std=" + std::string(standard) +
                                    " -pedantic-errors -Wall -Wextra -Werror -fsyntax-only -I'" + INCLUDE_DIR +
                                    "' host.c";
        // A shell is needed because the ${CC:-cc} default is shell syntax; started directly, the
        // compiler name would be taken literally. The command names host.c without a directory, so
        // it depends on being run in dir.path(), where the unit was written.
        const RunResult r = tavo_test::run_program("/bin/sh", {"-c", command}, dir.path());
        // A shell reports 127 when it cannot find the command, which says nothing about the
        // header, so the test is skipped rather than failed. This has to come before the
        // expectations, or a machine without a compiler would fail both. GTEST_SKIP returns from
        // the whole test, so the remaining standard is not tried either. Other failures to start,
        // such as 126 for a file that cannot be executed, are not skipped and count as failures.
        if (r.status == 127) GTEST_SKIP() << "no C compiler: " << r.err;
        // With -Werror any enabled warning also gives a nonzero status. The compiler's messages
        // are attached, since the status alone would not say which operation no longer matches.
        // EXPECT rather than ASSERT lets the C11 pass run even when the C99 pass has failed, so
        // one run shows both results.
        EXPECT_EQ(r.status, 0) << r.err;
        // This is stricter than the status: a compiler can print a note or a driver warning and
        // still exit with 0, and such output fails the test as well. When the compile itself
        // fails, this expectation normally fails along with the one above, so the two failures
        // then have one cause.
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
