#include "script_memo.h"
#include "storage_attach.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "first_byte_index.h"
#include "global_copy.h"
#include "install_paths.h"
#include "installed_files.h"
#include "mapped_dump.h"
#include "notices.h"
#include "rules_file.h"
#include "rules_reload.h"
#include "rules_whitelist.h"
#include "stored_expressions.h"
#include "tavo_storage.h"

namespace {

// Root record of pattern-database mode: no rules storage, empty fields.
global_data empty_root_record;

// The file the attached storage came from, and the one the last load chose
// (it becomes the attached file when that storage is adopted).
char attached_file[TAVO_PATH_BUFFER];
char loaded_file[TAVO_PATH_BUFFER];

void set_loaded_file(const char* path) { std::snprintf(loaded_file, sizeof loaded_file, "%s", path); }

void release_heap_storage(void* area) { std::free(area); }

bool attached() { return tavo_global_copy != nullptr || tavo_global_storage.area != nullptr; }

// Reads a rules file under a shared lock on the lock file: 1 when the lock
// file cannot be opened (or may not be used), 4 when the lock is not
// granted, else 0 with the restored area (or null when the file is absent,
// unusable or fails its checks) in *area. The lock is taken on a regular
// file only: a FIFO or a device there is no lock file.
int restore_rules_file_locked(const char* path, unsigned char key, void** area) {
    *area = nullptr;
    char lock_path[TAVO_PATH_BUFFER];
    if (!tavo_install_path(lock_path, sizeof lock_path, TAVO_LOCK_PATH)) return 1;
    struct stat lock_st;
    int fd = tavo_open_installed_file(lock_path, &lock_st);
    if (fd < 0) {
        char reason[TAVO_PATH_BUFFER + 96];
        std::snprintf(reason, sizeof reason, "not used: a rules file is read under the lock of %s, which is %s",
                      lock_path, errno == ENOENT ? "missing" : "unusable");
        tavo_notice(path, reason);
        return 1;
    }
    struct flock lock = {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 0;  // the whole file
    while (fcntl(fd, F_SETLKW, &lock) != 0) {
        if (errno == EINTR) continue;  // a signal is no refusal: wait on
        close(fd);
        return 4;
    }
    struct stat st;
    const int file = tavo_open_installed_file(path, &st);
    if (file >= 0) {
        *area = brp_restore_dump_fd(file, key);
        if (*area == nullptr) tavo_notice(path, "rules file refused: damaged, truncated or of another kind");
        close(file);
    }
    close(fd);  // releases the lock
    return 0;
}

// Checks a freshly loaded storage with the shared validator and prepares its
// expressions in the same pass. A storage without a root record passes (the
// attach reports it); one whose records do not hold is refused with a notice.
bool storage_is_usable(void* area, const char* path) {
    global_data* root = nullptr;
    switch (tavo_storage_root(area, &root)) {
    case root_status::absent:
        return true;
    case root_status::damaged:
        tavo_notice(path, "storage refused: damaged root record");
        return false;
    case root_status::present:
        break;
    }
    if (const char* damage = tavo_prepare_storage(area, root)) {
        char reason[256];
        std::snprintf(reason, sizeof reason, "storage refused: damaged %s", damage);
        tavo_notice(path, reason);
        return false;
    }
    return true;
}

// Maps the dump at path and proves it: its area checksum (a dump without one
// is the older kind, which the record walk alone must prove), then its
// records. Null, with a notice, when it may not be used.
void* attach_mapped_dump(const char* path, brp_release_fn* release) {
    struct stat st;
    const int fd = tavo_open_installed_file(path, &st);
    if (fd < 0) return nullptr;
    brp_release_fn dump_release = nullptr;
    void* area = brp_restore_mmap_dump_fd(fd, &dump_release);
    close(fd);
    if (area == nullptr) {
        tavo_notice(path, "mapped dump refused: bad header, wrong length or its address is taken");
        return nullptr;
    }
#ifndef TAVO_FUZZ_SKIP_CHECKSUM
    if (brp_mmap_dump_checksum_ok(area) == 0) {
        tavo_notice(path, "mapped dump refused: checksum does not match");
        dump_release(area);
        return nullptr;
    }
#endif
    if (!storage_is_usable(area, path)) {
        dump_release(area);
        return nullptr;
    }
    *release = dump_release;
    return area;
}

void set_current_db_path(const char* path) {
    std::snprintf(tavo_database.current_path, sizeof tavo_database.current_path, "%s", path);
}

bool all_zero(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (p[i] != 0) return false;
    return true;
}

// Empties the root record's whitelist field and reads the whitelist into it.
// The field is written only when that changes it, so that a mapped dump's
// first page stays shared when there is no whitelist.
void load_whitelist(global_data* root, const char* app_id) {
    if (!all_zero(root->rules_whitelist, sizeof root->rules_whitelist))
        std::memset(root->rules_whitelist, 0, sizeof root->rules_whitelist);
    char path[TAVO_PATH_BUFFER];
    struct stat st;
    if (!tavo_whitelist_path(path, sizeof path, app_id)) return;
    const int fd = tavo_open_installed_file(path, &st);
    if (fd < 0) return;
    if (const char* damage = tavo_read_whitelist_from_fd(reinterpret_cast<map*>(root->rules_whitelist), fd, -1))
        tavo_notice(path, damage);
    close(fd);
}

}  // namespace

void tavo_adopt_pattern_database(const tavo_storage_options* options) {
    tavo_database.version = TAVO_DB_VERSION_PATTERN;
    std::snprintf(attached_file, sizeof attached_file, "%s", tavo_database.current_path);
    std::memset(static_cast<void*>(&empty_root_record), 0, sizeof empty_root_record);
    tavo_global_copy = &empty_root_record;
    tavo_views = {};
    tavo_views.black_urls = reinterpret_cast<map*>(empty_root_record.black_urls);
    tavo_views.fp_rules = &empty_root_record.fp_rules;
    load_whitelist(tavo_global_copy, options != nullptr ? options->app_id : nullptr);
    tavo_load_script_rules();
}

namespace {

void point_views(global_data* root) {
    tavo_views.params = reinterpret_cast<map*>(root->params);
    tavo_views.black_urls = reinterpret_cast<map*>(root->black_urls);
    tavo_views.old_format = reinterpret_cast<map*>(root->old_format);
    tavo_views.old_convert = reinterpret_cast<map*>(root->old_convert);
    tavo_views.writeloggers = reinterpret_cast<map*>(root->writeloggers);
    tavo_views.exclude_files = reinterpret_cast<rev_ordered_set*>(root->exclude_files);
    tavo_views.fp_rules = &root->fp_rules;
}

}  // namespace

bool tavo_whitelist_path(char* out, std::size_t out_size, const char* app_id) {
    if (out == nullptr || out_size == 0) return false;
    out[0] = '\0';
    if (app_id == nullptr || std::strncmp(app_id, "-1", 2) == 0)
        return tavo_install_path(out, out_size, TAVO_WHITELIST_PATH);
    if (std::strchr(app_id, '/') != nullptr || std::strstr(app_id, "..") != nullptr) return false;
    char relative[TAVO_PATH_BUFFER];
    const int n = std::snprintf(relative, sizeof relative, "%s%s_rules_whitelist", TAVO_APPLICATIONS_DIR, app_id);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof relative) return false;
    return tavo_install_path(out, out_size, relative);
}

