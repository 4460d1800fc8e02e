#!/usr/bin/env bash
# What the programs people already open .dbf files with read from a table
# `tally create` and `tally add` made, with their default settings: text in
# the table's code page, numbers with their decimals, dates, logicals and
# deletion marks. And the other way: tables python3-dbf and GDAL wrote in
# other code pages, as `tally export-csv` gives them. Argument: the build
# folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

printf 'INDEX=name.idc [NAME]\nNNAME\nL20\nNCITY\nL15\nNAMOUNT\nTN\nL10.2\nNQTY\nTN\nL5\nNBORN\nTD\nL8\nNPAID\nTL\nL1\n' >people.hdc
expect "create" 0 "" "" -- "$tally" create people.hdc
"$tally" add people.hdc "NAME=Müller, \"Hans\"" CITY=Zürich AMOUNT=1234.56 QTY=3 BORN=2024-03-14 PAID=y >/dev/null
"$tally" add people.hdc "NAME=Łukasz" CITY=x AMOUNT=1 >/dev/null 2>&1  # cp1252 has no Ł: refused.
"$tally" add people.hdc "NAME=Zoë €" "CITY=two
lines" AMOUNT=-0.5 QTY=12 BORN=29/02/96 PAID=F >/dev/null
"$tally" add people.hdc NAME=gone AMOUNT=7 >/dev/null
"$tally" delete people.hdc 3
expect "three records, the refused one not among them" 0 "3" "" -- \
  bash -c "'$tally' info people.dbf | sed -n 's/^records //p'"

check "python3-dbf opens the table and reads every value" "
import dbf, datetime
t = dbf.Table('people.dbf'); t.open()
got = [(r.name.strip(), r.city.strip(), r.amount, r.qty, r.born, r.paid, dbf.is_deleted(r)) for r in t]
want = [('Müller, \"Hans\"', 'Zürich', 1234.56, 3, datetime.date(2024,3,14), True, False),
        ('Zoë €', 'two\nlines', -0.5, 12, datetime.date(1996,2,29), False, False),
        ('gone', '', 7.0, None, None, None, True)]
if got != want: print(got)
"
check "dbfread decodes the text" "
import dbfread
t = dbfread.DBF('people.dbf', char_decode_errors='strict')
if [r['NAME'] for r in t] != ['Müller, \"Hans\"', 'Zoë €']: print(list(t))
if [r['AMOUNT'] for r in t] != [1234.56, -0.5]: print(list(t))
if [r['NAME'] for r in t.deleted] != ['gone']: print(list(t.deleted))
"
ogr2ogr -f CSV ogr.csv people.dbf 2>ogr.err
check "ogr2ogr -f CSV writes UTF-8 text and the decimals" "
import csv
rows = list(csv.DictReader(open('ogr.csv', encoding='utf-8', newline='')))
got = [(r['NAME'], r['AMOUNT'], r['QTY']) for r in rows]
if got != [('Müller, \"Hans\"', '1234.56', '3'), ('Zoë €', '-0.50', '12')]: print(got)
"
# LibreOffice reads them too: tests/peers_libreoffice.sh.

# tally's own CSV: Python's csv module reads it; imported into an empty
# table it gives the records back byte for byte.
expect "export-csv" 0 "" "" -- "$tally" export-csv people.hdc out.csv --no-index --quiet
check "Python's csv module reads what export-csv writes" "
import csv
rows = list(csv.reader(open('out.csv', encoding='utf-8', newline='')))
want = [['NAME', 'CITY', 'AMOUNT', 'QTY', 'BORN', 'PAID'],
        ['Müller, \"Hans\"', 'Zürich', '1234.56', '3', '2024-03-14', 'Y'],
        ['Zoë €', 'two\nlines', '-0.50', '12', '1996-02-29', 'F']]
if rows != want: print(rows)
"
sed 's/^INDEX=name.idc/INDEX=copy.idc/; 1i DBF=copy.dbf' people.hdc >copy.hdc
expect "create the copy" 0 "" "" -- "$tally" create copy.hdc
expect "import-csv" 0 "" "" -- "$tally" import-csv copy.hdc out.csv --quiet
expect "the records come back byte for byte" 0 "$("$tally" list people.hdc --no-index | cut -f2-)" "" -- \
  bash -c "'$tally' list copy.hdc --no-index | cut -f2-"
printf 'name,amount\r\nAnn,1\r\nBob,lots\r\n' >bad.csv
expect "a bad row: nothing of the file is imported, said once" 1 "" "Importing records...
Line 3: Value lots is not a number for field AMOUNT" -- "$tally" import-csv copy.hdc bad.csv
# Two records, one line each: list shows the line break inside CITY as a blank.
expect "Ann is not in the table, nor in the name index" 0 "2
0" "" -- bash -c "'$tally' list copy.hdc --index copy.idc | wc -l; '$tally' list copy.hdc | grep -c Ann || true"
expect "an unknown --encoding" 1 "" "Unknown codepage cp9" -- "$tally" import-csv copy.hdc bad.csv --encoding cp9
expect "export-csv in cp1252" 0 "" "" -- "$tally" export-csv people.hdc out1252.csv --encoding cp1252 --quiet
expect "is the same text in that page" 0 "" "" -- bash -c "iconv -f cp1252 -t utf-8 out1252.csv | cmp - out.csv"

# Tables written elsewhere: python3-dbf in cp850 and cp1252 (the header's
# mark), GDAL in UTF-8 (a .cpg file beside the table).
for page in cp850 cp1252; do
  /usr/bin/python3 -c "
import dbf, sys
t = dbf.Table('py_$page.dbf', 'NAME C(20); N N(8,2)', dbf_type='db3', codepage='$page')
t.open(dbf.READ_WRITE); t.append(('Müller Æsir', 12.5)); t.close()
"
  "$tally" make-header "py_$page.dbf" "py_$page.hdc"
  expect "a $page table from python3-dbf" 0 $'NAME,N\r\nMüller Æsir,12.50\r' "" -- \
    "$tally" export-csv "py_$page.hdc" - --quiet
done
printf 'NAME,NUM\nЖук été,1\n' >in.csv
ogr2ogr -f "ESRI Shapefile" -lco ENCODING=UTF-8 gdal.dbf in.csv
"$tally" make-header gdal.dbf gdal.hdc
expect "a UTF-8 table from GDAL with its .cpg" 0 $'NAME,NUM\r\nЖук été,1\r' "" -- \
  "$tally" export-csv gdal.hdc - --quiet
expect "tally info names the .cpg" 0 "codepage utf-8 cpg" "" -- bash -c "'$tally' info gdal.dbf | tail -1"

finish "peers read the text, numbers, dates and logicals tally writes"
