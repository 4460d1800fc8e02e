#!/usr/bin/env bash
# The field types of the xBase family as a user meets them: Visual FoxPro's
# binary types, _NullFlags and dBASE 7's types read as their values in CSV
# and `list` (no NUL, no raw binary), empty markers empty, invalid values
# exported empty with one warning per field; a table python3-dbf writes with
# every type still read right by python3-dbf after `tally add` and `modify`;
# a type tally cannot write makes the table read-only; create refuses what
# no reader can use; repeated names, dBASE II, the header's year and code
# pages. Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"
quirks="$src/dbf/testdata/quirks"

# A definition for a quirk table, as make-header writes it.
header_for() {
  "$tally" make-header "$quirks/$1.dbf" "$1.part" --quiet 2>/dev/null
  { echo "DBF=$quirks/$1.dbf"; cat "$1.part"; } >"$1.hdc"
}
for t in vfp_types vfp_nulls dbase7 greek_1253 gbk_7a unknown_type values; do header_for "$t"; done
# export-csv of a definition to stdout, its CR LF line ends as LF.
csv() { "$tally" export-csv "$1" - --no-index --quiet | tr -d '\r'; }

expect "Visual FoxPro I, Y, T, B, G as values" 0 "NAME,CNT,PRICE,STAMP,RATIO,PIC
first,123456,12.3400,2026-12-25 13:45:10,1.5,
zeros,0,0.0000,,0,
minus,-123456,-0.0005,2000-01-01 00:00:00.001,-0.125," "" -- csv vfp_types.hdc
expect "list shows each as text of a fixed width, G as (binary)" 0 "1	first      123456              12.34002026-12-25 13:45:10                     1.5(binary)
2	zeros           0               0.0000                                          0(binary)
3	minus     -123456              -0.00052000-01-01 00:00:00                  -0.125(binary)" "" -- \
  "$tally" list vfp_types.hdc --no-index
expect "criteria see I and T as the number and the date-time they are" 0 "1
3" "" -- bash -c "'$tally' list vfp_types.hdc --no-index --where 'CNT > 100 OR CNT < -100' | cut -f1"
expect "_NullFlags: NULLs are empty, a varying field is read at its length; no _NullFlags column" 0 "NAME,CNT
ab,
,7
abcdef,-1" "" -- csv vfp_nulls.hdc
expect "dBASE 7 I, O and @" 0 "NAME,CNT,RATIO,STAMP
first,12,2.5,2026-12-25 00:00:01
minus,-5,-0.25," "" -- csv dbase7.hdc
expect "field names and text decoded through the table's page" 0 "ΟΝΟΜΑ
Αθήνα
Πάτρα" "" -- csv greek_1253.hdc
expect "GBK (mark 0x7A)" 0 "NAME
北京
上海市" "" -- csv gbk_7a.hdc
expect "empty markers empty; invalid values empty, one warning for each field" 0 "AMOUNT,WHEN,PAID,NAME
,2024-02-29,T,first
,,,nuls
13.,,,odd
,1999-12-31,F,flag00" "Field AMOUNT of record 1 holds 1,200.00, which is not a valid value: exported empty (and so is every such value of the field)
Field WHEN of record 3 holds NotAYear, which is not a valid value: exported empty (and so is every such value of the field)" -- \
  csv values.hdc
expect "export-sql: I, Y, T and B as typed values SQLite reads back" 0 "first|123456|12.34|2026-12-25 13:45:10|1.5
zeros|0|0.0||0.0
minus|-123456|-0.0005|2000-01-01 00:00:00.001|-0.125" "" -- bash -c \
  "'$tally' export-sql '$quirks/vfp_types.dbf' v.sql --dialect sqlite --quiet 2>/dev/null &&
   sqlite3 :memory: '.read v.sql' 'select * from vfp_types'"
check "no NUL byte reaches list or CSV" "
import subprocess
for t in ['vfp_types', 'vfp_nulls', 'dbase7', 'values']:
    for cmd in (['list', t + '.hdc', '--no-index'], ['export-csv', t + '.hdc', '-', '--no-index', '--quiet']):
        out = subprocess.run(['$tally'] + cmd, capture_output=True).stdout
        if b'\\0' in out: print(t, cmd[0], 'has a NUL')
