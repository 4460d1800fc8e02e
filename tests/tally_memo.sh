#!/usr/bin/env bash
# Memo fields as a user of `tally` sees them, and as the peers python3-dbf
# and python3-dbfread read what tally wrote: create with a memo field, add
# and modify multi-line, non-ASCII, long and empty memos, list, export-csv
# and import-csv, export-dbf, info and check-memo, the tables python3-dbf
# writes (db3, fp, vfp), and a memo file missing or damaged. Argument: the
# build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

cat >notes.hdc <<'HDC'
DBF=notes.dbf
INDEX=title.idc [TITLE]
NTITLE
L10
R3
NNOTES
TM
L10
R4
NQTY
TN
L5
R9
HDC
expect "create" 0 "" "" -- "$tally" create notes.hdc
[ -f notes.dbt ] || fail "create made no notes.dbt"
[ "$(od -An -tx1 -j0 -N1 notes.dbf | tr -d ' ')" = 83 ] || fail "a table with a memo field is version 0x83"
cmp -s <(head -c 512 notes.dbt) <(printf '\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x03'; head -c 495 /dev/zero) ||
  fail "the new .dbt is a dBASE III header with next free block 1"

long=$(printf 'x%.0s' $(seq 3000))
expect "add two lines" 0 1 "" -- "$tally" add notes.hdc TITLE=one "NOTES=first line
Café crème" QTY=3
expect "add no memo" 0 2 "" -- "$tally" add notes.hdc TITLE=two QTY=4
expect "add a long memo" 0 3 "" -- "$tally" add notes.hdc TITLE=three "NOTES=$long"
expect "modify an empty memo" 0 "" "" -- "$tally" modify notes.hdc 2 "NOTES=now it has text"
expect "modify to empty" 0 "" "" -- "$tally" modify notes.hdc 3 "NOTES="
expect "list" 0 "1	one       first line\\nCaf$(printf '\xe9') cr$(printf '\xe8')me    3
3	three          
2	two       now it has text    4" "" -- "$tally" list notes.hdc
expect "a criterion searches the notes" 0 "2	two       now it has text    4" "" -- \
  "$tally" list notes.hdc --where '[NOTES 8 3] = "has"'
# (CSV rows end in CR LF, as the memo's own line does.)
expect "export-csv" 0 "TITLE,NOTES,QTY
one,\"first line
Café crème\",3
two,now it has text,4
three,," "Exporting records...
..OK" -- sh -c "\"$tally\" export-csv notes.hdc - --no-index | tr -d '\r'"
expect "check-memo" 0 "2 memos in 2 blocks, 0 problems" "" -- "$tally" check-memo notes.hdc

# A report prints a memo's lines from the column where it starts, wrapped
# at column 80 at a blank, never cut.
printf ':COVER\n:DETAIL\nTITLE\n=12\nNOTES\n/1\n:TOTAL\n' >memo.rep
cp notes.dbf r.dbf; cp notes.dbt r.dbt
sed 's/notes\./r./; /^INDEX/d' notes.hdc >r.hdc
"$tally" modify r.hdc 1 "NOTES=Short line
A second line that is rather long, long enough that it must be wrapped onto a further line when printed." ||
  fail "modify for the report"
expect "report wraps a memo" 0 "one        Short line
           A second line that is rather long, long enough that it must be
           wrapped onto a further line when printed.
two        now it has text
three      " "" -- sh -c "\"$tally\" report r.hdc memo.rep - --quiet | tr -d '\r'"

# What tally wrote, read by both peers.
cat >peer.py <<'PY'
import sys, dbf, dbfread
long = "x" * 3000
want = [("one", "first line\r\nCafé crème"), ("two", "now it has text"), ("three", "")]
got = sorted((r["TITLE"], r["NOTES"] or "") for r in dbfread.DBF(sys.argv[1], encoding="cp1252"))
assert got == sorted(want), ("dbfread", got)
t = dbf.Table(sys.argv[1])
t.open()
got = sorted((r.title.strip(), r.notes) for r in t)
t.close()
assert got == sorted(want), ("python3-dbf", got)
PY
/usr/bin/python3 peer.py notes.dbf || fail "the peers read the memos tally wrote"

