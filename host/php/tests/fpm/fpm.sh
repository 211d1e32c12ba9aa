#!/bin/sh
# A php-fpm to test against: Debian's php-fpm on a Unix socket in a folder of
# the caller's, driven with a FastCGI client (cgi-fcgi of libfcgi-bin).
#
#   fpm.sh start DIR [--children N] [--system-ini] [--pool NAME=VALUE]... [-d NAME=VALUE]...
#       Starts a master and N workers (pm = static, so N is exactly the number
#       of workers; 1 by default) serving the socket DIR/fpm.sock. No php.ini
#       is read (-n): the -d settings are all PHP is given, as in the master's
#       php.ini (an extension=..., the extension's settings, error_log=...);
#       each --pool setting is the pool's php_admin_value[NAME].
#       With --system-ini, PHP's own php.ini and conf.d of php-fpm are read
#       first, as an installed server reads them.
#       Returns when the workers accept requests. DIR must exist; the
#       configuration, the pid file and php-fpm's own log (DIR/fpm.log) are
#       written there. A failed start stops whatever it started.
#
#   fpm.sh request DIR SCRIPT [QUERY [NAME=VALUE]...]
#       Requests the PHP file SCRIPT (an absolute path) with the query string
#       QUERY and the extra FastCGI parameters NAME=VALUE (HTTP_HOST=...,
#       REQUEST_METHOD=POST with CONTENT_LENGTH and the body on standard
#       input, ...), which replace the defaults (DOCUMENT_ROOT is the
#       script's folder; php-fpm reads the .user.ini files from there down to
#       the script). Prints the response's status code on the first line (200
#       when the response names none), then its body. Fails when no response
#       came within FPM_TIMEOUT seconds (30).
#
#   fpm.sh stop DIR
#       Stops the master and its workers: a graceful stop, then SIGKILL to
#       the master's process group after 5 seconds. Does nothing when none
#       runs; safe to call from an EXIT trap more than once.
#
# FPM_BIN names the php-fpm binary (php-fpm8.2, or php-fpm on the PATH, by
# default). Run as root, php-fpm is told that it may (-R) and its workers
# stay root; otherwise they run as the caller.
set -eu

usage() {
    echo "usage: fpm.sh start DIR [--children N] [--system-ini] [--pool NAME=VALUE]... [-d NAME=VALUE]... | request DIR SCRIPT [QUERY [NAME=VALUE]...] | stop DIR" >&2
    exit 2
}

fpm_binary() {
    if [ -n "${FPM_BIN:-}" ]; then
        echo "$FPM_BIN"
        return
    fi
    for candidate in php-fpm8.2 php-fpm /usr/sbin/php-fpm8.2 /usr/sbin/php-fpm; do
        if command -v "$candidate" >/dev/null 2>&1; then
            command -v "$candidate"
            return
        fi
    done
    echo "fpm.sh: no php-fpm found (install php8.2-fpm or set FPM_BIN)" >&2
    exit 1
}

# The master's pid when it runs, else nothing.
running_master() {
    [ -s "$1/fpm.pid" ] || return 0
    pid=$(cat "$1/fpm.pid")
    if kill -0 "$pid" 2>/dev/null; then
        echo "$pid"
    fi
}

# Whether a process of the group whose leader is $1 is left (a zombie that
# its parent has not reaped yet does not count).
group_alive() {
    # The fields after the command name: state, parent, process group.
    cat /proc/[0-9]*/stat 2>/dev/null | awk -v group="$1" '
        { sub(/.*\) /, ""); split($0, f, " "); if (f[3] == group && f[1] != "Z") alive = 1 }
        END { exit !alive }'
}

# Waits until no process of the group is left; false when some still are
# after 5 seconds.
group_gone_within_5s() {
    i=0
    while group_alive "$1"; do
        [ $i -lt 50 ] || return 1
        sleep 0.1
        i=$((i + 1))
    done
}

fpm_stop() {
    dir=$1
    pid=$(running_master "$dir")
    if [ -z "$pid" ]; then
        rm -f "$dir/fpm.pid"
        return 0
    fi
    # The master is a session leader (php-fpm daemonises with setsid), so
    # its workers are in its process group.
    kill -QUIT "$pid" 2>/dev/null || true
    if ! group_gone_within_5s "$pid"; then
        kill -KILL "-$pid" 2>/dev/null || true
        group_gone_within_5s "$pid" || true
    fi
    rm -f "$dir/fpm.pid"
}

