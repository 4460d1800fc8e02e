#!/usr/bin/env bash
# The definition and record commands of `tally` as a user sees them: exact
# output, messages and exit statuses, and the tables read back by
# python3-dbfread and python3-dbf. Argument: the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

cat >stock.hdc <<'EOF'
A stock list: code index, and a case-folded name index.
INDEX=code.idc [CODE]
INDEX=name.idc STRUPR [NAME]
NCODE
TC
L5
C10
R3
NNAME
L12
R4
NQTY
TN
L4
R5
NPRICE
TN
L7.2
R6
NVALUE
TN
L9.2
R7
(([QTY] * [PRICE]) FFORMAT "%9.2f")
NSTATE
TC
L3
R8
("NEW")*A
NEDITED
L3
R9
("YES")*M
NBOUGHT
TD
L8
R10
EOF

expect "create the table and its index files" 0 "" "" -- "$tally" create stock.hdc
check "dbfread reads the new, empty table" "
import dbfread
t = dbfread.DBF('stock.dbf')
got = [(f.name, f.type, f.length, f.decimal_count) for f in t.fields]
want = [('CODE','C',5,0), ('NAME','C',12,0), ('QTY','N',4,0), ('PRICE','N',7,2), ('VALUE','N',9,2),
        ('STATE','C',3,0), ('EDITED','C',3,0), ('BOUGHT','D',8,0)]
if got != want: print(got)
if len(list(t)) != 0: print('records in a new table')
"
expect "create refuses an existing table" 1 "" "File stock.dbf already exists" -- "$tally" create stock.hdc
# A key that cannot parse over the fields would make an index no Reindex
# can build: create refuses it and leaves no file behind.
printf 'INDEX=city.idc [UPPER(CITY)]\r\nNCITY\r\nTC\r\nL10\r\n' >badkey.hdc
expect "create refuses a key that does not parse" 1 "" \
  "Unrecognised field name in the key of index city.idc: [UPPER(CITY)" -- "$tally" create badkey.hdc
[ ! -e badkey.dbf ] && [ ! -e city.idc ] || fail "a refused create left files behind"

expect "add prints the new record number" 0 "1" "" -- \
  "$tally" add stock.hdc CODE=B200 NAME=bolts QTY=10 PRICE=0.25 BOUGHT=15/2/1994
expect "add a second" 0 "2" "" -- "$tally" add stock.hdc CODE=A100 "NAME=Anchors" QTY=2 PRICE=12.5 BOUGHT=3.4.2003
expect "add a third" 0 "3" "" -- "$tally" add stock.hdc CODE=C300 NAME=chain QTY=1 PRICE=99 STATE=old
check "calculated on add, typed texts cut or padded, dates as day/month/year" "
import dbfread, datetime
rows = list(dbfread.DBF('stock.dbf', char_decode_errors='strict'))
want = [
  dict(CODE='B200', NAME='bolts', QTY=10, PRICE=0.25, VALUE=2.5, STATE='NEW', EDITED='', BOUGHT=datetime.date(1994,2,15)),
  dict(CODE='A100', NAME='Anchors', QTY=2, PRICE=12.5, VALUE=25.0, STATE='NEW', EDITED='', BOUGHT=datetime.date(2003,4,3)),
  dict(CODE='C300', NAME='chain', QTY=1, PRICE=99, VALUE=99.0, STATE='NEW', EDITED='', BOUGHT=None),
]
for r, w in zip(rows, want):
  if dict(r) != w: print(dict(r), '!=', w)
if len(rows) != 3: print(len(rows), 'records')
"

expect "list follows the first index: numbers right-aligned with their decimals" 0 "2	A100 Anchors        2  12.50    25.00NEW   20030403
1	B200 bolts         10   0.25     2.50NEW   19940215
3	C300 chain          1  99.00    99.00NEW           " "" -- "$tally" list stock.hdc

# Values the fields cannot take are refused, naming the field; nothing is
# written.
cp stock.dbf before.dbf
expect "a number that does not fit" 1 "" "Value 123456 does not fit field QTY" -- \
  "$tally" add stock.hdc CODE=X QTY=123456
expect "a text that is no number" 1 "" "Value abc is not a number for field PRICE" -- \
  "$tally" add stock.hdc CODE=X PRICE=abc
expect "a date that does not exist" 1 "" "Date 31/02/2024 is not a valid date for field BOUGHT" -- \
  "$tally" add stock.hdc CODE=X BOUGHT=31/02/2024
expect "month and day swapped" 1 "" "Date 03/14/2024 is not a valid date for field BOUGHT" -- \
  "$tally" add stock.hdc CODE=X BOUGHT=03/14/2024
expect "a character cp1252 lacks" 1 "" "Field NAME cannot hold the character Ж (U+0416) in codepage cp1252" -- \
  "$tally" add stock.hdc CODE=X NAME=Жук