# The long memo was there before it was emptied.
"$tally" modify notes.hdc 3 "NOTES=$long" || fail "modify long"
[ "$(/usr/bin/python3 -c 'import dbfread; print(len([r for r in dbfread.DBF("notes.dbf")][2]["NOTES"]))')" = 3000 ] ||
  fail "a 3,000-character memo reads back whole"
"$tally" modify notes.hdc 3 "NOTES=" || fail "modify empty"

# export-dbf: the copy has its own memo file, which both peers open.
expect "export-dbf" 0 "" "Exporting records...
..OK" -- "$tally" export-dbf notes.hdc copy.dbf
[ -f copy.dbt ] || fail "export-dbf wrote no copy.dbt"
/usr/bin/python3 peer.py copy.dbf || fail "the peers read the export-dbf copy"

# import-csv and import-dbf carry memos into the table's own memo file.
sed 's/notes\./back./; s/title\./back./' notes.hdc >back.hdc
expect "create back" 0 "" "" -- "$tally" create back.hdc
"$tally" export-csv notes.hdc notes.csv --no-index >/dev/null 2>&1 || fail "export-csv to a file"
"$tally" import-csv back.hdc notes.csv >/dev/null 2>&1 || fail "import-csv"
/usr/bin/python3 peer.py back.dbf || fail "the peers read memos import-csv wrote"
rm back.dbf back.dbt back.idc
"$tally" create back.hdc || fail "create back again"
"$tally" import-dbf back.hdc copy.dbf >/dev/null 2>&1 || fail "import-dbf"
/usr/bin/python3 peer.py back.dbf || fail "the peers read memos import-dbf wrote"

