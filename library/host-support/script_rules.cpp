#include "script_rules.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include "area_bounds.h"
#include "byte_io.h"
#include "install_paths.h"
#include "installed_files.h"
#include "map_index.h"
#include "mapped_dump.h"
#include "notices.h"
#include "region_allocator.h"
#include "rules_file.h"
#include "stored_expressions.h"

tavo_script_list tavo_script_list_state = {nullptr, nullptr, nullptr};
tavo_script_rules_cache tavo_script_rules_state = {};

namespace {

// Full-key indexes kept next to the maps the script lookups use (the maps'
// own hash sees only the first 16 bytes, which a site's paths share).
struct script_lookup_indexes {
    map_index autorules;  // over tavo_script_list_state.autorules, from its first lookup until it is released
    map_index loaded;     // over tavo_script_rules_state.loaded, following it as it grows
};
script_lookup_indexes script_indexes;

void release_heap_storage(void* area) { std::free(area); }

// Path of a file of the script rules directory: root, directory, name and
// extension. False when it does not fit: a cut path would name another file.
bool script_rules_path(char* out, std::size_t size, const char* name, const char* ext) {
    char relative[TAVO_PATH_BUFFER];
    const int n = std::snprintf(relative, sizeof relative, "%s%s%s", TAVO_SCRIPT_RULES_DIR, name, ext);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof relative) return false;
    return tavo_install_path(out, size, relative);
}

// A loaded storage and its pointer number 0.
struct loaded_storage {
    void* area = nullptr;
    tavo_storage_release_fn release = nullptr;
    void* first = nullptr;

    void drop() {
        if (area != nullptr && release != nullptr) release(area);
        *this = {};
    }
};

// The storage's damage as the checker of its kind finds it, or null.
using storage_check = const char* (*)(void* area, void* first);

// Takes a loaded storage when it has a pointer 0 that check accepts;
// otherwise drops it with a notice (once per process and file).
bool keep_checked(loaded_storage& s, const char* path, storage_check check) {
    if (s.area == nullptr) return false;
    s.first = brp_get_pointer_with_number_1(s.area, 0);
    const char* damage = s.first == nullptr ? "no root record" : check(s.area, s.first);
    if (damage == nullptr) return true;
    char reason[256];
    std::snprintf(reason, sizeof reason, "script rules refused: damaged %s", damage);
    tavo_notice_once(path, reason);
    s.drop();
    return false;
}

// Loads the dump ext_dump or, failing that, the rules file ext_file of name,
// and keeps it when check finds no damage. Nothing is kept on failure.
loaded_storage load_dump_or_file(const char* name, const char* ext_dump, const char* ext_file, storage_check check) {
    loaded_storage s;
    char path[TAVO_PATH_BUFFER];
    struct stat st;
    if (script_rules_path(path, sizeof path, name, ext_dump)) {
        const int fd = tavo_open_installed_file(path, &st);
        if (fd >= 0) {
            brp_release_fn release = nullptr;
            s.area = brp_restore_mmap_dump_fd(fd, &release);
            s.release = release;
            close(fd);
            if (s.area == nullptr) {
                tavo_notice_once(path, "mapped dump refused: bad header, wrong length or its address is taken");
            } else if (brp_mmap_dump_checksum_ok(s.area) == 0) {
                tavo_notice_once(path, "mapped dump refused: checksum does not match");
                s.drop();
            } else if (keep_checked(s, path, check)) {
                return s;
            }
        }
    }
    if (script_rules_path(path, sizeof path, name, ext_file)) {
        const int fd = tavo_open_installed_file(path, &st);
        if (fd >= 0) {
            s.area = brp_restore_dump_fd(fd, TAVO_RULES_FILE_KEY);
            s.release = release_heap_storage;
            close(fd);
            if (s.area == nullptr)
                tavo_notice_once(path, "script rules refused: damaged, truncated or of another kind");
            else if (keep_checked(s, path, check))
                return s;
        }
    }
    return s;
}

bool is_any_key(const char* key) { return key[0] == '*' && key[1] == '\0'; }

// The base name the autorules map gives key, or null. It must be a text of
// the script list's storage and a plain file name.
const char* base_name_of(const char* key) {
    const tavo_script_list& list = tavo_script_list_state;
    const void* value = script_indexes.autorules.get(&list.autorules->base, key);
    const area_span span = area_span_of(list.storage);
    if (value == nullptr || !span.holds(value, 8)) return nullptr;
    const char* name = static_cast<const char*>(tavo::load_ptr(value));
    if (name == nullptr || !span.holds_string(name) || std::strchr(name, '/') != nullptr) return nullptr;
    return name;
}

