#!/usr/bin/env bash
# The transfer and recalculation commands of `tally` as a user sees them:
# status lines, messages and exit statuses, the bytes of SDF files, and
# tables passed to and from the peers python3-dbfread, python3-dbf and GDAL
# (ogrinfo, ogr2ogr). Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

imported=$'Importing records...\n..OK\nRebuilding indices...\n..OK'

# The stock table: NAME keyed, QTY, BORN, and TWICE recalculated from QTY.
cat >stock.hdc <<'EOF'
DBF=stock.dbf
INDEX=stock.idx NAME
NNAME
L10
C12
R3
NQTY
TN
L5
R4
NBORN
TD
L8
R5
NTWICE
L10
R6
(QTY * 2)*M
EOF
sed 's/stock\./copy./' stock.hdc >copy.hdc
expect "create copy" 0 "" "" -- "$tally" create copy.hdc
# The stock table itself is made empty by python3-dbf: python3-dbf reads
# only tables whose codepage byte (29) it knows, and an exported table keeps
# the open table's header, where a table made by `tally create` has a blank.
/usr/bin/python3 -c 'import dbf; dbf.Table("stock.dbf", "NAME C(10); QTY N(5,0); BORN D; TWICE C(10)", dbf_type="db3").close()'
expect "index the stock table" 0 "" "Could not open index file stock.idx
Rebuilding indices...
..OK" -- "$tally" reindex stock.hdc

# A source table written by python3-dbf, with a deleted record and names in
# another order and case than ours.
/usr/bin/python3 - <<'PY'
import datetime, dbf
t = dbf.Table("peer.dbf", "born D; qty N(5,0); name C(12); extra C(3)", dbf_type="db3")
t.open(dbf.READ_WRITE)
for row in [(datetime.date(1990, 1, 2), 3, "pear", "x"), (datetime.date(1980, 5, 6), 12, "fig", "y"),
            (datetime.date(1970, 7, 8), 9, "apple", "z"), (datetime.date(2001, 2, 3), 1, "kiwi", "w")]:
    t.append(row)
dbf.delete(t[2])
t.close()
PY

expect "import-dbf by name from python3-dbf" 0 "" "$imported" -- "$tally" import-dbf stock.hdc peer.dbf --by-name
expect "the imported records" 0 " pear          319900102          
 fig          1219800506          
 kiwi          120010203          " "" -- "$tally" dump stock.dbf

expect "export-sdf in index order" 0 "" $'Exporting records...\n..OK' -- "$tally" export-sdf stock.hdc out.sdf
same_bytes "export-sdf bytes" out.sdf 'fig          1219800506          \r\nkiwi          120010203          \r\npear          319900102          \r\n'
expect "export-sdf in record order" 0 "" $'Exporting records...\n..OK' -- \
  "$tally" export-sdf stock.hdc plain.sdf --no-index --where 'QTY > 2'
same_bytes "export-sdf with a criterion" plain.sdf 'pear          319900102          \r\nfig          1219800506          \r\n'

expect "import-sdf into the empty copy" 0 "" "$imported" -- "$tally" import-sdf copy.hdc out.sdf
expect "the round trip keeps the exported order" 0 " fig          1219800506          
 kiwi          120010203          
 pear          319900102          " "" -- "$tally" dump copy.dbf
expect "import-sdf --overwrite" 0 "" "$imported" -- "$tally" import-sdf copy.hdc plain.sdf --overwrite
expect "only the overwriting records are left" 0 " pear          319900102          
 fig          1219800506          " "" -- "$tally" dump copy.dbf
# The rebuilt index leads the next export: fig before pear.
expect "export after the rebuild" 0 "" $'Exporting records...\n..OK' -- "$tally" export-sdf copy.hdc again.sdf
same_bytes "the rebuilt index" again.sdf 'fig          1219800506          \r\npear          319900102          \r\n'

