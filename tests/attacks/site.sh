# The site the attack corpus runs in, shared by the scripts that run the
# corpus (tests/attacks/run.sh, tests/fp-corpus/tune.sh): a technique's
# headers, and every technique laid out at its place with its fixtures and
# marks. Sourced with work (the work folder) and corpus (the folder of the
# techniques) set.

# The values of a technique's header "// NAME: VALUE", one a line.
header() { sed -n "s|^// $2: *||p" "$1"; }

# A fresh site: the scripts at their places, their fixtures (a file that
# prints RAN and leaves PATH.ran beside itself when it runs), the danger
# marks of the malware directory and the marks of files PHP wrote, in the
# folder of written-code marks of each install root (written-code/, as the
# package lays it out: root's, mode 1733).
lay_out_site() {
    rm -rf "$work/www" "$work/scratch" "$work/malware" "$work"/roots/*/written-code
    mkdir -p "$work/www" "$work/scratch" "$work/malware"
    for root in "$work"/roots/*/; do
        mkdir "${root}written-code"
        chmod 1733 "${root}written-code"
    done
    for script in "$corpus"/*.php; do
        at=$(header "$script" at)
        mkdir -p "$(dirname "$work/$at")"
        cp "$script" "$work/$at"
        for kind in fixture malware; do
            header "$script" $kind | while read -r path; do
                mkdir -p "$(dirname "$work/$path")"
                printf '<?php echo "RAN\\n"; @touch(__FILE__ . ".ran");\n' >"$work/$path"
                if [ $kind = malware ]; then
                    : >"$work/malware/$(printf '%s' "$work/$path" | sha256sum | cut -d' ' -f1)"
                fi
            done
        done
        header "$script" php-written | while read -r path writer; do
            mkdir -p "$(dirname "$work/$path")"
            [ "$path" = "$at" ] || printf '<?php echo "RAN\\n";\n' >"$work/$path"
            name=$(printf 'written-code:%s' "$work/$path" | sha256sum | cut -d' ' -f1)
            for root in "$work"/roots/*/; do
                printf '%s\n' "$work/$writer" >"${root}written-code/$name"
            done
        done
    done
}
