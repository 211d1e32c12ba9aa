#include "server_env.h"

#include <unistd.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "env_names.h"

tavo_param_list tavo_global_server = {};

namespace {

struct env_name {
    const char* text;
    std::size_t length;
};

// The set with each name's length, so that a lookup compares bytes only for
// names of the probe's length.
const std::array<env_name, ENV_TABLE_NAME_COUNT>& env_name_set() {
    static const std::array<env_name, ENV_TABLE_NAME_COUNT> set = [] {
        std::array<env_name, ENV_TABLE_NAME_COUNT> s{};
        for (std::size_t i = 0; i < ENV_TABLE_NAME_COUNT; ++i)
            s[i] = {env_table_names[i], std::strlen(env_table_names[i])};
        return s;
    }();
    return set;
}

// The first read's size; the buffer doubles each time it fills.
constexpr std::size_t SLURP_FIRST_SIZE = 4096;

void add_if_saved(const char* entry, std::size_t length, void* /*arg*/, const char* /*again*/) {
    tavo_init_global_server_cb(entry, length);
}

}  // namespace

// ---- filter ---------------------------------------------------------------

extern "C" TAVO_API const char* tavo_env_filter_check(const char* name, unsigned length) {
    if (name == nullptr || length < ENV_NAME_MIN_LENGTH || length > ENV_NAME_MAX_LENGTH) return nullptr;
    for (const env_name& n : env_name_set())
        if (n.length == length && std::memcmp(n.text, name, length) == 0) return n.text;
    return nullptr;
}

extern "C" TAVO_API int tavo_need_save_env_variable(const char* entry, size_t length) {
    if (entry == nullptr) return 0;
    if (const void* eq = std::memchr(entry, '=', length))
        length = static_cast<std::size_t>(static_cast<const char*>(eq) - entry);
    if (length > ENV_NAME_MAX_LENGTH) return 0;
    return tavo_env_filter_check(entry, static_cast<unsigned>(length)) != nullptr ? 1 : 0;
}

// ---- global server list ---------------------------------------------------

extern "C" TAVO_API void tavo_init_global_server(void) {
    tavo_free_func_params(&tavo_global_server);
    if (environ != nullptr)
        iter_environ(add_if_saved);
    else
        iter_proc_self_environ(add_if_saved, PROC_SELF_ENVIRON, nullptr);
}

extern "C" TAVO_API void tavo_init_global_server_no_env(void) { tavo_free_func_params(&tavo_global_server); }

extern "C" TAVO_API void tavo_init_global_server_cb(const char* entry, size_t length) {
    if (tavo_need_save_env_variable(entry, length) == 0) return;
    // The list records at most 1024 bytes; only its int argument needs the cut.
    tavo_add_func_param(&tavo_global_server, entry, length > INT_MAX ? INT_MAX : static_cast<int>(length));
}

extern "C" TAVO_API void tavo_add_value_to_global_server(const char* value, int length) {
    tavo_add_func_param(&tavo_global_server, value, length);
}

extern "C" TAVO_API void tavo_clean_global_server(void) { tavo_free_func_params(&tavo_global_server); }

extern "C" TAVO_API const tavo_param_list* tavo_get_global_server(void) { return &tavo_global_server; }

// ---- environment sources --------------------------------------------------

extern "C" TAVO_API int64_t slurp_file(const char* path, char** out) {
    if (out == nullptr) return -1;
    *out = nullptr;
    if (path == nullptr) return -1;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return -1;
    std::size_t capacity = SLURP_FIRST_SIZE;
    auto* data = static_cast<char*>(std::malloc(capacity));
    std::size_t used = 0;
    while (data != nullptr) {
        const std::size_t asked = capacity - used;
        const std::size_t got = std::fread(data + used, 1, asked, f);
        used += got;
        if (got < asked) break;
        // Full: double the buffer and read on.
        char* grown = capacity <= SIZE_MAX / 2 && capacity <= static_cast<std::size_t>(INT64_MAX) / 2
                          ? static_cast<char*>(std::realloc(data, capacity * 2))
                          : nullptr;
        if (grown == nullptr) {
            std::free(data);
            data = nullptr;
            break;
        }
        data = grown;
        capacity *= 2;
    }
    // A read error (a directory, an I/O failure) is no file content.
    if (data != nullptr && std::ferror(f) != 0) {
        std::free(data);
        data = nullptr;
    }
    std::fclose(f);
    if (data == nullptr) return -1;
    // A read that stops short leaves room: the data is followed by a NUL that
    // the count leaves out, so the last entry of a file ends in the buffer.
    data[used] = '\0';
    *out = data;
    return static_cast<int64_t>(used);
}

extern "C" TAVO_API int iter_proc_self_environ(tavo_environ_callback callback, const char* path, void* arg) {
    char* data = nullptr;
    const int64_t size = slurp_file(path, &data);
    if (size < 0) return -1;
    const char* end = data + size;
    for (const char* entry = data; entry < end;) {
        const auto* nul = static_cast<const char*>(std::memchr(entry, '\0', static_cast<std::size_t>(end - entry)));
        const std::size_t length = static_cast<std::size_t>((nul != nullptr ? nul : end) - entry);
        if (callback != nullptr) callback(entry, length, arg, entry);
        entry += length + 1;
    }
    std::free(data);
    return 0;
}

extern "C" TAVO_API void iter_environ(tavo_environ_callback callback) {
    if (callback == nullptr || environ == nullptr) return;
    for (char** e = environ; *e != nullptr; ++e) callback(*e, std::strlen(*e), nullptr, *e);
}
