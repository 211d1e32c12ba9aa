// Who the PHP workers are, as install and status judge an install root for
// them: the user they run as, the rules' owner they trust besides root, and
// the event log they write, found in php-fpm's configuration unless given on
// the command line.
//
// php-fpm's configuration is read from /etc/php (TAVO_PHP_CONFIG_DIR names
// another folder): the first "user = NAME" of a pool (*/fpm/pool.d/*.conf,
// in name order), the last tavo.rules_owner of the extension's ini files
// (*/mods-available/tavo.ini, */fpm/conf.d/*.ini; read once when PHP starts,
// so a pool cannot set it), and the last tavo.event_log there or in a
// pool's php_admin_value / php_value.
#pragma once

#include <sys/types.h>

#include <string>

#include "command_line.h"
#include "installed_files.h"

struct workers_view {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string user;         // its name (or number)
    std::string user_source;  // "--user", the pool file, or why it was assumed
    bool owner_named = false;
    uid_t owner_uid = 0;
    std::string owner;        // the rules' owner, "" none
    std::string owner_source;
    std::string event_log;    // "" none known
    std::string event_log_source;

    tavo_trust_policy policy() const { return {uid, owner_named, owner_uid}; }
};

// The view from --user / --rules-owner / --event-log (each null when not
// given) and php-fpm's configuration. False, with *error set, when a name
// given is no user.
bool find_workers_view(const char* user, const char* rules_owner, const char* event_log, workers_view* out,
                       std::string* error);

// Runs in a child process about to attach as a worker would: names the
// rules' owner to the runtime and, when this process is root, takes the
// workers' user and group. False when it could not become them.
bool become_workers(const workers_view& w);

// Whether the workers could write the event log: "" when they could, else
// why not. Judged in a child that becomes the workers (as root).
std::string event_log_refusal(const workers_view& w);

// The view that install and status judge a root for, from their options
// (--user, --rules-owner, --event-log) as the command table took them. False
// after a usage message on standard error when a name given is no user.
bool workers_of(const command_line& line, const char* command, workers_view* w);

// Why the workers would not trust the directory or file at path (every
// directory from "/" down included), or "" when they would.
std::string refusal_for(const workers_view& w, const std::string& path, bool directory);
