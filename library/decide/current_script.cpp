#include "current_script.h"

#include <cstring>

#include "global_copy.h"
#include "map.h"
#include "map_index.h"
#include "tavo_storage.h"

tavo_current_script tavo_cur_script = {};
int tavo_test_flag = 0;

namespace {

// Over the whitelist map last looked up (the host's or the attached one).
map_index whitelist_index;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The start of the suffix PHP gives the name of evaluated code, "(12) : "
// after the file that evaluated it ("/a.php(12) : eval()'d code", also
// "runtime-created function" and "assert code", nested evaluations repeating
// it), or null. Only that form is cut: every other ':' is part of the name,
// as in "phar:///tmp/x.tar/shell.php".
char* evaluated_suffix(char* name) {
    for (char* colon = std::strchr(name, ':'); colon != nullptr; colon = std::strchr(colon + 1, ':')) {
        // "(" digits ")" " " ":" " ", with at least one character of the file before it
        if (colon[1] != ' ' || colon - name < 5 || colon[-1] != ' ' || colon[-2] != ')') continue;
        char* p = colon - 2;
        while (p > name && is_digit(p[-1])) --p;
        if (p == colon - 2 || p - name < 2 || p[-1] != '(') continue;
        return p - 1;
    }
    return nullptr;
}

const unsigned char* whitelist_entry_of(const char* name, tavo_map* whitelist) {
    const map* m = tavo_map_record(whitelist);
    if (m == nullptr && tavo_global_copy != nullptr) m = reinterpret_cast<const map*>(tavo_global_copy->rules_whitelist);
    if (m == nullptr) return nullptr;
    // A read-only lookup: the attached whitelist lies in the root record,
    // which a lookup result written into it would dirty.
    const void* value = whitelist_index.get(&m->base, name);
    return value != nullptr ? static_cast<const unsigned char*>(tavo::load_ptr(value)) : nullptr;
}

void clear_script() {
    tavo_reset_cur_php_fname();
    tavo_cur_script.whitelist_entry = nullptr;
}

}  // namespace

void tavo_forget_whitelist_index() { whitelist_index.clear(); }

bool tavo_cut_evaluated_suffix(char* name) {
    if (name == nullptr) return false;
    char* suffix = evaluated_suffix(name);
    if (suffix == nullptr) return false;
    *suffix = '\0';
    return true;
}

extern "C" {

TAVO_API void tavo_extract_correct_php_script_name(char* name) { tavo_cut_evaluated_suffix(name); }

TAVO_API void tavo_set_cur_php_fname(const char* name, struct tavo_map* whitelist, int force) {
    if (name != nullptr && name[0] == '[') {
        if (force && tavo_cur_script.name[0] != '\0') clear_script();
        return;
    }
    if (!force && name != nullptr && tavo_cur_script.name[0] != '\0' && std::strcmp(name, tavo_cur_script.name) == 0) {
        tavo_cur_script.evaluated = false;  // the file itself again, after code it evaluated
        return;
    }
    // A name that does not fit the buffer would be cut into another path.
    if (name == nullptr || strnlen(name, sizeof tavo_cur_script.name) >= sizeof tavo_cur_script.name) {
        clear_script();
        return;
    }
    tavo_cur_script.host_name = name;
    std::memcpy(tavo_cur_script.name, name, std::strlen(name) + 1);
    tavo_cur_script.evaluated = tavo_cut_evaluated_suffix(tavo_cur_script.name);
    tavo_cur_script.length = strnlen(tavo_cur_script.name, sizeof tavo_cur_script.name);
    tavo_cur_script.whitelist_entry = whitelist_entry_of(tavo_cur_script.name, whitelist);
}

TAVO_API int tavo_isset_cur_php_fname(void) { return static_cast<unsigned char>(tavo_cur_script.name[0]); }

TAVO_API void tavo_reset_cur_php_fname(void) {
    tavo_cur_script.name[0] = '\0';
    tavo_cur_script.length = 0;
    tavo_cur_script.host_name = nullptr;
    tavo_cur_script.evaluated = false;
}

TAVO_API int tavo_free_cur_php_fname(void) {
    tavo_reset_cur_php_fname();
    return 0;
}

TAVO_API const char* tavo_get_cur_php_fname(void) { return tavo_cur_script.name; }

TAVO_API int tavo_is_cur_php_evaluated(void) { return tavo_cur_script.evaluated ? 1 : 0; }

TAVO_API const unsigned char* tavo_get_cur_php_whitelist(void) { return tavo_cur_script.whitelist_entry; }

TAVO_API void tavo_check_test_enabled(void) { tavo_test_flag = 0; }

TAVO_API int tavo_is_test_env_enabled(void) { return tavo_test_flag; }

}  // extern "C"
