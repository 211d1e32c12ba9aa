// Live reload: between requests, a worker that finds other rules installed
// than the ones it attached attaches them, and lets the old ones go only once
// the new ones are attached. The host-facing operation is
// tavo_reload_if_newer (tavo_storage.h).
//
// What is watched: the status (device, inode, size, modification and change
// times) of every file an attach may read: both candidates' rules files and
// dumps, both pattern-database candidates, the whitelist and the script list
// (its dump and its rules file), or the host's own rules file when it names
// one. install renames each of them into place, so a new file is a new
// inode; a per-script file changes only together with the script list that
// names it.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "install_paths.h"
#include "tavo_storage.h"

inline constexpr int TAVO_RELOAD_WATCHED = 9;

// The status of one watched file, as far as a change shows in it.
struct tavo_watched_status {
    bool present;
    dev_t dev;
    ino_t ino;
    off_t size;
    struct timespec mtime;
    struct timespec ctime;
};

// The reload's process-wide state.
struct tavo_reload_state {
    bool remembered;                                         // the paths below are formed
    bool in_attach;                                          // an attach or a reload is running
    char paths[TAVO_RELOAD_WATCHED][TAVO_PATH_BUFFER];       // watched files; "" for none
    tavo_watched_status attached[TAVO_RELOAD_WATCHED];       // as they were at the last attach
    tavo_watched_status refused[TAVO_RELOAD_WATCHED];        // the set that last failed to attach
    bool has_refused;                                        // refused holds a set
    int64_t next_check_ns;                                   // monotonic time of the next check
    tavo_storage_options options;                            // the attach's options, pointing at:
    char rules_path[TAVO_PATH_BUFFER];                       //   a copy of its rules_path
    char app_id[TAVO_PATH_BUFFER];                           //   a copy of its app_id
};
extern tavo_reload_state tavo_reload;

// Held by the attach while it runs: before it reads anything, forms the
// watched paths for options and records their status as what the attach
// reads. A release inside the attach (of the previous rules, or of what a
// failed attach loaded) leaves the watch on, so a worker that found no
// rules picks them up once installed.
struct tavo_reload_watch {
    explicit tavo_reload_watch(const tavo_storage_options* options);
    ~tavo_reload_watch();
    tavo_reload_watch(const tavo_reload_watch&) = delete;
    tavo_reload_watch& operator=(const tavo_reload_watch&) = delete;
};
// Called by the release: a library the host released reloads nothing until
// the next attach.
void tavo_reload_forget();