"

# SDF: each binary field as its text of a fixed width, and back.
cp "$quirks/vfp_types.dbf" sdf.dbf
sed "s#^DBF=.*#DBF=sdf.dbf#" vfp_types.hdc >sdf.hdc
expect "export-sdf writes binary fields as text" 0 "first      123456              12.34002026-12-25 13:45:10                     1.5(binary)
zeros           0               0.0000                                          0(binary)
minus     -123456              -0.00052000-01-01 00:00:00                  -0.125(binary)" "" -- \
  bash -c "'$tally' export-sdf sdf.hdc - --no-index --quiet | tr -d '\r'"
"$tally" export-sdf sdf.hdc rows.sdf --quiet
expect "import-sdf reads them back (to the second; binary data stays empty)" 0 "NAME,CNT,PRICE,STAMP,RATIO,PIC
first,123456,12.3400,2026-12-25 13:45:10,1.5,
zeros,0,0.0000,,0,
minus,-123456,-0.0005,2000-01-01 00:00:00.001,-0.125,
first,123456,12.3400,2026-12-25 13:45:10,1.5,
zeros,0,0.0000,,0,
minus,-123456,-0.0005,2000-01-01 00:00:00,-0.125," "" -- bash -c "'$tally' import-sdf sdf.hdc rows.sdf --quiet && '$tally' export-csv sdf.hdc - --no-index --quiet | tr -d '\r'"

# import-dbf by name from a Visual FoxPro table into a dBASE III one: each
# binary value arrives as the value it is, not as its bytes.
printf 'DBF=plain.dbf\nNNAME\nL6\nNCNT\nTN\nL8\nNPRICE\nTN\nL10.4\nNSTAMP\nL19\nNRATIO\nTN\nL8.3\n' >plain.hdc
"$tally" create plain.hdc
expect "import-dbf --by-name converts I, Y, T and B through their text" 0 "NAME,CNT,PRICE,STAMP,RATIO
first,123456,12.3400,2026-12-25 13:45:10,1.500
zeros,0,0.0000,,0.000
minus,-123456,-0.0005,2000-01-01 00:00:00,-0.125" "" -- bash -c \
  "'$tally' import-dbf plain.hdc '$quirks/vfp_types.dbf' --by-name --quiet && '$tally' export-csv plain.hdc - --quiet | tr -d '\r'"

# A type nobody documents: read, shown as (binary), never written.
cp "$quirks/unknown_type.dbf" odd.dbf
sed "s#^DBF=.*#DBF=odd.dbf#" unknown_type.hdc >odd.hdc
before="$(md5sum <odd.dbf)"
expect "a table with a type tally cannot write refuses a record" 1 "" \
  "Table is read-only: field ODD is of type X, which cannot be written" -- "$tally" add odd.hdc NAME=zz
expect "and opens for reading with one note" 0 "1	abcd(binary)" \
  "Table odd.dbf is opened read-only: field ODD is of type X, which cannot be written" -- "$tally" list odd.hdc
expect "the table is as it was" 0 "$before" "" -- bash -c "md5sum <odd.dbf"
expect "export-dbf copies its records byte for byte" 0 "1	abcd(binary)" "" -- bash -c \
  "'$tally' export-dbf odd.hdc copy.dbf --quiet 2>/dev/null && sed 's#^DBF=.*#DBF=copy.dbf#' odd.hdc >copy.hdc &&
   cmp <('$tally' dump odd.dbf) <('$tally' dump copy.dbf) && '$tally' list copy.hdc 2>/dev/null"
expect "a dBASE 7 table is not copied into a header it cannot write" 1 "" \
  "A dBASE 7 table cannot be copied to a new table: its header layout is not written here" -- \
  "$tally" export-dbf dbase7.hdc d7copy.dbf --quiet

# A table whose header says another program keeps its structural index
# (header byte 28, bit 0: FoxPro's T.CDX, dBASE IV's T.MDX): read-only while
# that index is there, since it would not follow a change; writable when the
# header names one that is not there, as many files travel.
for ext in CDX mdx; do
  /usr/bin/python3 -c "
