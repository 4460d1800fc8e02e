#!/usr/bin/env bash
# CSV files as other programs write them, read by `tally import-csv` into a
# table python3-dbf wrote: PostgreSQL's `COPY ... TO ... CSV HEADER`
# (tests/peers/postgres_copy.csv, made by PostgreSQL 15 with the COPY
# below), sqlite3 `-csv -header`, and LibreOffice Calc (headless) saving the
# table as CSV, once as a European user's semicolons in Latin-1, once as
# UTF-8 with commas, once as UTF-16 "Unicode text" with tabs. Then the round trip: export-csv -> import-csv into an
# emptied copy gives the same records for every quirk table and, with
# TALLY_CORPUS, every corpus table that export-csv reads. Argument: the
# build folder.
#
#   create table people(name text, qty numeric(8,2), born date, seen timestamp, paid boolean);
#   insert into people values ('Müller, "Hans"', 1234.5, '1996-02-01', '2024-03-14 00:00:00', true),
#                             ('Zoë', -0.5, null, '2024-03-15', false);
#   COPY people TO STDOUT CSV HEADER
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

# The table, and an empty one like it to import into (made again before
# each import).
/usr/bin/python3 -c "
import dbf, datetime
for name, rows in (('src.dbf', True), ('empty.dbf', False)):
    t = dbf.Table(name, 'NAME C(20); QTY N(8,2); BORN D; SEEN D; PAID L', codepage='cp1252')
    t.open(dbf.READ_WRITE)
    if rows:
        t.append(('Müller, \"Hans\"', 1234.5, datetime.date(1996, 2, 1), datetime.date(2024, 3, 14), True))
        t.append(('Zoë', -0.5, None, datetime.date(2024, 3, 15), False))
    t.close()
" || fail "python3-dbf"
"$tally" make-header empty.dbf dst.hdc && sed -i 's/^DBF=.*//; 1i DBF=dst.dbf' dst.hdc
fresh() { cp empty.dbf dst.dbf; }
want='NAME,QTY,BORN,SEEN,PAID
"Müller, ""Hans""",1234.50,1996-02-01,2024-03-14,T
Zoë,-0.50,,2024-03-15,F'
records() { "$tally" export-csv dst.hdc - --quiet --no-index | tr -d '\r'; }

fresh
expect "PostgreSQL's COPY CSV HEADER (t/f, midnight timestamps)" 0 "" "" -- \
  "$tally" import-csv dst.hdc "$src/tests/peers/postgres_copy.csv" --quiet
expect "holds the records" 0 "$want" "" -- records

if command -v sqlite3 >/dev/null; then
  sqlite3 -csv -header :memory: "create table people(name text, qty real, born date, seen timestamp, paid boolean);
    insert into people values ('Müller, \"Hans\"', 1234.5, '1996-02-01', '2024-03-14 00:00:00', true),
                              ('Zoë', -0.5, null, '2024-03-15 00:00:00', false);
    select * from people;" >sqlite.csv
  fresh
  expect "sqlite3 -csv -header (1/0, midnight timestamps)" 0 "" "" -- "$tally" import-csv dst.hdc sqlite.csv --quiet
  expect "holds the records" 0 "$want" "" -- records
else
  fail "sqlite3 is not installed; scripts/setup.sh installs it"
fi

if command -v soffice >/dev/null; then
  lo_csv() {
    HOME="$tmp" soffice --headless --infilter=dBase:ANSI \
      --convert-to "csv:Text - txt - csv (StarCalc):$1" --outdir "$2" src.dbf >>lo.log 2>&1 || { cat lo.log; fail soffice; }
  }
  # 59,34,ANSI: semicolons, Latin-1; its header row names "NAME,C,20",
  # its dates are month/day/year, its logicals TRUE/FALSE.
  lo_csv 59,34,ANSI lo1252
  lo_csv 44,34,76 lo8
  # 9,34,65535: tabs, UTF-16 with its byte order mark ("Unicode text").
  lo_csv 9,34,65535 lo16
  cp src.dbf dst.dbf
  expect "LibreOffice's Latin-1 without --encoding: refused, nothing changed" 1 "" \
    "Importing records...
Separator ';' found in the header row of lo1252/src.csv
Line 2 of lo1252/src.csv is not UTF-8 text: name its code page (--encoding cp1252)" -- \
    "$tally" import-csv dst.hdc lo1252/src.csv --overwrite
  expect "the table as it was" 0 "$want" "" -- records
  printf 'NAME;QTY\r\nAnn;1\r\n' >semicolons.csv
  expect "the wrong separator named: no column names a field, nothing changed" 1 "" \
    "No column of semicolons.csv names a field of dst.dbf: nothing was imported" -- \
    "$tally" import-csv dst.hdc semicolons.csv --overwrite --separator , --quiet
  expect "the table as it was" 0 "$want" "" -- records
  expect "a decimal comma by default with ';'" 1 "" \
    "Separator ';' found in the header row of lo1252/src.csv