fpm_start() {
    dir=$(cd "$1" && pwd)
    shift
    children=1
    no_ini=-n
    pool_values=
    # The settings are kept as separate arguments of the final command.
    set -- "$@" --end
    while [ "$1" != --end ]; do
        case $1 in
        --children) children=$2; shift 2 ;;
        --system-ini) no_ini=; shift ;;
        --pool) pool_values="${pool_values}php_admin_value[${2%%=*}] = ${2#*=}
"; shift 2 ;;
        -d) set -- "$@" -d "$2"; shift 2 ;;
        *) usage ;;
        esac
    done
    shift # --end; "$@" now holds the -d pairs
    fpm_stop "$dir"
    rm -f "$dir/fpm.sock" "$dir/fpm.log"
    cat >"$dir/fpm.conf" <<EOF
[global]
pid = $dir/fpm.pid
error_log = $dir/fpm.log
daemonize = yes
process_control_timeout = 5s

[test]
listen = $dir/fpm.sock
listen.mode = 0600
pm = static
pm.max_children = $children
catch_workers_output = yes
decorate_workers_output = no
clear_env = yes
${pool_values}
EOF
    root=
    if [ "$(id -u)" -eq 0 ]; then
        root=-R
    fi
    bin=$(fpm_binary)
    # Daemonising, php-fpm returns once its workers are forked and the
    # socket listens.
    status=0
    timeout "${FPM_TIMEOUT:-30}" "$bin" $no_ini $root -y "$dir/fpm.conf" -p "$dir" "$@" >"$dir/fpm.start.out" 2>&1 ||
        status=$?
    i=0
    while [ $status -eq 0 ] && [ ! -S "$dir/fpm.sock" ] && [ $i -lt 100 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    if [ $status -ne 0 ] || [ ! -S "$dir/fpm.sock" ] || [ -z "$(running_master "$dir")" ]; then
        echo "fpm.sh: php-fpm did not start (status $status)" >&2
        cat "$dir/fpm.start.out" "$dir/fpm.log" >&2 2>/dev/null || true
        fpm_stop "$dir"
        exit 1
    fi
}

fpm_request() {
    command -v cgi-fcgi >/dev/null 2>&1 || { echo "fpm.sh: no cgi-fcgi (install libfcgi-bin)" >&2; exit 1; }
    dir=$(cd "$1" && pwd)
    script=$2
    query=${3:-}
    shift 2
    [ $# -gt 0 ] && shift
    out=$(mktemp)
    status=0
    # cgi-fcgi sends its whole environment as the request's parameters.
    timeout "${FPM_TIMEOUT:-30}" env -i SCRIPT_FILENAME="$script" SCRIPT_NAME="/$(basename "$script")" \
        REQUEST_METHOD=GET QUERY_STRING="$query" SERVER_PROTOCOL=HTTP/1.1 GATEWAY_INTERFACE=CGI/1.1 \
        REMOTE_ADDR=127.0.0.1 SERVER_NAME=localhost SERVER_PORT=80 DOCUMENT_ROOT="$(dirname "$script")" "$@" \
        cgi-fcgi -bind -connect "$dir/fpm.sock" >"$out" || status=$?
    if [ $status -ne 0 ]; then
        rm -f "$out"
        echo "fpm.sh: no response for $script (status $status)" >&2
        return 1
    fi
    # Headers up to the first empty line (CRLF or LF), then the body.
    awk '
        !body { sub(/\r$/, ""); if ($0 == "") { print code; body = 1; next }
                if (tolower($1) == "status:") code = $2; next }
        { print }
        END { if (!body) print code }
    ' code=200 "$out"
    rm -f "$out"
}

[ $# -ge 2 ] || usage
command=$1
shift
case $command in
start) fpm_start "$@" ;;
request) [ $# -ge 2 ] || usage; fpm_request "$@" ;;
stop) fpm_stop "$1" ;;
*) usage ;;
esac