int tavo_adopt_storage(void* area, tavo_storage_release_fn release, const tavo_storage_options* options) {
    if (area == nullptr) {
        tavo_free_global_copy();
        return 2;
    }
    tavo_global_storage = {area, release};
    global_data* root = nullptr;
    if (tavo_storage_root(area, &root) != root_status::present) {
        tavo_free_global_copy();
        return 3;
    }
    tavo_global_copy = root;
    std::memcpy(attached_file, loaded_file, sizeof attached_file);
    point_views(root);
    load_whitelist(root, options != nullptr ? options->app_id : nullptr);
    tavo_load_script_rules();
    return 0;
}

void* tavo_load_named_rules_file(const char* path) {
    void* area = nullptr;
    if (restore_rules_file_locked(path, TAVO_RULES_FILE_KEY, &area) != 0) return nullptr;
    if (area != nullptr && !storage_is_usable(area, path)) {
        release_heap_storage(area);
        return nullptr;
    }
    return area;
}

void tavo_release_heap_storage(void* area) { release_heap_storage(area); }

extern "C" {

TAVO_API int tavo_restore_dump(const char* path, unsigned char key) {
    void* area = nullptr;
    const int rc = restore_rules_file_locked(path, key, &area);
    if (rc != 0) return rc;
    // The new storage replaces whatever was attached, which goes first.
    if (attached()) tavo_free_global_copy();
    tavo_global_storage = {area, release_heap_storage};
    return 0;
}

TAVO_API void* tavo_restore_from_options(tavo_storage_release_fn* release) {
    struct candidate {
        const char* rules;
        const char* dump;
        char rules_path[TAVO_PATH_BUFFER];
        struct stat rules_st;
        bool present;
    };
    candidate cands[2] = {{TAVO_SIGS_RULES_PATH, TAVO_SIGS_DUMP_PATH, {}, {}, false},
                          {TAVO_RULES_PATH, TAVO_DUMP_PATH, {}, {}, false}};
    for (candidate& c : cands)
        c.present = tavo_install_path(c.rules_path, sizeof c.rules_path, c.rules) &&
                    tavo_usable_installed_file(c.rules_path, &c.rules_st);
    if (!cands[0].present && !cands[1].present) return nullptr;
    // Ties go to the signature set.
    const bool first_chosen =
        cands[0].present && (!cands[1].present || cands[0].rules_st.st_mtime >= cands[1].rules_st.st_mtime);
    candidate* order[2] = {&cands[first_chosen ? 0 : 1], &cands[first_chosen ? 1 : 0]};
    set_current_db_path(order[0]->rules_path);

    // The newest set first: its dump when it is as new as its rules file,
    // else its rules file. When neither holds up, the newest sound set that
    // is left: that candidate's older dump (what was attached before a
    // damaged rules file was put in place), then the other candidate.
    for (candidate* c : order) {
        if (!c->present) continue;
        char dump_path[TAVO_PATH_BUFFER];
        struct stat dump_st;
        const bool has_dump = tavo_install_path(dump_path, sizeof dump_path, c->dump) &&
                              tavo_usable_installed_file(dump_path, &dump_st);
        const bool dump_current = has_dump && dump_st.st_mtime >= c->rules_st.st_mtime;
        brp_release_fn dump_release = nullptr;
        if (dump_current) {
            if (void* area = attach_mapped_dump(dump_path, &dump_release)) {
                if (release != nullptr) *release = dump_release;
                set_current_db_path(c->rules_path);
                set_loaded_file(dump_path);
                return area;
            }
        }
        struct stat st;
        if (tavo_usable_installed_file(c->rules_path, &st)) {
            if (void* area = tavo_load_named_rules_file(c->rules_path)) {
                if (release != nullptr) *release = release_heap_storage;
                set_current_db_path(c->rules_path);
                set_loaded_file(c->rules_path);
                return area;
            }
        }
        if (has_dump && !dump_current) {
            if (void* area = attach_mapped_dump(dump_path, &dump_release)) {
                tavo_notice(dump_path, "attached in place of the newer rules file beside it, which is refused");
                if (release != nullptr) *release = dump_release;
                set_current_db_path(c->rules_path);
                set_loaded_file(dump_path);
                return area;
            }
        }
        if (c == order[0] && order[1]->present)
            tavo_notice(order[1]->rules_path, "tried in place of the newer set, which is refused");
    }
    return nullptr;
}

TAVO_API int tavo_make_global_copy(const struct tavo_storage_options* options) {
    tavo_begin_attach_notices();
    tavo::reset_script_memos();
    const tavo_reload_watch watch(options);
    tavo_database.version = TAVO_DB_VERSION_STORAGE;
    void* area = nullptr;
    tavo_storage_release_fn release = nullptr;
    if (options != nullptr && options->rules_path != nullptr) {
        const int rc = restore_rules_file_locked(options->rules_path, TAVO_RULES_FILE_KEY, &area);
        if (rc != 0) return rc;
        if (attached()) tavo_free_global_copy();
        release = release_heap_storage;
        if (area != nullptr && !storage_is_usable(area, options->rules_path)) {
            release_heap_storage(area);
            area = nullptr;
        }
        if (area != nullptr) {
            set_current_db_path(options->rules_path);
            set_loaded_file(options->rules_path);
        }
    } else {
        if (attached()) tavo_free_global_copy();
        if (tavo_pd_database_init() != 0) {
            tavo_adopt_pattern_database(options);
            return 0;
        }
        area = tavo_restore_from_options(&release);
    }

    return tavo_adopt_storage(area, release, options);
}

TAVO_API void tavo_free_global_copy(void) {
    tavo_reload_forget();
    tavo::release_rule_index(tavo_global_copy);
    if (tavo_global_copy != nullptr) {
        tavo_free_rules_whitelist(reinterpret_cast<map*>(tavo_global_copy->rules_whitelist));
        std::memset(static_cast<void*>(tavo_global_copy), 0, GLOBAL_DATA_SIZE);
        tavo_global_copy = nullptr;
    }
    if (tavo_global_storage.area != nullptr) {
        if (tavo_global_storage.release != nullptr) tavo_global_storage.release(tavo_global_storage.area);
        tavo_global_storage = {nullptr, nullptr};
    }
    tavo_free_script_rules();
    tavo_pd_database_deinit();
}

TAVO_API void tavo_set_database_version(int32_t version) { tavo_database.version = version; }

TAVO_API int32_t tavo_get_database_version(void) { return tavo_database.version; }

TAVO_API const char* tavo_get_current_db_path(void) { return tavo_database.current_path; }

TAVO_API const char* tavo_get_attached_file(void) { return tavo_global_copy != nullptr ? attached_file : ""; }

}  // extern "C"