import dbf
t = dbf.Table('sx.dbf', 'NAME C(10)', dbf_type='db3')
t.open(dbf.READ_WRITE); t.append(('abc',)); t.close()
b = bytearray(open('sx.dbf', 'rb').read()); b[28] |= 1; open('sx.dbf', 'wb').write(b)
"
  printf 'DBF=sx.dbf\nNNAME\nL10\n' >sx.hdc
  echo "another program's index" >"sx.$ext"
  before="$(md5sum <sx.dbf)"
  expect "$ext beside: a record is refused" 1 "" \
    "Table is read-only: its index sx.$ext is kept by another program, which this one cannot keep up to date" -- \
    "$tally" add sx.hdc NAME=zz --quiet
  expect "$ext beside: pack is refused too" 1 "" \
    "Table is read-only: its index sx.$ext is kept by another program, which this one cannot keep up to date" -- \
    "$tally" pack sx.hdc --quiet
  expect "$ext beside: it opens for reading with one note" 0 "1	abc       " \
    "Table sx.dbf is opened read-only: its index sx.$ext is kept by another program, which this one cannot keep up to date" -- \
    "$tally" list sx.hdc
  expect "$ext beside: the table is as it was" 0 "$before" "" -- bash -c "md5sum <sx.dbf"
  rm "sx.$ext"
  expect "the index named but not there: the table takes a record" 0 "2" "" -- "$tally" add sx.hdc NAME=zz --quiet
done

# Index keys of a binary field are its text: an index on CNT holds the
# numbers right-aligned, and sorts them as an N field's keys (byte by byte).
{ echo "DBF=$quirks/vfp_types.dbf"; echo "INDEX=$tmp/cnt.idc [CNT]"; cat vfp_types.part; } >cnt.hdc
cp "$quirks/vfp_types.dbf" vt.dbf
sed "s#^DBF=.*#DBF=vt.dbf#" cnt.hdc >vt.hdc
expect "reindex on an I field" 0 "" "Could not open index file $tmp/cnt.idc" -- "$tally" reindex vt.hdc --quiet
expect "its keys are the numbers' text" 0 "          0	2
     123456	1
    -123456	3" "" -- "$tally" keys cnt.idc

# A Visual FoxPro table python3-dbf writes with every type, added to and
# modified here, and read back by python3-dbf.
/usr/bin/python3 -c "
import dbf, datetime
t = dbf.Table('vfp.dbf', 'NAME C(10); CNT I; PRICE Y; STAMP T; RATIO B; NOTE M; FLAG L; QTY N(6,2); RATE F(8,3); D D',
              dbf_type='vfp')
t.open(dbf.READ_WRITE)
t.append(('abc', -123456, 12.34, datetime.datetime(2026, 12, 25, 13, 45, 10), 1.5, 'memo text', True, 7.25, 0.5,
          datetime.date(2026, 1, 2)))
t.append(('x', 5, 0, None, 0.0, '', None, None, None, None))
t.close()
"
"$tally" make-header vfp.dbf vfp.hdc --quiet
expect "tally add on a Visual FoxPro table" 0 "3" "" -- "$tally" add vfp.hdc NAME=new CNT=42 PRICE=3.5 \
  "STAMP=2026-12-25 10:11:12" RATIO=2.25 QTY=3.5 RATE=1.25 D=2026-02-03 FLAG=T
expect "a record with nothing typed" 0 "4" "" -- "$tally" add vfp.hdc NAME=blank
expect "tally modify" 0 "" "" -- "$tally" modify vfp.hdc 1 CNT=-7 PRICE=-1.2345 "STAMP=1999-01-02 03:04:05" \
  RATIO=-0.125
expect "a value the type cannot hold is refused by name" 1 "" "Value 2147483648 does not fit field CNT" -- \
  "$tally" modify vfp.hdc 2 CNT=2147483648
