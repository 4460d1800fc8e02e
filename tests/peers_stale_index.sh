#!/usr/bin/env bash
# An index that no longer matches its table because another program
# (python3-dbf) wrote the table is never used silently: every command that
# walks in index order, and every record command, refuses it with a message
# naming it and saying that Reindex repairs it (exit 1); --no-index and
# reindex go on; check-index on the definition checks every key against
# its record. A change that leaves the index right (another field) costs
# one check and is then trusted again. And check-index on an index with a
# journal beside it says what the next load will do. Argument: the build
# folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

printf 'INDEX=name.idc [NAME]\nNNAME\nL10\nNQTY\nTN\nL4\n' >people.hdc
printf ':DETAIL\nNAME\n' >names.rep
fresh() {
  rm -f people.dbf name.idc
  "$tally" create people.hdc
  for n in Anna Bert Carl; do "$tally" add people.hdc NAME=$n QTY=1 >/dev/null; done
}
# python3-dbf writes the table: the code given runs with `t` open.
py() {
  /usr/bin/python3 -c "
import dbf
t = dbf.Table('people.dbf'); t.open(dbf.READ_WRITE)
$1
t.close()" || fail "python3-dbf: $1"
}
stale() { echo "Index file name.idc does not match its table people.dbf ($1): Reindex repairs it"; }

# Another program deletes Anna and appends Aaron.
fresh
py "dbf.delete(t[0]); t.append(('Aaron', 2))"
msg="$(stale 'record 1 is deleted')"
expect "list" 1 "" "$msg" -- "$tally" list people.hdc
expect "export-csv" 1 "" "$msg" -- "$tally" export-csv people.hdc - --quiet
expect "export-sdf" 1 "" "$msg" -- "$tally" export-sdf people.hdc - --quiet
expect "export-dbf" 1 "" "$msg" -- "$tally" export-dbf people.hdc out.dbf --quiet
expect "report" 1 "" "$msg" -- "$tally" report people.hdc names.rep out.txt --quiet
expect "recalc" 1 "" "$msg" -- "$tally" recalc people.hdc --quiet
expect "add" 1 "" "$msg" -- "$tally" add people.hdc NAME=Zed
expect "modify" 1 "" "$msg" -- "$tally" modify people.hdc 2 QTY=5
expect "delete" 1 "" "$msg" -- "$tally" delete people.hdc 2
expect "check-index of the definition" 1 "name.idc: does not match its table people.dbf: record 1 is deleted" "" -- \
  "$tally" check-index people.hdc
expect "nothing was changed" 0 "$(printf ' Bert         1\n Carl         1\n Aaron        2')" "" -- \
  bash -c "'$tally' dump people.dbf | grep -v '^\*'"
expect "--no-index is right" 0 "$(printf '2\tBert         1\n3\tCarl         1\n4\tAaron        2')" "" -- \
  "$tally" list people.hdc --no-index
expect "reindex" 0 "" "" -- "$tally" reindex people.hdc --quiet
expect "then the index order is right" 0 "$(printf '4\tAaron        2\n2\tBert         1\n3\tCarl         1')" "" -- \
  "$tally" list people.hdc
expect "and check-index of the definition is clean" 0 "" "" -- "$tally" check-index people.hdc

# Only an append: the record the index lacks is noticed.
fresh
py "t.append(('Aaron', 2))"
expect "an appended record" 1 "" "$(stale 'record 4 is not in it')" -- "$tally" export-csv people.hdc - --quiet
# A key changed.
fresh
py "dbf.write(t[1], name='Zed')"
expect "a changed key" 1 "" "$(stale 'record 2 has another key')" -- "$tally" list people.hdc

# A change that leaves the index right: checked once, then trusted.
fresh
py "dbf.write(t[1], qty=7)"
expect "another field changed: the index still serves" 0 "$(printf '1\tAnna         1\n2\tBert         7\n3\tCarl         1')" "" -- \
  "$tally" list people.hdc
[ name.idc -nt people.dbf ] || [ ! people.dbf -nt name.idc ] || fail "the checked index is not marked current"

# The first record command after such a change checks the index through
# the record it is changing, which keeps every field it does not set.
fresh
py "dbf.write(t[0], qty=7)"
expect "modify after another program's write" 0 "" "" -- "$tally" modify people.hdc 2 QTY=5
expect "keeps the fields it does not set" 0 "$(printf '1\tAnna         7\n2\tBert         5\n3\tCarl         1')" "" -- \
  "$tally" list people.hdc

# Our own writes keep the indices trusted, without a check: a modify that
# changes no key writes the table alone.
fresh
expect "modify without a key change" 0 "" "" -- "$tally" modify people.hdc 2 QTY=9
[ ! people.dbf -nt name.idc ] || fail "after tally's own modify the index is older than the table"

# Another program's write within the same clock tick as ours leaves the
# times equal: the walks' own test still notices a deleted record.
fresh
py "dbf.delete(t[0])"
touch -r people.dbf name.idc
expect "export-csv notices the deleted record during its walk" 1 "" "$(stale 'record 1 is deleted')" -- \
  "$tally" export-csv people.hdc - --quiet

# check-index of an index with a journal beside it: a change cut short,
# whose undo the next load applies. The journal (format in btree/journal.h)
# holds the superblock as it was; the file's own superblock is damaged.
fresh
/usr/bin/python3 - <<'PY' || fail "making the journal"
import struct
data = bytearray(open('name.idc', 'rb').read())
superblock = bytes(data[:16])
def fnv1a(b):
    h = 2166136261
    for c in b:
        h = ((h ^ c) * 16777619) & 0xffffffff
    return h
body = b'TJNL' + struct.pack('<HHQ', 1, 0, len(data)) + superblock + struct.pack('<I', 0) + struct.pack('<I', 0)
open('name.idc.jnl', 'wb').write(body + struct.pack('<I', fnv1a(body)))
next_free = struct.unpack_from('<I', data, 4)[0]
struct.pack_into('<I', data, 4, next_free + 2)
open('name.idc', 'wb').write(data)
PY
out="$("$tally" check-index name.idc)"; status=$?
[ $status = 0 ] || fail "check-index with a journal that repairs the index: exit $status"
grep -q "^name.idc.jnl: a change of the index was cut short; the next load of its definition rolls it back (0 nodes and the superblock put back, the file cut to [0-9]* bytes), unless the table shows the change made, which it then keeps$" <<<"$out" ||
  fail "check-index does not say what the journal means: $out"
grep -q "^as the file stands: " <<<"$out" || fail "check-index does not show the damage as the file stands: $out"
grep -qx "after the roll-back: the index is sound" <<<"$out" || fail "check-index does not check the rolled-back index: $out"
out="$("$tally" check-index people.hdc)"; status=$?
[ $status = 1 ] && [ "$(tail -1 <<<"$out")" = "keys not checked against the table: a load settles the journal first" ] ||
  fail "check-index of the definition with a journal (exit $status): $out"
[ -f name.idc.jnl ] || fail "check-index removed the journal"
expect "a command that only reads leaves the journal" 0 "$(printf '1\tAnna         1\n2\tBert         1\n3\tCarl         1')" \
  "Index file name.idc: a change cut short waits for the next command that writes to it" -- \
  "$tally" list people.hdc
# A command that writes (here one that finds no record 999 and changes
# nothing) rolls it back as it loads the definition.
"$tally" delete people.hdc 999 >/dev/null 2>&1
[ -f name.idc.jnl ] && fail "a command that writes left the journal"
expect "then check-index is clean" 0 "" "" -- "$tally" check-index name.idc
finish "stale indices are noticed"