printf 'stock.idx 1 10 twice 11 10\r\nkiwi      1234567890\r\nbanana    1\r\n' >upd.sdf
expect "update-sdf stops at the first unknown key" 1 "" "Importing data...
No match for key: banana    , in line: banana    1" -- "$tally" update-sdf stock.hdc upd.sdf
expect "the update before it stays" 0 " pear          319900102          
 fig          1219800506          
 kiwi          1200102031234567890" "" -- "$tally" dump stock.dbf

# An update that changes a key field: the index follows it, so the records
# come in the order of their new keys, and the new key finds its record.
mkdir rekey && cp stock.hdc stock.dbf stock.idx rekey/
printf 'stock.idx 1 10 name 11 10\r\nfig       apricot\r\n' >rekey/upd.sdf
expect "update-sdf of a key field" 0 "" $'Importing data...\n..OK' -- "$tally" update-sdf rekey/stock.hdc rekey/upd.sdf
expect "the index holds the new key" 0 "apricot   	2
kiwi      	3
pear      	1" "" -- "$tally" keys rekey/stock.idx

# A recalculated field that an index key is made of: the index follows it.
cat >rekey/total.hdc <<'EOF'
INDEX=total.idc [TOTAL]
NCODE
L4
NQTY
TN
L4
NTOTAL
TN
L6
([QTY] * 2)*M
EOF
(cd rekey && "$tally" create total.hdc && "$tally" add total.hdc CODE=a QTY=5 && "$tally" add total.hdc CODE=b QTY=3) >/dev/null
expect "recalc of a key field" 0 "" $'Recalculating records...\n..OK' -- "$tally" recalc rekey/total.hdc
expect "the index holds the recalculated keys" 0 "     6	2
    10	1" "" -- "$tally" keys rekey/total.idc

expect "recalc with a criterion" 0 "" $'Recalculating records...\n..OK' -- "$tally" recalc stock.hdc --where 'QTY > 2'
expect "the recalculated records" 0 " pear          3199001026.000000  
 fig          121980050624.000000 
 kiwi          1200102031234567890" "" -- "$tally" dump stock.dbf

expect "export-dbf" 0 "" $'Exporting records...\n..OK' -- "$tally" export-dbf stock.hdc out.dbf --where 'QTY < 10'
check "python3-dbfread reads the exported table" '
import sys, dbfread, datetime
t = dbfread.DBF(sys.argv[1], char_decode_errors="strict")
want = [("NAME", "C", 10), ("QTY", "N", 5), ("BORN", "D", 8), ("TWICE", "C", 10)]
got = [(f.name, f.type, f.length) for f in t.fields]
if got != want: print("fields", got)
rows = [tuple(r.values()) for r in t]
if rows != [("kiwi", 1, datetime.date(2001, 2, 3), "1234567890"), ("pear", 3, datetime.date(1990, 1, 2), "6.000000")]:
    print("records", rows)
' out.dbf
check "python3-dbf reads the exported table" '
import sys, dbf, datetime
t = dbf.Table(sys.argv[1]); t.open(dbf.READ_ONLY)
if t.field_names != ["name", "qty", "born", "twice"]: print("fields", t.field_names)
rows = [(r.name.strip(), r.qty, r.born, r.twice.strip()) for r in t]
if rows != [("kiwi", 1, datetime.date(2001, 2, 3), "1234567890"), ("pear", 3, datetime.date(1990, 1, 2), "6.000000")]:
    print("records", rows)
' out.dbf
if ogrinfo -ro -al -q out.dbf >"$tmp/ogr" 2>&1; then
  for want in "NAME (String) = kiwi" "QTY (Integer) = 1" "BORN (Date) = 2001/02/03" "TWICE (String) = 6.000000" \
              "NAME (String) = pear"; do
    grep -qF "$want" "$tmp/ogr" || { fail "ogrinfo does not show '$want'"; cat "$tmp/ogr"; }
  done
  [ "$(grep -c 'OGRFeature' "$tmp/ogr")" = 2 ] || { fail "ogrinfo counts other than 2 records"; cat "$tmp/ogr"; }
