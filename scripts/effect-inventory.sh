#!/bin/sh
# Runs scripts/effect-inventory.php over the default rules with every
# extension of this PHP loaded (none of php.ini's settings: -n), those that
# others need first (pdo before pdo_*, mysqlnd before mysqli, ...).
#
#   scripts/effect-inventory.sh [--write rules/README.md] [--check]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
extdir=$(php -n -r 'echo ini_get("extension_dir");')
extensions=""
for e in pdo xml dom mysqlnd igbinary msgpack apcu $(cd "$extdir" && ls ./*.so | sed 's|^\./||; s|\.so$||' | sort); do
    case " opcache $extensions " in *" $e "*) continue ;; esac
    [ -f "$extdir/$e.so" ] && extensions="$extensions $e"
done
options=""
for e in $extensions; do options="$options -d extension=$e"; done
# shellcheck disable=SC2086 # one word per option
exec php -n $options "$here/effect-inventory.php" "$here/../rules/rules.yaml" "$@"