check "python3-dbf reads every record right after add and modify" "
import dbf, datetime, decimal
t = dbf.Table('vfp.dbf'); t.open()
got = [list(r) for r in t]
want = [['abc       ', -7, decimal.Decimal('-1.2345'), datetime.datetime(1999, 1, 2, 3, 4, 5), -0.125, 'memo text',
         True, 7.25, 0.5, datetime.date(2026, 1, 2)],
        ['x         ', 5, decimal.Decimal('0'), None, 0.0, '', None, None, None, None],
        ['new       ', 42, decimal.Decimal('3.5'), datetime.datetime(2026, 12, 25, 10, 11, 12), 2.25, '', True, 3.5,
         1.25, datetime.date(2026, 2, 3)],
        ['blank     ', 0, decimal.Decimal('0'), None, 0.0, '', None, None, None, None]]
if got != want: print(got)
"
check "dbfread too" "
import dbfread
rows = list(dbfread.DBF('vfp.dbf', char_decode_errors='strict'))
if [r['CNT'] for r in rows] != [-7, 5, 42, 0] or rows[2]['STAMP'].isoformat() != '2026-12-25T10:11:12': print(rows)
"

# create: what no reader can use is refused, naming its line, and no file
# is left behind.
while IFS='|' read -r lines message; do
  printf "DBF=bad.dbf\n$lines\n" >bad.hdc
  expect "create refuses: $lines" 1 "" "$message" -- "$tally" create bad.hdc
  [ -e bad.dbf ] && fail "create left bad.dbf for: $lines" && rm -f bad.dbf
done <<'EOF'
NLONGNAME123\nTC\nL5|Field name LONGNAME123 (line "NLONGNAME123") is longer than 10 characters
NQTY\nTN\nL3.5|Field QTY (line "L3.5"): 5 decimals leave no room for a digit and the point
NQTY\nTN\nL4.4|Field QTY (line "L4.4"): 4 decimals leave no room for a digit and the point
NNAME\nTC\nL0|Field NAME (line "L0"): a field of type C is 1 to 65534 long
NBORN\nTD\nL10|Field BORN (line "L10"): a field of type D is 8 long
NPAID\nTL\nL3|Field PAID (line "L3"): a field of type L is 1 long
NQTY\nTN\nL21|Field QTY (line "L21"): a field of type N is 1 to 20 long
NODD\nTX\nL3|Field ODD (line "TX"): type X is not one a table is made with (C, N, F, D, L, M)
NODD\nT?\nL3|Field ODD (line "T?"): type ? is not one a table is made with (C, N, F, D, L, M)
NODD\nTn\nL3|Field ODD (line "Tn"): type n is not one a table is made with (C, N, F, D, L, M)
NNAME\nTC\nL5.2|Field NAME (line "L5.2"): a field of type C has no decimals
EOF

# A character field past 255: written with the high byte of its length in
# the decimals byte, read at its whole length here and by dbfread.
printf 'DBF=long.dbf\nNNOTE\nTC\nL300\nNN\nTN\nL3\n' >long.hdc
expect "create C300" 0 "" "" -- "$tally" create long.hdc
long_text="$(printf 'x%.0s' $(seq 1 299))y"
expect "add 300 characters" 0 "1" "" -- "$tally" add long.hdc "NOTE=$long_text" N=5
check "dbfread reads the whole 300 characters" "
import dbfread
r = list(dbfread.DBF('long.dbf'))
if r[0]['NOTE'] != 'x' * 299 + 'y' or r[0]['N'] != 5: print(r)
"
expect "and so does export-csv" 0 "NOTE,N
$long_text,5" "" -- csv long.hdc

# Repeated names are told apart in the definition, which then loads.
expect "make-header names a repeated field ID_2 and says so" 0 "" \
  "Field 4 is named like an earlier field: the header calls it ID_2" -- "$tally" make-header "$quirks/names.dbf" names.part
{ echo "DBF=$quirks/names.dbf"; cat names.part; } >names.hdc
expect "the definition loads" 0 "2" "" -- bash -c "'$tally' list names.hdc --no-index | wc -l"

expect "dBASE II is refused by name" 1 "" "The table is a dBASE II table (version byte 0x02), which cannot be read" -- \
  "$tally" info "$quirks/dbase2.dbf"
expect "a header year below 80 is 20xx" 0 "date 2005-06-30" "" -- bash -c "'$tally' info '$quirks/values.dbf' | grep ^date"

finish "field types: every type read, shown and written by its codec"
