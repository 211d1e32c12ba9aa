#include "rules_reload.h"

#include <ctime>
#include <cstdio>
#include <cstring>

#include "global_copy.h"
#include "notices.h"
#include "pattern_db.h"
#include "script_rules.h"
#include "storage_attach.h"
#include "stored_expressions.h"

tavo_reload_state tavo_reload = {};

namespace {

int64_t monotonic_ns() {
    // The coarse clock is read from the vDSO without a system call; its tick
    // (a few milliseconds) is far below any interval worth setting.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void form_path(char* out, const char* relative) {
    if (!tavo_install_path(out, TAVO_PATH_BUFFER, relative)) out[0] = '\0';
}

void form_pd_path(char* out, const char* host_path, const char* relative) {
    if (host_path[0] != '\0')
        std::snprintf(out, TAVO_PATH_BUFFER, "%s", host_path);
    else
        form_path(out, relative);
}

void take_status(tavo_watched_status* out) {
    for (int i = 0; i < TAVO_RELOAD_WATCHED; ++i) {
        struct stat st;
        tavo_watched_status& w = out[i];
        w = {};
        if (tavo_reload.paths[i][0] == '\0' || stat(tavo_reload.paths[i], &st) != 0) continue;
        w = {true, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
    }
}

bool same_status(const tavo_watched_status* a, const tavo_watched_status* b) {
    for (int i = 0; i < TAVO_RELOAD_WATCHED; ++i) {
        const tavo_watched_status& x = a[i];
        const tavo_watched_status& y = b[i];
        if (x.present != y.present) return false;
        if (!x.present) continue;
        if (x.dev != y.dev || x.ino != y.ino || x.size != y.size || x.mtime.tv_sec != y.mtime.tv_sec ||
            x.mtime.tv_nsec != y.mtime.tv_nsec || x.ctime.tv_sec != y.ctime.tv_sec ||
            x.ctime.tv_nsec != y.ctime.tv_nsec)
            return false;
    }
    return true;
}

const tavo_pattern_db NO_PATTERN_DB = [] {
    tavo_pattern_db none{};
    none.fd = -1;
    return none;
}();

// Releases a pattern database that is no longer the one in use.
void release_pattern_db(const tavo_pattern_db& db) {
    const tavo_pattern_db in_use = tavo_pd;
    tavo_pd = db;
    tavo_pd_database_deinit();
    tavo_pd = in_use;
}

// The new rules, loaded and checked while the old ones stay attached.
struct loaded_rules {
    bool pattern_db = false;
    tavo_pattern_db db = NO_PATTERN_DB;
    void* area = nullptr;
    tavo_storage_release_fn release = nullptr;
};

// Loads what an attach with the remembered options would attach, leaving the
// attached rules as they are. False when nothing usable is installed.
bool load_new_rules(loaded_rules* out) {
    const tavo_storage_options* options = &tavo_reload.options;
    if (options->rules_path != nullptr) {
        out->area = tavo_load_named_rules_file(options->rules_path);
        out->release = tavo_release_heap_storage;
    } else {
        const tavo_pattern_db old_db = tavo_pd;
        tavo_pd = NO_PATTERN_DB;
        if (tavo_pd_database_init() != 0) {
            out->pattern_db = true;
            out->db = tavo_pd;
            tavo_pd = old_db;
            return true;
        }
        tavo_pd = old_db;
        out->area = tavo_restore_from_options(&out->release);
    }
    if (out->area == nullptr) return false;
    global_data* root = nullptr;
    if (tavo_storage_root(out->area, &root) == root_status::present) return true;
    out->release(out->area);
    out->area = nullptr;
    return false;
}

}  // namespace

tavo_reload_watch::tavo_reload_watch(const tavo_storage_options* options) {
    tavo_reload.in_attach = true;
    // The host's strings are copied: its record need not outlive the attach.
    tavo_reload.options = {nullptr, nullptr};
    if (options != nullptr && options->rules_path != nullptr) {
        std::snprintf(tavo_reload.rules_path, sizeof tavo_reload.rules_path, "%s", options->rules_path);
        tavo_reload.options.rules_path = tavo_reload.rules_path;
    }
    if (options != nullptr && options->app_id != nullptr) {
        std::snprintf(tavo_reload.app_id, sizeof tavo_reload.app_id, "%s", options->app_id);
        tavo_reload.options.app_id = tavo_reload.app_id;
    }
    char(*p)[TAVO_PATH_BUFFER] = tavo_reload.paths;
    for (int i = 0; i < TAVO_RELOAD_WATCHED; ++i) p[i][0] = '\0';
    if (tavo_reload.options.rules_path != nullptr) {
        std::snprintf(p[0], TAVO_PATH_BUFFER, "%s", tavo_reload.options.rules_path);
    } else {
        form_path(p[0], TAVO_SIGS_RULES_PATH);
        form_path(p[1], TAVO_SIGS_DUMP_PATH);
        form_path(p[2], TAVO_RULES_PATH);
        form_path(p[3], TAVO_DUMP_PATH);
        form_pd_path(p[4], tavo_pd_paths.first, TAVO_PD_SIGS_PATH);
        form_pd_path(p[5], tavo_pd_paths.second, TAVO_PD_PATH);
    }
    if (!tavo_whitelist_path(p[6], TAVO_PATH_BUFFER, tavo_reload.options.app_id)) p[6][0] = '\0';
    char relative[TAVO_PATH_BUFFER];
    std::snprintf(relative, sizeof relative, "%s%s%s", TAVO_SCRIPT_RULES_DIR, TAVO_SCRIPT_LIST_NAME,
                  TAVO_SCRIPT_LIST_DUMP_EXT);
    form_path(p[7], relative);
    std::snprintf(relative, sizeof relative, "%s%s%s", TAVO_SCRIPT_RULES_DIR, TAVO_SCRIPT_LIST_NAME,
                  TAVO_SCRIPT_LIST_FILE_EXT);
    form_path(p[8], relative);
    take_status(tavo_reload.attached);
    tavo_reload.has_refused = false;
}

tavo_reload_watch::~tavo_reload_watch() {
    tavo_reload.in_attach = false;
    tavo_reload.remembered = true;
}

void tavo_reload_forget() {
    if (!tavo_reload.in_attach) tavo_reload.remembered = false;
}

extern "C" {

TAVO_API int tavo_reload_if_newer(unsigned interval_ms) {
    if (!tavo_reload.remembered) return TAVO_RELOAD_UNCHANGED;
    const int64_t now = monotonic_ns();
    if (interval_ms != 0 && now < tavo_reload.next_check_ns) return TAVO_RELOAD_UNCHANGED;
    tavo_reload.next_check_ns = now + static_cast<int64_t>(interval_ms) * 1000000;

    tavo_watched_status current[TAVO_RELOAD_WATCHED];
    take_status(current);
    if (same_status(current, tavo_reload.attached)) return TAVO_RELOAD_UNCHANGED;
    if (tavo_reload.has_refused && same_status(current, tavo_reload.refused)) return TAVO_RELOAD_UNCHANGED;

    // The path of the rules in use changes only when the new rules attach.
    static char path_in_use[TAVO_PATH_BUFFER];
    std::memcpy(path_in_use, tavo_database.current_path, sizeof path_in_use);
    // What the new files' attach has to say is the last attach's notices.
    tavo_begin_attach_notices();
    loaded_rules next;
    if (!load_new_rules(&next)) {
        std::memcpy(tavo_database.current_path, path_in_use, sizeof path_in_use);
        std::memcpy(tavo_reload.refused, current, sizeof current);
        tavo_reload.has_refused = true;
        return TAVO_RELOAD_FAILED;
    }

    // The new rules are attached before the old storage and database go:
    // take the old ones out of the globals, release what hangs off the old
    // root record (whitelist, script rules), adopt the new ones, then unmap
    // or free the old.
    const tavo_attached_storage old_storage = tavo_global_storage;
    const tavo_pattern_db old_db = tavo_pd;
    tavo_global_storage = {nullptr, nullptr};
    tavo_pd = NO_PATTERN_DB;
    tavo_reload.in_attach = true;
    tavo_free_global_copy();
    int rc = 0;
    if (next.pattern_db) {
        tavo_pd = next.db;
        tavo_database.version = TAVO_DB_VERSION_PATTERN;
        tavo_adopt_pattern_database(&tavo_reload.options);
    } else {
        tavo_database.version = TAVO_DB_VERSION_STORAGE;
        rc = tavo_adopt_storage(next.area, next.release, &tavo_reload.options);
    }
    if (old_storage.area != nullptr && old_storage.release != nullptr) old_storage.release(old_storage.area);
    release_pattern_db(old_db);
    tavo_reload.in_attach = false;
    std::memcpy(tavo_reload.attached, current, sizeof current);
    tavo_reload.has_refused = false;
    return rc == 0 ? TAVO_RELOAD_DONE : TAVO_RELOAD_FAILED;
}

}  // extern "C"