// Remembers value under key in the cache. False when it cannot be stored.
bool cache_value(const char* key, uintptr_t value) {
    map& loaded = tavo_script_rules_state.loaded;
    if (map_set<uintptr_t>(&loaded, key, value) != 0) return false;
    script_indexes.loaded.added(&loaded.base, key);
    return true;
}

const tavo_script_rules_entry* answer(tavo_script_rules_memo& memo, uintptr_t value) {
    memo.result = value;
    if (value == TAVO_NO_SCRIPT_RULES) return nullptr;
    return reinterpret_cast<const tavo_script_rules_entry*>(value);
}

}  // namespace

extern "C" {

TAVO_API void tavo_load_script_rules(void) {
    // A second load replaces the first.
    if (tavo_script_list_state.storage != nullptr) tavo_free_script_rules();
    script_indexes.autorules.clear();
    loaded_storage s = load_dump_or_file(TAVO_SCRIPT_LIST_NAME, TAVO_SCRIPT_LIST_DUMP_EXT, TAVO_SCRIPT_LIST_FILE_EXT,
                                         [](void* area, void* first) { return brp_script_list_damage(area, first); });
    tavo_script_list_state = {static_cast<const map*>(s.first), s.area, s.release};
}

TAVO_API const struct tavo_script_rules_entry* tavo_get_script_rules(const char* key, const char* host_name) {
    if (tavo_script_list_state.autorules == nullptr || host_name == nullptr || key == nullptr) return nullptr;
    tavo_script_rules_cache& cache = tavo_script_rules_state;
    tavo_script_rules_memo& memo = is_any_key(key) ? cache.any : cache.script;
    if (memo.host_name == host_name && memo.result != 0) return answer(memo, memo.result);
    memo.host_name = host_name;

    if (const void* cached = script_indexes.loaded.get(&cache.loaded.base, key))
        return answer(memo, tavo::load<uintptr_t>(cached));

    const char* base = base_name_of(key);
    loaded_storage s;
    if (base != nullptr)
        s = load_dump_or_file(base, TAVO_SCRIPT_RULES_DUMP_EXT, TAVO_SCRIPT_RULES_FILE_EXT,
                              [](void* area, void* first) {
                                  return tavo_prepare_rule_list(area, static_cast<rule*>(first));
                              });
    if (s.area != nullptr) {
        auto* entry = static_cast<tavo_script_rules_entry*>(std::calloc(1, sizeof(tavo_script_rules_entry)));
        if (entry != nullptr) {
            *entry = {s.first, s.area, s.release};
            if (cache_value(key, reinterpret_cast<uintptr_t>(entry))) return answer(memo, reinterpret_cast<uintptr_t>(entry));
            std::free(entry);
        }
        s.drop();
    }
    // A key that cannot be remembered is looked up again next time.
    if (!cache_value(key, TAVO_NO_SCRIPT_RULES)) {
        memo = {};
        return nullptr;
    }
    return answer(memo, TAVO_NO_SCRIPT_RULES);
}

TAVO_API void tavo_reset_script_rules(void) {
    tavo_script_rules_cache& cache = tavo_script_rules_state;
    map_iter it = map_iter_();
    while (map_next_(&cache.loaded.base, &it) != nullptr) {
        const auto value = tavo::load<uintptr_t>(map_value_(&it));
        if (value == TAVO_NO_SCRIPT_RULES || value == 0) continue;
        auto* entry = reinterpret_cast<tavo_script_rules_entry*>(value);
        if (entry->storage != nullptr && entry->release != nullptr) entry->release(entry->storage);
        std::free(entry);
    }
    map_deinit_(&cache.loaded.base);
    script_indexes.loaded.clear();
    cache = {};
}

TAVO_API void tavo_free_queue(void) { tavo_reset_script_rules(); }

TAVO_API void tavo_free_script_rules(void) {
    tavo_reset_script_rules();
    tavo_script_list& list = tavo_script_list_state;
    if (list.storage != nullptr && list.release != nullptr) list.release(list.storage);
    list = {nullptr, nullptr, nullptr};
    script_indexes.autorules.clear();
}

}  // extern "C"
