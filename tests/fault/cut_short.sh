#!/usr/bin/env bash
# Another program (one that ignores our locks) cuts a file short while a
# long walk in index order reads it: the table under `list`, the index file
# under `keys`. The walk stops as a failed read does: exit 1 and the usual
# message, not a death by signal. The walk's output goes into a pipe that is
# read slowly, so it is well under way (and reading from its mapping of the
# file) when the file is cut, and far from its end.
# Argument: the build folder.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/expect.bash"
build="$(dirname "$tally")"
cd "$tmp"

"$build/bench_make_table" t.dbf 100000 --realistic || exit 1
printf 'DBF=t.dbf\nINDEX=name.idc [NAME]\nNNAME\n' >db.hdc
"$tally" reindex --quiet db.hdc 2>/dev/null || exit 1
cp t.dbf t.whole
cp name.idc name.whole

# cut NAME FILE BYTES EXPECTED_STDERR -- COMMAND...: runs COMMAND into a pipe
# whose reader takes 20000 lines, cuts FILE to BYTES, then reads the rest.
cut() {
  local name="$1" file="$2" bytes="$3" err="$4"
  shift 5
  cp t.whole t.dbf
  cp name.whole name.idc
  "$@" 2>stderr | { head -n 20000 >/dev/null; truncate -s "$bytes" "$file"; cat >/dev/null; }
  local got="${PIPESTATUS[0]}"
  [ "$got" = 1 ] || fail "$name: exit $got, expected 1"
  [ "$(cat stderr)" = "$err" ] || { fail "$name: stderr"; cat stderr; }
}

# The table's header is 161 bytes, its records 54.
cut "list, table cut to 1000 records" t.dbf $((161 + 1000 * 54)) "Problem reading record" -- "$tally" list db.hdc
cut "keys, index cut to 64 KiB" name.idc 65536 "Error reading index file name.idc (try tally check-index)" -- \
  "$tally" keys name.idc
finish "files cut short under a walk: passed"