expect "an argument that is not UTF-8" 1 "" "Text for field NAME is not valid UTF-8" -- \
  "$tally" add stock.hdc CODE=X "NAME=$(printf 'M\xfcller')"
expect "an unknown --encoding" 1 "" "Unknown codepage cp9" -- "$tally" add stock.hdc CODE=X --encoding cp9
expect "nothing was written" 0 "" "" -- cmp stock.dbf before.dbf
expect "list by the case-folded name index" 0 "2
1
3" "" -- bash -c "'$tally' list stock.hdc --index name.idc | cut -f1"
expect "list in record order with --where" 0 "1
3" "" -- bash -c "'$tally' list stock.hdc --no-index --where '[QTY] > 5 | [PRICE] > 50' | cut -f1"
expect "a --where that does not parse" 1 "" "Syntax error: nothing follows \"[QTY] <\"" -- "$tally" list stock.hdc --where "[QTY] <"
expect "an index the definition does not have" 1 "" "No index other.idc in the definition" -- \
  "$tally" list stock.hdc --index other.idc

# Modify: the key moves, the modify calculations run, untouched fields and
# the date (shown with a two-digit year) keep their bytes.
expect "modify a key field" 0 "" "" -- "$tally" modify stock.hdc 2 CODE=D400 QTY=3
expect "the record moved to its new place" 0 "1
3
2" "" -- bash -c "'$tally' list stock.hdc | cut -f1"
check "modify calculations and kept bytes" "
import dbfread, datetime
r = list(dbfread.DBF('stock.dbf'))[1]
want = dict(CODE='D400', NAME='Anchors', QTY=3, PRICE=12.5, VALUE=37.5, STATE='NEW', EDITED='YES', BOUGHT=datetime.date(2003,4,3))
if dict(r) != want: print(dict(r))
"

expect "delete" 0 "" "" -- "$tally" delete stock.hdc 1
expect "a deleted record is not listed" 0 "2
3" "" -- bash -c "'$tally' list stock.hdc --index name.idc | cut -f1"
check "dbfread sees the deletion mark" "
import dbfread
t = dbfread.DBF('stock.dbf')
deleted = [r['CODE'] for r in t.deleted]
live = [r['CODE'] for r in t]
if deleted != ['B200'] or live != ['D400', 'C300']: print(deleted, live)
"
expect "delete twice" 1 "" "Record 1 is already deleted" -- "$tally" delete stock.hdc 1
expect "modify a deleted record" 1 "" "Record 1 is deleted" -- "$tally" modify stock.hdc 1 QTY=1
expect "undelete a live record" 1 "" "Record 2 is not deleted" -- "$tally" undelete stock.hdc 2
expect "undelete" 0 "" "" -- "$tally" undelete stock.hdc 1
expect "the undeleted record is back in the index" 0 "2
1
3" "" -- bash -c "'$tally' list stock.hdc --index name.idc | cut -f1"

expect "a record number out of range" 1 "" "No record 4 in stock.dbf" -- "$tally" delete stock.hdc 4
expect "a record number that is no number" 1 "" "No record 2x in stock.dbf" -- "$tally" modify stock.hdc 2x QTY=1
expect "a field not in the table" 1 "" "Field COLOUR is not in file stock.dbf" -- \
  "$tally" add stock.hdc COLOUR=red
expect "an argument without =" 1 "" "Expected FIELD=TEXT, not QTY" -- "$tally" add stock.hdc QTY
expect "usage" 2 "" "usage: tally modify DEF.hdc RECNO FIELD=TEXT... [--encoding NAME]" -- "$tally" modify stock.hdc

# Reindex after the index files were lost.
rm name.idc
expect "reindex" 0 "" "Could not open index file name.idc
Rebuilding indices...
..OK" -- "$tally" reindex stock.hdc
expect "the rebuilt index" 0 "2
1
3" "" -- bash -c "'$tally' list stock.hdc --index name.idc | cut -f1"
"$tally" delete stock.hdc 3
"$tally" list stock.hdc >kept.txt
"$tally" reindex stock.hdc 2>/dev/null
expect "a rebuilt index walks as the one kept up to date" 0 "$(cat kept.txt)" "" -- "$tally" list stock.hdc
# A new index file is the owner's alone; a rebuilt one keeps the
# permissions its user gave the file it replaces.
expect "a new index file's mode" 0 "600" "" -- stat -c %a name.idc
chmod 644 code.idc
"$tally" reindex stock.hdc 2>/dev/null
expect "a rebuilt index file's mode" 0 "644 600" "" -- bash -c 'echo $(stat -c %a code.idc name.idc)'

expect "eval on a blank record" 0 "0.000000" "" -- "$tally" eval --header stock.hdc "[QTY] * 2"
expect "eval on a record" 0 "D400 | Anchors" "" -- "$tally" eval --header stock.hdc --record 2 \
  'TRUNC [CODE] STRCAT " | " STRCAT TRUNC [NAME]'
