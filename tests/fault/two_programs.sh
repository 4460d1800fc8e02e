#!/usr/bin/env bash
# Two programs at once on one table: two loops of `tally add` side by side,
# and a reindex while they run. A command that finds the table in use says
# so and changes nothing (exit 1); every add that succeeded gave a number of
# its own, its record is in the table with its bytes, and every index is
# sound and holds exactly the table's live records.
# Arguments: the build folder, the adds per loop (default 25).
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../lib/expect.bash"
build="$(dirname "$tally")"
adds="${2:-25}"
cd "$tmp"

cat >db.hdc <<'HDC'
INDEX=code.idc [CODE]
INDEX=name.idc STRUPR [NAME]
NCODE
TC
L8
R3
NNAME
L12
R4
HDC
"$tally" create db.hdc || exit 1
awk 'BEGIN { for (i = 1; i <= 5000; i++) printf "B%07d base%07d\r\n", i, i }' >base.sdf
"$tally" import-sdf db.hdc base.sdf >/dev/null 2>&1 || exit 1

# loop NAME: adds records NAME1, NAME2, ...; one line per add: the exit
# status, the number printed, the record's code.
loop() {
  for ((i = 1; i <= adds; i++)); do
    number="$("$tally" add db.hdc CODE=$1$i NAME=$1name$i 2>>"$1.err")"
    echo "$? ${number:-none} $1$i"
  done >"$1.log"
}
loop P &
loop Q &
# Rebuilds while the adds run, tried again and again until two are made.
reindexed=0
tries=0
while [ "$reindexed" -lt 2 ] && [ "$tries" -lt 2000 ]; do
  tries=$((tries + 1))
  "$tally" reindex db.hdc >/dev/null 2>>reindex.err && reindexed=$((reindexed + 1))
  sleep 0.1
done
wait

ok="$(cat P.log Q.log | awk '$1 == 0' | wc -l)"
refused="$(cat P.log Q.log | awk '$1 != 0' | wc -l)"
[ "$((ok + refused))" = "$((2 * adds))" ] || fail "not every add ran"
[ "$(cat P.log Q.log | awk '$1 == 0 { print $2 }' | sort | uniq -d)" = "" ] || fail "two adds gave one number"
[ "$(cat P.log Q.log | awk '$1 != 0 && $2 != "none"' | wc -l)" = 0 ] || fail "a refused add printed a number"
# What a refusal says.
others="$(cat P.err Q.err reindex.err | grep -v '^db.dbf is in use by another program$' | grep -v '^Rebuilding indices\.\.\.$' | grep -v '^\.\.OK$')"
[ -z "$others" ] || { fail "messages other than the refusal"; echo "$others"; }
# Every add that succeeded is in the table at its number, with its bytes.
"$tally" list db.hdc --no-index >listed
while read -r status number code; do
  [ "$status" = 0 ] || continue
  grep -q "^$number	$(printf '%-8s' "$code")" listed || fail "record $number ($code) is not in the table"
done < <(cat P.log Q.log)
[ "$(wc -l <listed)" = "$((5000 + ok))" ] || fail "$(wc -l <listed) records for 5000 and $ok adds"
for index in code.idc name.idc; do
  "$tally" check-index "$index" >/dev/null || fail "$index fails check-index"
done
mkdir rebuilt && cp db.hdc db.dbf rebuilt/ && (cd rebuilt && "$tally" reindex db.hdc >/dev/null 2>&1)
for index in code.idc name.idc; do
  cmp -s <("$tally" keys "$index" | sort) <(cd rebuilt && "$tally" keys "$index" | sort) ||
    fail "$index does not hold the table's records"
done
[ "$reindexed" = 2 ] || fail "no rebuild got the table in $tries tries"
echo "$ok adds made, $refused refused while the table was in use, $reindexed rebuilds made in $tries tries"
# --wait: three scripts adding to one table and one listing it, each
# waiting for the others instead of failing: every add is made, once.
mkdir waiting && cd waiting || exit 1
printf 'INDEX=code.idc [CODE]\nNCODE\nTC\nL8\n' >db.hdc
"$tally" create db.hdc || exit 1
for script in 1 2 3; do
  (for i in $(seq 1 40); do "$tally" add --wait=60 db.hdc CODE=S$script-$i >/dev/null || echo "add failed"; done) >adds.$script &
done
(for i in $(seq 1 20); do "$tally" list --quiet --wait=60 db.hdc >/dev/null || echo "list failed"; done) >lists &
wait
[ -z "$(cat adds.* lists)" ] || fail "--wait: $(cat adds.* lists | sort | uniq -c)"
[ "$("$tally" list --quiet db.hdc | wc -l)" = 120 ] || fail "--wait: $("$tally" list --quiet db.hdc | wc -l) records, not 120"
[ "$("$tally" keys code.idc | cut -f1 | sort -u | wc -l)" = 120 ] || fail "--wait: an add was lost or made twice"
# A lock held elsewhere: refused at once without --wait, after SECONDS with
# --wait=SECONDS, made once it is let go with --wait.
flock -x db.dbf sleep 1.5 &
sleep 0.3
expect "add while the table is held" 1 "" "db.dbf is in use by another program" -- "$tally" add db.hdc CODE=X1
expect "add --wait=0.2 while the table is held" 1 "" "db.dbf is in use by another program" -- \
  "$tally" add --wait=0.2 db.hdc CODE=X2
expect "add --wait while the table is held" 0 "121" "" -- "$tally" add --wait db.hdc CODE=X3
wait
expect "--wait=SECONDS takes a number" 2 "" "usage: tally list DEF.hdc [--index FILE | --no-index] [--where EXPR]" -- \
  "$tally" list --wait=soon db.hdc
cd ..

finish "two programs at once passed"