else
  fail "ogrinfo cannot read the exported table"; cat "$tmp/ogr"
fi

# A table written by ogr2ogr from CSV, imported by name and by position.
printf 'NAME,QTY,NOTE\nplum,7,ok\ngrape,250,long note\n' >in.csv
if ogr2ogr -f "ESRI Shapefile" ogr.dbf in.csv >"$tmp/ogr" 2>&1; then
  expect "import-dbf by name from ogr2ogr" 0 "" "$imported" -- \
    "$tally" import-dbf copy.hdc ogr.dbf --by-name --overwrite --where 'QTY > 10'
  # ogr2ogr makes every CSV column a text field of 80 characters: by name
  # each value goes through the rules of our field, so the number is
  # right-aligned in QTY (N5).
  expect "what came by name" 0 "$(printf ' %-10s%5s%-18s' grape 250 '')" "" -- "$tally" dump copy.dbf
  expect "import-dbf by position from ogr2ogr" 0 "" "$imported" -- "$tally" import-dbf copy.hdc ogr.dbf --overwrite
  expect "what came by position" 0 "$(printf ' %-33s\n %-33s' plum grape)" "" -- "$tally" dump copy.dbf
else
  fail "ogr2ogr cannot write a DBF"; cat "$tmp/ogr"
fi

# Copies from a table python3-dbf wrote in cp1252 into one it wrote in
# cp850 with narrower numbers: by name each value is converted (rounded,
# re-aligned, its text into cp850), all or nothing; by position the bytes
# would keep cp1252, so the import is refused.
/usr/bin/python3 -c "
import dbf
s = dbf.Table('pysrc.dbf', 'NAME C(10); AMOUNT N(10,2); QTY N(6,0)', codepage='cp1252'); s.open(dbf.READ_WRITE)
s.append(('Müller', 1234.56, 42)); s.close()
d = dbf.Table('pydst.dbf', 'NAME C(10); AMOUNT N(8,1); QTY N(4,0)', codepage='cp850'); d.open(dbf.READ_WRITE); d.close()
" || fail "python3-dbf"
"$tally" make-header pydst.dbf pydst.hdc
expect "import-dbf --by-name converts" 0 "" "" -- "$tally" import-dbf pydst.hdc pysrc.dbf --by-name --quiet
check "python3-dbf reads the converted values" "
import dbf
t = dbf.Table('pydst.dbf'); t.open(dbf.READ_ONLY)
got = [(r.name.strip(), r.amount, r.qty) for r in t]
if got != [('Müller', 1234.6, 42)]: print(got)
"
expect "import-dbf by position between code pages" 1 "" \
  "Cannot import pysrc.dbf by position: its text is in cp1252, that of pydst.dbf in cp850; an import by field name converts it" -- \
  "$tally" import-dbf pydst.hdc pysrc.dbf --quiet
/usr/bin/python3 -c "
import dbf
s = dbf.Table('pysrc.dbf'); s.open(dbf.READ_WRITE); s.append(('Zoë', 1234567.89, 1)); s.close()
"
expect "a value that does not fit refuses the whole import" 1 "" \
  "Record 2 of pysrc.dbf: Value 1234567.89 does not fit field AMOUNT" -- \
  "$tally" import-dbf pydst.hdc pysrc.dbf --by-name --quiet
expect "the table as it was" 0 "1" "" -- bash -c "'$tally' list pydst.hdc | wc -l"