expect "eval with a syntax error" 1 "" "Syntax error: 2" -- "$tally" eval --header stock.hdc "1 2"

# A definition in a folder with a dot in its name gets its table beside it.
mkdir -p data.v2
printf 'NCODE\nL5\n' >data.v2/parts.hdc
expect "create next to a dotted folder's definition" 0 "" "" -- "$tally" create data.v2/parts.hdc
expect "and add through it" 0 "1" "" -- "$tally" add data.v2/parts.hdc CODE=X1
expect "the default table name is beside the definition" 0 "" "" -- test -f data.v2/parts.dbf

expect "reindex without INDEX= lines" 0 "" "Rebuilding indices...
..OK" -- "$tally" reindex data.v2/parts.hdc
rm code.idc
expect "list by an index that did not open" 1 "" "Could not open index file code.idc" -- \
  "$tally" list stock.hdc --index code.idc
expect "list with the next usable index" 0 "2
1" "" -- bash -c "'$tally' list stock.hdc 2>/dev/null | cut -f1"

# Header from DBF on a table written by python3-dbf.
/usr/bin/python3 -c "
import dbf
t = dbf.Table('peer.dbf', 'NAME C(10); ADDRESS C(30); BORN D', dbf_type='db3'); t.open(dbf.READ_WRITE)
t.append(('Ann', 'Main Street 1', None)); t.close()
"
expect "make-header" 0 "" "" -- "$tally" make-header peer.dbf peer.hdc
expect "the written definition" 0 "$(printf 'NNAME\r\nTC\r\nL10\r\nC12\r\nR3\r\nNADDRESS\r\nTC\r\nL30\r\nC52\r\nR3\r\nV20\r\nNBORN\r\nTD\r\nL8\r\nC12\r\nR4\r')" "" -- cat peer.hdc
expect "it loads the peer's table" 0 "1	Ann       Main Street 1                         " "" -- \
  "$tally" list peer.hdc
# A DBF= line whenever the definition's own name does not lead to the
# table, letter case included.
mkdir -p sub && cp peer.dbf CUSTOMER.DBF && cp peer.dbf sub/peer.dbf
for c in "CUSTOMER.DBF customer.hdc DBF=CUSTOMER.DBF" "CUSTOMER.DBF CUSTOMER.hdc DBF=CUSTOMER.DBF" \
         "peer.dbf other.hdc DBF=peer.dbf" "sub/peer.dbf here.hdc DBF=sub/peer.dbf" \
         "peer.dbf sub/up.hdc DBF=../peer.dbf" "sub/peer.dbf sub/peer.hdc -"; do
  set -- $c
  expect "make-header $1 $2" 0 "" "" -- "$tally" make-header "$1" "$2"
  want="$3"; [ "$want" = - ] && want="NNAME"
  expect "$2 starts with $want" 0 "$want" "" -- bash -c "head -1 '$2' | tr -d '\r'"
  expect "$2 loads its table" 0 "1" "" -- bash -c "'$tally' list '$2' | cut -f1"
done

# Texts as UTF-8 or in the page --encoding names; ISO dates; logicals; peers
# read them with their default settings.
printf 'NNAME\nL12\nNBORN\nTD\nL8\nNPAID\nTL\nL1\nNBALANCE\nTN\nL10.2\n' >people.hdc
expect "create a table in cp1252" 0 "" "" -- "$tally" create people.hdc
expect "add in UTF-8" 0 "1" "" -- "$tally" add people.hdc "NAME=Zürich €" BORN=2024-03-14 PAID=y BALANCE=1234.56
expect "add in Latin-1" 0 "2" "" -- "$tally" add people.hdc "NAME=$(printf 'M\xfcller')" --encoding latin1 \
  BORN=14/03/24 PAID=f BALANCE=-0.5
expect "the bytes are cp1252" 0 "1	Zürich €    20240314Y   1234.56
2	Müller      20240314F     -0.50" "" -- bash -c "'$tally' list people.hdc | iconv -f cp1252 -t utf-8"
check "python3-dbf and dbfread read the values with their defaults" "
import dbf, dbfread, datetime
t = dbf.Table('people.dbf'); t.open()
got = [(r.name.strip(), r.born, r.paid, r.balance) for r in t]
want = [('Zürich €', datetime.date(2024,3,14), True, 1234.56), ('Müller', datetime.date(2024,3,14), False, -0.5)]
if got != want: print(got)
t.close()
rows = [dict(r) for r in dbfread.DBF('people.dbf')]
if [r['NAME'] for r in rows] != ['Zürich €', 'Müller'] or rows[0]['BALANCE'] != 1234.56: print(rows)
"

finish "all tally database commands behave"