Line 2: Value 1234.50 is not a number for field QTY (the decimal mark is a comma here)" -- \
    "$tally" import-csv dst.hdc lo1252/src.csv --overwrite --encoding cp1252 --quiet
  fresh
  expect "LibreOffice's Latin-1 with its page, date order and decimal point" 0 "" \
    "Separator ';' found in the header row of lo1252/src.csv" -- \
    "$tally" import-csv dst.hdc lo1252/src.csv --encoding cp1252 --date-order mdy --decimal-point --quiet
  expect "holds the records" 0 "$want" "" -- records
  fresh
  expect "LibreOffice's UTF-8 with commas, month/day/year" 0 "" "" -- \
    "$tally" import-csv dst.hdc lo8/src.csv --date-order mdy --quiet
  expect "holds the records" 0 "$want" "" -- records
  fresh
  expect "LibreOffice's UTF-16 text, whatever --encoding says" 0 "" \
    "lo16/src.csv is read as UTF-16 text (its byte order mark)
Separator tab found in the header row of lo16/src.csv" -- \
    "$tally" import-csv dst.hdc lo16/src.csv --date-order mdy --encoding cp850 --quiet
  expect "holds the records" 0 "$want" "" -- records
  fresh
  expect "without --date-order the slashed dates are said to be day/month/year" 1 "" \
    "Line 2: slashed dates are read as day/month/year (--date-order mdy reads month/day/year)
Line 2: Date 03/14/24 is not a valid date for field SEEN" -- \
    "$tally" import-csv dst.hdc lo8/src.csv --quiet
else
  fail "soffice (LibreOffice) is not installed; scripts/setup.sh installs it"
fi

# The options as the command line takes them.
fresh
printf 'NAME\tQTY\r\nAnn\t2,5\r\n' >tabs.csv
expect "--separator tab --decimal-comma" 0 "" "" -- "$tally" import-csv dst.hdc tabs.csv --separator tab --decimal-comma --quiet
expect "holds the record" 0 "$(printf 'NAME,QTY,BORN,SEEN,PAID\nAnn,2.50,,,')" "" -- records
expect "a separator of two characters" 1 "" "--separator takes one character (or tab), not ab" -- \
  "$tally" import-csv dst.hdc tabs.csv --separator ab --quiet
expect "an unknown date order" 1 "" "--date-order takes dmy, mdy or ymd, not dym" -- \
  "$tally" import-csv dst.hdc tabs.csv --date-order dym --quiet
expect "both decimal marks" 1 "" "--decimal-comma and --decimal-point exclude each other" -- \
  "$tally" import-csv dst.hdc tabs.csv --decimal-comma --decimal-point --quiet

# The round trip. A table "reads right" when export-csv takes it; its copy
# is the table itself emptied by import-csv --overwrite. Values compare as
# numbers where both are numbers (an import stores a number at the field's
# decimals: "13." comes back as "13.00").
roundtrip() {
  local table="$1" name
  name="$(basename "$table")"
  rm -rf rt && mkdir rt
  cp "$table" rt/t.dbf
  for ext in dbt DBT fpt FPT cpg CPG; do [ -f "${table%.*}.$ext" ] && cp "${table%.*}.$ext" "rt/t.$ext"; done
  (cd rt && "$tally" make-header t.dbf t.hdc >/dev/null 2>&1 && "$tally" export-csv t.hdc a.csv --quiet --no-index 2>/dev/null) ||
    { echo "not read: $name"; return; }
  if ! (cd rt && "$tally" import-csv t.hdc a.csv --overwrite --quiet 2>err && "$tally" export-csv t.hdc b.csv --quiet --no-index); then
    # Fields whose values typed text cannot write (memo text, dBASE 7's
    # binary numbers, a type without a writer) keep the table out.
    if grep -q "which cannot be typed\|which cannot be written" rt/err; then
      echo "not written as typed text: $name: $(head -1 rt/err)"
    else
      fail "round trip of $name: $(head -c 300 rt/err)"
    fi
    return
  fi
  check "round trip of $name" "
import csv, sys
def rows(p): return list(csv.reader(open(p, encoding='utf-8', newline='')))
a, b = rows('rt/a.csv'), rows('rt/b.csv')
def same(x, y):
    if x == y: return True
    try: return float(x) == float(y)
    except ValueError: return False
if len(a) != len(b): print(len(a), 'rows, then', len(b))
for n, (r, s) in enumerate(zip(a, b)):
    if len(r) != len(s) or not all(same(x, y) for x, y in zip(r, s)): print('row', n, r, s); break
"
}
# Tables whose values do not read right as CSV values: a number with a
# thousands separator (values, socios), the overflow stars of a number too
# wide (polygon, contain_none_float), a date that is no date
# (invalid_value). The tables make-header cannot describe are not read.
# vfp_nulls.dbf is left out while typed text cannot say NULL: an empty
# value of its nullable integer field is stored as 0, not as NULL.
not_values="values.dbf phpxbase__socios.dbf shapelib__polygon.dbf dbasers__contain_none_float.dbf dbfread__invalid_value.dbf"
not_values+=" vfp_nulls.dbf"
for table in "$src"/dbf/testdata/quirks/*.dbf "$src"/dbf/testdata/python_dbf.dbf; do
  [[ " $not_values " == *" $(basename "$table") "* ]] || roundtrip "$table" >>rt.log
done
if [ -n "${TALLY_CORPUS:-}" ] && [ -d "$TALLY_CORPUS" ]; then
  for table in "$TALLY_CORPUS"/*.dbf "$TALLY_CORPUS"/*.DBF; do
    [[ " $not_values " == *" $(basename "$table") "* ]] || roundtrip "$table" >>rt.log
  done
else
  echo "corpus round trip skipped: TALLY_CORPUS is not set"
fi
grep -q . rt.log 2>/dev/null && sed 's/^/  /' rt.log
finish "CSV as other programs write it"