# SDF has fixed widths: its lines leave memo fields out, and an import
# gives its records no memo.
"$tally" export-sdf notes.hdc notes.sdf --no-index >/dev/null 2>&1 || fail "export-sdf"
[ "$(tr -d '\r' <notes.sdf)" = "one           3
two           4
three          " ] || fail "export-sdf leaves the memo field out: $(cat -A notes.sdf)"
rm back.dbf back.dbt back.idc
"$tally" create back.hdc || fail "create back for SDF"
"$tally" import-sdf back.hdc notes.sdf >/dev/null 2>&1 || fail "import-sdf"
expect "import-sdf gives no memo" 0 "1	one           3
2	two           4
3	three          " "" -- "$tally" list back.hdc --no-index

# A lookup into a table with a memo field sees its text too.
expect "LU_FIELD of a memo" 0 "now it has text" "" -- \
  "$tally" eval 'LU_DBF "notes.dbf", LU_IDC "title.idc", LU_KEY "two       ", LU_FIELD "NOTES"'

# The typed exports: a memo is a text column of its text.
"$tally" export-sql notes.hdc notes.sql --dialect sqlite >/dev/null 2>&1 || fail "export-sql"
expect "export-sql carries the memo text" 0 "one|first line
Café crème
three|
two|now it has text" "" -- sh -c "sqlite3 notes.sqlite <notes.sql && sqlite3 notes.sqlite 'SELECT title, notes FROM notes ORDER BY title' | tr -d '\r'"

# recalc fills a memo from its calculation, in new blocks.
cp notes.dbf rc.dbf; cp notes.dbt rc.dbt
printf 'DBF=rc.dbf\nNTITLE\nL10\nR3\nNNOTES\nTM\nL10\nR4\n("about " STRCAT TRUNC [TITLE])*M\nNQTY\nTN\nL5\nR9\n' >rc.hdc
"$tally" recalc rc.hdc >/dev/null 2>&1 || fail "recalc"
[ "$(/usr/bin/python3 -c 'import dbfread; print([r["NOTES"] for r in dbfread.DBF("rc.dbf")])')" = \
  "['about one', 'about two', 'about three']" ] || fail "recalc fills the memos"
expect "check-memo after recalc" 0 "3 memos in 3 blocks, 0 problems" "" -- "$tally" check-memo rc.dbf

# A memo field as an index key is refused.
cat >keyed.hdc <<'HDC'
DBF=keyed.dbf
INDEX=keyed.idc [NOTES 1 5]
NNOTES
TM
L10
HDC
expect "memo key refused" 1 "" "Index keyed.idc: memo field NOTES cannot be part of an index key" -- \
  "$tally" create keyed.hdc
[ ! -e keyed.dbf ] || fail "a refused create leaves no table"
printf 'DBF=bad.dbf\nNNOTES\nTM\nL4\n' >bad.hdc
expect "memo length" 1 "" 'Field NOTES (line "L4"): a field of type M is 10 long' -- "$tally" create bad.hdc

# info names the memo file.
expect "info" 0 "memo_file notes.dbt
memo_dialect dBASE III
memo_block_size 512
memo_next_free 15
memo_blocks_in_use 2" "" -- sh -c "\"$tally\" info notes.dbf | grep ^memo_"

# Tables python3-dbf writes, of each dialect, read right; tally's changes to
# them read right in python3-dbf.
/usr/bin/python3 - <<'PY'
import dbf
for kind in ("db3", "fp", "vfp"):
    t = dbf.Table("py_%s" % kind, "NAME C(10); NOTES M", dbf_type=kind, codepage="cp1252")
    t.open(dbf.READ_WRITE)
    t.append(("one", "line one\r\nline two"))
    t.append(("two", ""))
    t.append(("three", "Caf\xe9 " + "y" * 1500))
    t.close()
PY
for kind in db3 fp vfp; do
  "$tally" make-header py_$kind.dbf py_$kind.hdc || fail "make-header $kind"
  printf 'DBF=py_%s.dbf\n' $kind | cat - py_$kind.hdc >h && mv h py_$kind.hdc
  expect "python3-dbf $kind memos" 0 "NAME,NOTES
one,\"line one
line two\"
two,
three,Café $(printf 'y%.0s' $(seq 1500))" "" -- sh -c "\"$tally\" export-csv py_$kind.hdc - --quiet | tr -d '\r'"
  "$tally" add py_$kind.hdc NAME=added "NOTES=added é" >/dev/null || fail "add to $kind"
  "$tally" add py_$kind.hdc NAME=bare >/dev/null || fail "add without a memo to $kind"
  "$tally" modify py_$kind.hdc 1 "NOTES=changed" || fail "modify $kind"
  /usr/bin/python3 -c '
import dbf, sys
t = dbf.Table(sys.argv[1]); t.open()
got = [(r.name.strip(), r.notes[:6]) for r in t]
assert got == [("one", "change"), ("two", ""), ("three", "Café y"), ("added", "added "), ("bare", "")], got
' py_$kind.dbf || fail "python3-dbf reads what tally changed in its $kind table"
done

# A memo file missing or damaged: the table opens, the memo fields are
# unavailable with one message, writes to them are refused, nothing changes.
cp notes.dbf lost.dbf
sed 's/notes\./lost./; /^INDEX/d' notes.hdc >lost.hdc
missing="Memo file lost.dbt is missing: the memo fields of lost.dbf are unavailable"
expect "list without memo file" 0 "1	one       (memo unavailable)    3
2	two       (memo unavailable)    4
3	three          " "$missing" -- "$tally" list lost.hdc
before=$(md5sum lost.dbf)
expect "modify refused" 1 "" "$missing
Field NOTES cannot be changed: its memo file is unavailable (Memo file lost.dbt is missing)" -- \
  "$tally" modify lost.hdc 1 "NOTES=new"
[ "$(md5sum lost.dbf)" = "$before" ] || fail "a refused memo change changed the table"
expect "other fields still change" 0 "" "$missing" -- "$tally" modify lost.hdc 1 QTY=9
printf 'short' >lost.dbt
expect "check-memo of a damaged file" 1 "" "Memo file lost.dbt is damaged (its header is cut short)" -- \
  "$tally" check-memo lost.dbf
# Pointers out of range are named by check-memo, and nothing is changed.
cp notes.dbt lost.dbt
printf '        99' | dd of=lost.dbf bs=1 seek=$((129 + 1 + 10)) conv=notrunc status=none
before=$(md5sum lost.dbf lost.dbt)
expect "check-memo names the bad pointer" 1 "Record 1 field NOTES: block 99 is outside the memo file
2 memos in 1 blocks, 1 problems" "" -- "$tally" check-memo lost.dbf
[ "$(md5sum lost.dbf lost.dbt)" = "$before" ] || fail "check-memo changed a file"

finish "memo fields read, written and carried as the peers read them"
