#!/bin/sh
# Debian's WordPress under the default rules, in blocking mode: installs
# wordpress, a MariaDB server, nginx and php-fpm from Debian, runs them in a
# temporary folder (the database, the site's wp-content and every
# configuration live there; nginx listens on 127.0.0.1 only), installs the
# site and crawls it as visitors and its administrator do: public pages,
# search and feeds, login, the admin screens, the REST API, cron, a media
# upload, a comment, saving the permalink settings, a personal-data export.
# No response may be a server error or name a tavo Error, and the extension
# must log no verdict.
# (The menu and widget screens are left out: the block theme has neither,
# and WordPress answers them with a 500 of its own.) Runs once against the rules storage and once
# against the pattern database.
#
#   scripts/wordpress-crawl.sh [BUILD_DIR]      (as root; default build)
#
# Not part of the test suite: it installs packages and needs a database
# server. The one file it writes outside its folder is WordPress's
# configuration for the site, /etc/wordpress/config-tavo-crawl.php, removed
# when it ends.
set -eu
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
tool="$build/make-storage"
fpm="$repo/host/php/tests/fpm/fpm.sh"
port=${WP_CRAWL_PORT:-18080}
site="http://127.0.0.1:$port"

[ "$(id -u)" -eq 0 ] || { echo "wordpress-crawl.sh: run it as root" >&2; exit 1; }
missing=
for p in wordpress wordpress-theme-twentytwentythree mariadb-server nginx-light php8.2-fpm php8.2-mysql \
    php8.2-curl php8.2-gd php8.2-xml php8.2-mbstring php8.2-intl php8.2-zip libfcgi-bin curl; do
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
config=/etc/wordpress/config-tavo-crawl.php
cleanup() {
    "$fpm" stop "$work/fpm" 2>/dev/null || true
    [ -s "$work/nginx.pid" ] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
    [ -s "$work/db/mariadb.pid" ] && kill "$(cat "$work/db/mariadb.pid")" 2>/dev/null || true
    sleep 1
    rm -f "$config"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
umask 022

# The default rules in both forms, and the mail sink (into scratch/).
"$repo/tests/default-rules-roots.sh" "$tool" "$work"
mkdir -p "$work/scratch"

# The database server, on a socket of its own.
mkdir -p "$work/db"
mariadb-install-db --no-defaults --user=root --datadir="$work/db/data" >"$work/db/install.log" 2>&1
mariadbd --no-defaults --user=root --datadir="$work/db/data" --socket="$work/db/db.sock" \
    --pid-file="$work/db/mariadb.pid" --skip-networking --log-error="$work/db/error.log" &
i=0
until mariadb --no-defaults -S "$work/db/db.sock" -u root -e 'select 1' >/dev/null 2>&1; do
    i=$((i + 1))
    [ $i -lt 100 ] || { cat "$work/db/error.log"; exit 1; }
    sleep 0.2
done

mail_sink="$work/sendmail"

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
        root /usr/share/wordpress;
        index index.php;
        location ^~ /wp-content/ {
            root $work;
            location ~ \.php\$ {
                include /etc/nginx/fastcgi_params;
                fastcgi_param SCRIPT_FILENAME $work\$fastcgi_script_name;
                fastcgi_param WORDPRESS_CONFIG tavo-crawl;
                fastcgi_pass unix:$work/fpm/fpm.sock;
            }
        }
        location / { try_files \$uri \$uri/ /index.php?\$args; }
        location ~ \.php\$ {
            include /etc/nginx/fastcgi_params;
            fastcgi_param SCRIPT_FILENAME \$document_root\$fastcgi_script_name;
            fastcgi_param WORDPRESS_CONFIG tavo-crawl;
            fastcgi_pass unix:$work/fpm/fpm.sock;
        }
    }
}
EOF

# Failures are counted in a file: get runs in command substitutions too.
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

# The hidden field or nonce NAME from the page on standard input.
field() { sed -n "s/.*name=\"$1\" value=\"\([^\"]*\)\".*/\1/p" | head -1; }

