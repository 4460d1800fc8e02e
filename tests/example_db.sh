#!/usr/bin/env bash
# The example database is what examples/build.sh makes from its text: the
# script rebuilds it in a scratch folder and every record, index entry and
# calculated field agrees with the committed files, which python3-dbfread
# reads as well. Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"

cp "$src/examples/build.sh" "$src/examples/clients.hdc" "$src/examples/clients.txt" "$tmp/"
bash "$tmp/build.sh" "$tally" || fail "build.sh failed"
for f in custno.idc name.idc; do
  cmp -s "$tmp/$f" "$src/examples/$f" || fail "$f differs from the committed one"
done
# The table's header carries the day it was made; the records must agree.
(cd "$src/examples" && "$tally" list clients.hdc) >"$tmp/committed.txt" || fail "list of the committed example"
(cd "$tmp" && "$tally" list clients.hdc) >"$tmp/rebuilt.txt" || fail "list of the rebuilt example"
cmp -s "$tmp/committed.txt" "$tmp/rebuilt.txt" || fail "the rebuilt records differ from the committed ones"
(cd "$src/examples" && "$tally" list clients.hdc --index name.idc) >"$tmp/by_name.txt" || fail "list by name"
[ "$(head -c 8 "$tmp/by_name.txt")" = "$(printf '25\tC1025')" ] || fail "the name index does not fold case"

got="$(/usr/bin/python3 - "$src/examples/clients.dbf" <<'PY'
import sys, dbfread
t = dbfread.DBF(sys.argv[1])
rows = list(t)
problems = []
if len(rows) != 29 or len(t.deleted) != 1: problems.append('%d live, %d deleted' % (len(rows), len(t.deleted)))
for r in rows:
    if r['STATUS'] != 'NEW': problems.append('STATUS of %s' % r['CUSTNO'])
    if r['AVAILABLE'] != r['CREDIT'] - r['BALANCE']: problems.append('AVAILABLE of %s' % r['CUSTNO'])
changed = [r['CUSTNO'] for r in rows if r['REVISION'] is not None]
if changed != ['C1003']: problems.append('REVISION set for %s' % changed)
print('\n'.join(problems))
PY
)"
[ -z "$got" ] || fail "dbfread: $got"

finish "the example database is what its script builds"
