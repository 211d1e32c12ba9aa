#!/bin/sh
# Lays out what the runs over the default rules (rules/) need, in WORK:
#
#   WORK/roots/storage/            the rules file and its mapped dump
#   WORK/roots/pattern-database/   the pattern database
#   WORK/sendmail                  a mail sink for sendmail_path: every
#                                  message goes to WORK/scratch/mail.XXXXXX
#
#   tests/default-rules-roots.sh MAKE_STORAGE WORK
#
# The sources must be clean (make-storage check reports nothing) and both
# forms must carry every rule (mkpd without --partial).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tool=$1
work=$2
umask 022

mkdir -p "$work/sources" "$work/roots/storage" "$work/roots/pattern-database"
cp "$here/../rules/rules.yaml" "$here/../rules/"suspicious_files_list.* "$work/sources/"
(cd "$work/sources" && "$tool" check >check.out 2>&1 && "$tool" mkbin >mkbin.out 2>&1 &&
    "$tool" mkpd >mkpd.out 2>&1) || { cat "$work/sources/"*.out; exit 1; }
cp "$work/sources/.rules" "$work/roots/storage/"
(cd "$work/roots/storage" && "$tool" mkdump .rules .rulesdump >/dev/null)
cp "$work/sources/.rules.v2" "$work/roots/pattern-database/"
: >"$work/roots/storage/.tavo-lock"
: >"$work/roots/pattern-database/.tavo-lock"

cat >"$work/sendmail" <<SINK
#!/bin/sh
cat >"\$(mktemp "$work/scratch/mail.XXXXXX")"
SINK
chmod 0755 "$work/sendmail"