# Transfers that would destroy the database they work on are refused.
expect "export-sdf over the table" 1 "" "Exporting records...
Cannot export to ./stock.dbf: that file is the table stock.dbf" -- "$tally" export-sdf stock.hdc ./stock.dbf
ln -s stock.idx link.idx
expect "export-dbf over the index" 1 "" "Exporting records...
Cannot export to link.idx: that file is the index file stock.idx" -- "$tally" export-dbf stock.hdc link.idx
for command in export-csv export-sdf export-dbf; do
  expect "$command over the definition" 1 "" "Exporting records...
Cannot export to stock.hdc: that file is the definition file $tmp/stock.hdc" -- "$tally" $command stock.hdc stock.hdc
done
expect "import-dbf of the table itself" 1 "" "Importing records...
Cannot import from $tmp/stock.dbf: that file is the table stock.dbf" -- "$tally" import-dbf stock.hdc "$tmp/stock.dbf" --overwrite
expect "the table survived" 0 " pear          3199001026.000000  
 fig          121980050624.000000 
 kiwi          1200102031234567890" "" -- "$tally" dump stock.dbf

# A failed import is said once: the rebuild after it runs without its
# lines, whose "..OK" would read as the import's.
expect "import-sdf of a missing file" 1 "" "Importing records...
Could not open file none.sdf" -- "$tally" import-sdf stock.hdc none.sdf
expect "recalc with a bad criterion" 1 "" "Recalculating records...
No recognisable tokens in string: \$\$" -- "$tally" recalc stock.hdc --where '$$'
expect "an index that is not in the definition" 1 "" "No index other.idx in the definition" -- \
  "$tally" export-sdf stock.hdc x.sdf --index other.idx
long="$(printf '1%.0s' $(seq 1000))"
expect "a criterion of 1000 characters" 1 "" "Selection criterion longer than 999 characters" -- \
  "$tally" export-dbf stock.hdc x.dbf --where "$long"
expect "export-sdf without its file" 2 "" \
  "usage: tally export-sdf DEF.hdc OUT.sdf [--where EXPR] [--index FILE | --no-index]" -- "$tally" export-sdf stock.hdc
expect "both order options" 2 "" \
  "usage: tally recalc DEF.hdc [--where EXPR] [--index FILE | --no-index]" -- \
  "$tally" recalc stock.hdc --no-index --index stock.idx
expect "update-sdf takes no criterion" 2 "" "usage: tally update-sdf DEF.hdc IN.sdf [--index FILE | --no-index]" -- \
  "$tally" update-sdf stock.hdc upd.sdf --where 1

# An SDF round trip of records longer than a line is read at a time (22
# fields of 243 characters: 5,346 bytes of data a record): export-sdf, then
# import-sdf --overwrite gives the same records, one a line, never more.
mkdir -p wide && (
  cd wide || exit 1
  { for i in $(seq 1 22); do printf 'NF%d\nTC\nL243\nR%d\n' "$i" "$i"; done; } >wide.hdc
  "$tally" create wide.hdc >/dev/null || exit 1
  for r in 1 2 3; do
    args=()
    for i in $(seq 1 22); do args+=("F$i=r${r}f${i}$(printf '%0230d' "$i")"); done
    "$tally" add wide.hdc "${args[@]}" >/dev/null || exit 1
  done
  "$tally" export-sdf --quiet wide.hdc wide.sdf && cp wide.dbf before.dbf &&
    "$tally" import-sdf --quiet wide.hdc wide.sdf --overwrite
) || fail "SDF round trip of 5,346-byte records: a command failed"
[ "$(wc -l <wide/wide.sdf)" = 3 ] || fail "SDF round trip: $(wc -l <wide/wide.sdf) lines exported"
check "SDF round trip of 5,346-byte records" '
import sys, dbfread
a = [tuple(r.values()) for r in dbfread.DBF(sys.argv[1], raw=True)]
b = [tuple(r.values()) for r in dbfread.DBF(sys.argv[2], raw=True)]
if a != b or len(b) != 3: print(len(a), len(b), "records differ")
' wide/before.dbf wide/wide.dbf

finish "tally transfers: all passed"
