#!/bin/sh
# Debian's MediaWiki under the default rules, in blocking mode: installs
# mediawiki, nginx and php-fpm from Debian, runs them in a temporary folder
# (the SQLite database, the uploads, the cache and the configuration live
# there, named to MediaWiki by MW_CONFIG_FILE; nginx listens on 127.0.0.1
# only), installs the wiki with maintenance/install.php under the extension,
# and crawls it as readers and an editor do: pages, search, special pages,
# the API, the REST API, ResourceLoader, a login, an edit, an upload, the
# job queue. No response may be a server error or name a tavo Error, and the
# extension must log no verdict but the control's (an encoded eval planted
# below the uploads). Runs once against the rules storage and once against
# the pattern database.
#
#   scripts/mediawiki-crawl.sh [BUILD_DIR]      (as root; default build)
#
# Not part of the test suite: it installs packages. It writes nothing
# outside its folder.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
tool="$build/make-storage"
fpm="$repo/host/php/tests/fpm/fpm.sh"
port=${MW_CRAWL_PORT:-18081}
site="http://127.0.0.1:$port"
mw=/usr/share/mediawiki

[ "$(id -u)" -eq 0 ] || { echo "mediawiki-crawl.sh: run it as root" >&2; exit 1; }
missing=
for p in mediawiki nginx-light php8.2-fpm php8.2-cli php8.2-sqlite3 php8.2-intl php8.2-mbstring php8.2-xml \
    php8.2-curl libfcgi-bin curl; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null
fi
"$repo/host/php/build.sh" "$build" >/dev/null
ext="$build/php-ext/modules/tavo.so"