crawl() {
    form=$1
    # A fresh site: database, content folder, configuration.
    mariadb --no-defaults -S "$work/db/db.sock" -u root \
        -e "drop database if exists wp; create database wp; create or replace user wp@localhost identified by 'wp'; grant all on wp.* to wp@localhost;"
    rm -rf "$work/wp-content" "$work/cookies" "$work"/scratch/mail.*
    cp -a /var/lib/wordpress/wp-content "$work/wp-content"
    cp -a /usr/share/wordpress/wp-content/plugins/akismet "$work/wp-content/plugins/" 2>/dev/null || true
    cat >"$config" <<EOF
<?php
define('DB_NAME', 'wp');
define('DB_USER', 'wp');
define('DB_PASSWORD', 'wp');
define('DB_HOST', 'localhost:$work/db/db.sock');
define('WP_CONTENT_DIR', '$work/wp-content');
define('WP_CONTENT_URL', '$site/wp-content');
define('WP_HOME', '$site');
define('WP_SITEURL', '$site');
define('FS_METHOD', 'direct');
define('WP_DEBUG', false);
EOF
    "$fpm" stop "$work/fpm" 2>/dev/null || true
    mkdir -p "$work/fpm"
    set --
    for e in mysqlnd mysqli curl gd dom xml simplexml xmlreader xmlwriter mbstring intl zip iconv exif fileinfo \
        tokenizer ctype posix sockets; do
        set -- "$@" -d "extension=$e"
    done
    "$fpm" start "$work/fpm" --children 2 "$@" -d "extension=$ext" -d "tavo.install_root=$work/roots/$form" \
        -d "error_log=$work/php-$form.log" -d "sendmail_path=$mail_sink" -d upload_max_filesize=16M \
        -d post_max_size=16M
    [ -s "$work/nginx.pid" ] || nginx -c "$work/nginx.conf" -p "$work"
    sleep 0.5
    # The workers must have the rules attached, or nothing is tested.
    printf '<?php ob_start(); phpinfo(INFO_MODULES); $t = preg_replace("/\\s+/", " ", strip_tags(ob_get_clean()));\n echo str_contains($t, "Rules attached") ? "attached" : "none", "\\n";\n' \
        >"$work/probe.php"
    "$fpm" request "$work/fpm" "$work/probe.php" | grep -q '^attached$' ||
        { echo "the workers did not attach the default rules ($form)" >&2; exit 1; }

    # Install the site, then visit it.
    get "$site/wp-admin/install.php" >/dev/null
    get "$site/wp-admin/install.php?step=2" --data-urlencode weblog_title='Crawl' --data-urlencode user_name=admin \
        --data-urlencode admin_password='Crawl-pass-1234' --data-urlencode admin_password2='Crawl-pass-1234' \
        --data-urlencode pw_weak=1 --data-urlencode admin_email=admin@example.invalid --data-urlencode blog_public=0 \
        >/dev/null
    for page in / '/?p=1' '/?page_id=2' '/?s=hello' '/?feed=rss2' '/?feed=comments-rss2' '/?author=1' '/?cat=1' \
        '/?m=2024' '/wp-login.php' '/wp-login.php?action=lostpassword' '/?rest_route=/' \
        '/?rest_route=/wp/v2/posts' '/?rest_route=/wp/v2/pages' '/?rest_route=/wp/v2/comments' \
        '/?rest_route=/wp/v2/categories' '/wp-json/' '/xmlrpc.php?rsd' '/wp-sitemap.xml' '/?sitemap=index' \
        '/wp-cron.php?doing_wp_cron'; do
        get "$site$page" >/dev/null
    done

    # A visitor's comment.
    get "$site/wp-comments-post.php" --data-urlencode comment_post_ID=1 --data-urlencode author=Visitor \
        --data-urlencode email=visitor@example.invalid --data-urlencode url= \
        --data-urlencode comment='Nice post. system( and eval( and $_POST are only words here.' >/dev/null

    # The administrator: login, screens, an upload, settings, REST with a nonce.
    get "$site/wp-login.php" >/dev/null
    get "$site/wp-login.php" --data-urlencode log=admin --data-urlencode pwd='Crawl-pass-1234' \
        --data-urlencode wp-submit='Log In' --data-urlencode redirect_to="$site/wp-admin/" \
        --data-urlencode testcookie=1 -b wordpress_test_cookie=WP%20Cookie%20check >/dev/null
    for page in '' index.php edit.php post-new.php 'post-new.php?post_type=page' edit-comments.php upload.php \
        media-new.php themes.php plugins.php users.php profile.php user-new.php tools.php import.php export.php \
        site-health.php 'site-health.php?tab=debug' options-general.php options-writing.php options-reading.php \
        options-discussion.php options-media.php options-permalink.php options-privacy.php update-core.php \
        'edit-tags.php?taxonomy=category' 'edit-tags.php?taxonomy=post_tag' \
        'customize.php' 'site-editor.php' about.php; do
        get "$site/wp-admin/$page" >/dev/null
    done
    nonce=$(get "$site/wp-admin/media-new.php" | field _wpnonce)
    php -n -d extension=gd -r 'imagepng(imagecreatetruecolor(32, 32), $argv[1]);' "$work/image.png"
    get "$site/wp-admin/async-upload.php" -F "async-upload=@$work/image.png;type=image/png" -F "name=image.png" \
        -F "_wpnonce=$nonce" -F "post_id=0" >/dev/null
    get "$site/wp-admin/upload.php" >/dev/null
    perma=$(get "$site/wp-admin/options-permalink.php" | field _wpnonce)
    get "$site/wp-admin/options-permalink.php" --data-urlencode _wpnonce="$perma" \
        --data-urlencode _wp_http_referer=/wp-admin/options-permalink.php \
        --data-urlencode selection=/%postname%/ --data-urlencode permalink_structure=/%postname%/ \
        --data-urlencode submit='Save Changes' >/dev/null
    rest=$(get "$site/wp-admin/post-new.php" | sed -n 's/.*wpApiSettings = {[^}]*"nonce":"\([0-9a-f]*\)".*/\1/p' | head -1)
    get "$site/?rest_route=/wp/v2/posts" -H "X-WP-Nonce: $rest" -H 'Content-Type: application/json' \
        --data '{"title":"From REST","content":"Written through the REST API.","status":"publish"}' >/dev/null
    [ "$status" = 201 ] || fail "the REST API did not create the post (status $status): not logged in?"
    get "$site/?rest_route=/wp/v2/users/me" -H "X-WP-Nonce: $rest" >/dev/null
    get "$site/?rest_route=/wp/v2/media" -H "X-WP-Nonce: $rest" >/dev/null
    # The personal-data export: a request for the administrator's data, then
    # each exporter's page through admin-ajax; the last one writes the export
    # into the uploads, its folder guarded by an index.php.
    pd=$(get "$site/wp-admin/export-personal-data.php" | field _wpnonce)
    get "$site/wp-admin/export-personal-data.php" --data-urlencode _wpnonce="$pd" \
        --data-urlencode _wp_http_referer=/wp-admin/export-personal-data.php \
        --data-urlencode action=add_export_personal_data_request --data-urlencode type_of_action=export_personal_data \
        --data-urlencode username_or_email_for_privacy_request=admin@example.invalid >/dev/null
    get "$site/wp-admin/export-personal-data.php" >"$work/requests.html"
    request=$(sed -n 's/.*data-request-id="\([0-9]*\)".*/\1/p' "$work/requests.html" | head -1)
    exporters=$(sed -n 's/.*data-exporters-count="\([0-9]*\)".*/\1/p' "$work/requests.html" | head -1)
    security=$(sed -n 's/.*data-request-id="'"$request"'" data-nonce="\([0-9a-f]*\)".*/\1/p' "$work/requests.html" | head -1)
    i=1
    while [ "$i" -le "${exporters:-0}" ]; do
        get "$site/wp-admin/admin-ajax.php" --data-urlencode action=wp-privacy-export-personal-data \
            --data-urlencode "exporter=$i" --data-urlencode "id=$request" --data-urlencode page=1 \
            --data-urlencode "security=$security" --data-urlencode sendAsEmail=false >/dev/null
        i=$((i + 1))
    done
    [ -f "$work/wp-content/uploads/wp-personal-data-exports/index.php" ] ||
        fail "the personal-data export wrote no index.php (request ${request:-none}, ${exporters:-no} exporters)"
    get "$site/wp-cron.php?doing_wp_cron" >/dev/null
    get "$site/" >/dev/null
    get "$site/wp-login.php?action=logout" >/dev/null

    touch "$work/php-$form.log"
    # The control: a web shell planted in the uploads is blocked, and that is
    # the one verdict of the run.
    printf '<?php system($_GET["c"] ?? "id");\n' >"$work/wp-content/uploads/planted.php"
    curl -s -o /dev/null "$site/wp-content/uploads/planted.php?c=id" || true
    if ! grep -q 'rule 21001 .* fired on system() in .*/planted.php: blocked' "$work/php-$form.log"; then
        fail "the planted web shell was not blocked by rule 21001"
    fi
    sed -i '/planted\.php: blocked$/d' "$work/php-$form.log"

    if grep -q 'tavo: .*fired on' "$work/php-$form.log"; then
        fail "verdicts logged:"
        grep 'tavo: .*fired on' "$work/php-$form.log" | sed 's/^/    /' | head -20
    fi
    grep -q 'tavo: ' "$work/php-$form.log" && grep 'tavo: ' "$work/php-$form.log" | grep -v 'fired on' |
        sed 's/^/    log: /' | head -5
    [ "$(find "$work/wp-content/uploads" -type f -name 'image*.png' | wc -l)" -ge 1 ] || fail "the media upload stored nothing"
    requests=$(wc -l <"$work/nginx-access.log")
    echo "$form: $requests requests so far, uploads: $(find "$work/wp-content/uploads" -type f | wc -l) files"
}

for form in storage pattern-database; do
    crawl "$form"
done
: >>"$work/failures"
failures=$(wc -l <"$work/failures")
echo "wordpress crawl: $failures failed"
[ "$failures" -eq 0 ]