work=$(mktemp -d)
work=$(cd "$work" && pwd -P)
cleanup() {
    "$fpm" stop "$work/fpm" 2>/dev/null || true
    [ -s "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    sleep 1
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
umask 022

"$repo/tests/default-rules-roots.sh" "$tool" "$work"

cat >"$work/nginx.conf" <<EOF
user root;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    access_log $work/nginx-access.log;
    client_body_temp_path $work/nginx-body;
    fastcgi_temp_path $work/nginx-fastcgi;
    proxy_temp_path $work/nginx-proxy;
    uwsgi_temp_path $work/nginx-uwsgi;
    scgi_temp_path $work/nginx-scgi;
    client_max_body_size 16m;
    server {
        listen 127.0.0.1:$port;
        server_name 127.0.0.1;
        root $mw;
        index index.php;
        location ^~ /images/ {
            root $work/wiki;
            location ~ \.php\$ {
                include /etc/nginx/fastcgi_params;
                fastcgi_param SCRIPT_FILENAME $work/wiki\$fastcgi_script_name;
                fastcgi_pass unix:$work/fpm/fpm.sock;
            }
        }
        location ~ \.php(/|\$) {
            fastcgi_split_path_info ^(.+\.php)(/.*)\$;
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
            fastcgi_param PATH_INFO \$fastcgi_path_info;
            fastcgi_param MW_CONFIG_FILE $work/wiki/LocalSettings.php;
            fastcgi_pass unix:$work/fpm/fpm.sock;
        }
    }
}
EOF

fail() {
    echo "FAIL $form: $*" >&2
    echo x >>"$work/failures"
}

# One request: curl's arguments; the status must be below 500 and the body
# must not name a tavo Error. Prints the body.
get() {
    status=$(curl -s -o "$work/body" -w '%{http_code}' -b "$work/cookies" -c "$work/cookies" "$@" || echo 000)
    if [ "$status" -ge 500 ] || [ "$status" = 000 ] || grep -q 'tavo:' "$work/body"; then
        fail "$status for $*"
        head -c 400 "$work/body" | sed 's/^/    /' >&2
        echo >&2
    fi
    cat "$work/body"
}

# A token of the API's JSON answer on standard input.
token() { sed -n "s/.*\"$1\":\"\([^\"]*\)\".*/\1/p" | head -1 | sed 's/\\\\/\\/g'; }

extensions=
for e in pdo pdo_sqlite sqlite3 intl mbstring dom xml simplexml xmlreader xmlwriter ctype iconv fileinfo tokenizer \
    curl posix; do
    extensions="$extensions -d extension=$e"
done

crawl() {
    form=$1
    settings="-d extension=$ext -d tavo.install_root=$work/roots/$form -d error_log=$work/php-$form.log"
    rm -rf "$work/wiki" "$work/cookies"
    mkdir -p "$work/wiki/data" "$work/wiki/images" "$work/wiki/cache" "$work/wiki/tmp"
    : >"$work/php-$form.log"
    # The installer, under the extension: it autoloads includes/upload/.
    # shellcheck disable=SC2086
    if ! php -n $extensions $settings "$mw/maintenance/install.php" --dbtype=sqlite --dbpath="$work/wiki/data" \
        --server="$site" --scriptpath= --confpath="$work/wiki" --pass=Crawl-pass-1234 Crawl admin \
        >"$work/install-$form.out" 2>&1; then
        fail "maintenance/install.php failed:"
        tail -5 "$work/install-$form.out" | sed 's/^/    /' >&2
        return
    fi
    cat >>"$work/wiki/LocalSettings.php" <<SETTINGS
\$wgUploadDirectory = '$work/wiki/images';
\$wgUploadPath = '/images';
\$wgCacheDirectory = '$work/wiki/cache';
\$wgTmpDirectory = '$work/wiki/tmp';
\$wgEnableUploads = true;
\$wgUseImageMagick = false;
\$wgMainCacheType = CACHE_NONE;
SETTINGS
    "$fpm" stop "$work/fpm" 2>/dev/null || true
    mkdir -p "$work/fpm"
    # shellcheck disable=SC2086
    "$fpm" start "$work/fpm" --children 2 $extensions $settings -d "sys_temp_dir=$work/wiki/tmp" \
        -d upload_max_filesize=16M -d post_max_size=16M
    [ -s "$work/nginx.pid" ] || nginx -c "$work/nginx.conf" -p "$work"
    sleep 0.5
    printf '<?php ob_start(); phpinfo(INFO_MODULES); $t = preg_replace("/\\s+/", " ", strip_tags(ob_get_clean()));\n echo str_contains($t, "Rules attached") ? "attached" : "none", "\\n";\n' \
        >"$work/probe.php"
    "$fpm" request "$work/fpm" "$work/probe.php" | grep -q '^attached$' ||
        { echo "the workers did not attach the default rules ($form)" >&2; exit 1; }

    # Readers.
    for page in / '/index.php?title=Main_Page' '/index.php?title=Special:RecentChanges' \
        '/index.php?title=Special:Search&search=system+eval+base64_decode' '/index.php?title=Special:Version' \
        '/index.php?title=Special:SpecialPages' '/index.php?title=Special:AllPages' \
        '/index.php?title=Main_Page&action=history' '/index.php?title=Main_Page&action=info' \
        '/index.php?title=Special:Random' '/index.php?title=Special:ListFiles' '/index.php?title=Special:Upload' \
        '/api.php?action=query&meta=siteinfo&format=json' '/api.php?action=query&list=allpages&format=json' \
        '/api.php?action=opensearch&search=Main' '/rest.php/v1/page/Main_Page' '/rest.php/v1/search/page?q=main' \
        '/load.php?modules=startup&only=scripts&raw=1' '/load.php?modules=mediawiki.base&only=scripts' \
        '/load.php?modules=skins.vector.styles&only=styles' '/index.php?title=Special:UserLogin' \
        '/index.php?title=Special:CreateAccount' '/opensearch_desc.php'; do
        get "$site$page" >/dev/null
    done

    # An editor: API login, an edit, an upload, the pages that show them.
    login=$(get "$site/api.php?action=query&meta=tokens&type=login&format=json" | token logintoken)
    get "$site/api.php" --data-urlencode action=login --data-urlencode lgname=admin \
        --data-urlencode lgpassword=Crawl-pass-1234 --data-urlencode "lgtoken=$login" --data-urlencode format=json |
        grep -q '"result":"Success"' || fail "the API login failed"
    csrf=$(get "$site/api.php?action=query&meta=tokens&format=json" | token csrftoken)
    get "$site/api.php" --data-urlencode action=edit --data-urlencode title=Crawl_page \
        --data-urlencode text="A page. The words system(, eval( and \$_POST are only words here. [[Main Page]]" \
        --data-urlencode summary=crawl --data-urlencode "token=$csrf" --data-urlencode format=json |
        grep -q '"result":"Success"' || fail "the edit failed"
    php -n -d extension=gd -r 'imagepng(imagecreatetruecolor(32, 32), $argv[1]);' "$work/image.png" 2>/dev/null ||
        cp "$mw/resources/assets/mediawiki.png" "$work/image.png"
    get "$site/api.php" -F action=upload -F filename=Crawl.png -F "file=@$work/image.png;type=image/png" \
        -F ignorewarnings=1 -F "token=$csrf" -F format=json | grep -q '"result":"Success"' || fail "the upload failed"
    for page in '/index.php?title=Crawl_page' '/index.php?title=Crawl_page&action=edit' '/index.php?title=File:Crawl.png' \
        '/index.php?title=Special:ListFiles' '/index.php?title=Special:RecentChanges' '/index.php?title=Special:Preferences' \
        '/index.php?title=Special:Watchlist' '/index.php?title=Special:Contributions/Admin'; do
        get "$site$page" >/dev/null
    done
    # shellcheck disable=SC2086
    MW_CONFIG_FILE="$work/wiki/LocalSettings.php" php -n $extensions $settings "$mw/maintenance/runJobs.php" \
        >"$work/jobs-$form.out" 2>&1 || fail "maintenance/runJobs.php failed"
    [ "$(find "$work/wiki/images" -type f -name 'Crawl.png' | wc -l)" -ge 1 ] || fail "the upload stored nothing"

    # The control: an encoded eval planted below the uploads is blocked, and
    # that is the one verdict of the run.
    printf '<?php eval(base64_decode("ZWNobyAiUkFOIjs="));\n' >"$work/wiki/images/planted.php"
    curl -s -o /dev/null "$site/images/planted.php" || true
    if ! grep -q 'rule 22001 .* fired on eval() in .*/planted.php: blocked' "$work/php-$form.log"; then
        fail "the planted eval was not blocked by rule 22001"
    fi
    sed -i '/planted\.php: blocked$/d' "$work/php-$form.log"
    if grep -q 'tavo: .*fired on' "$work/php-$form.log"; then
        fail "verdicts logged:"
        grep 'tavo: .*fired on' "$work/php-$form.log" | sed 's/^/    /' | head -20
    fi
    echo "$form: $(wc -l <"$work/nginx-access.log") requests so far"
}

for form in storage pattern-database; do
    crawl "$form"
done
: >>"$work/failures"
failures=$(wc -l <"$work/failures")
echo "mediawiki crawl: $failures failed"
[ "$failures" -eq 0 ]
