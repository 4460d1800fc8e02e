#!/usr/bin/env bash
# What LibreOffice Calc (soffice --headless --convert-to csv) reads from a
# table `tally create` and `tally add` made: the numbers with their decimals
# and the text. Calc's dBASE import reads text as cp850 unless it is told
# the character set, whatever the header's mark says: a cp850 table reads
# right as it is; a cp1252 one needs its character set named (ANSI).
# Without soffice (scripts/setup.sh installs it) the test is skipped
# (exit 77) with one line saying why. Argument: the build folder.
if ! command -v soffice >/dev/null; then
  echo "skipped: soffice (LibreOffice) is not installed; scripts/setup.sh installs it"
  exit 77
fi
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
cd "$tmp"

printf 'NNAME\nL20\nNCITY\nL15\nNAMOUNT\nTN\nL10.2\nNQTY\nTN\nL5\n' >people.hdc
sed '1i CODEPAGE=cp850' people.hdc | sed '1i DBF=p850.dbf' >p850.hdc
for def in people.hdc p850.hdc; do
  "$tally" create "$def"
  "$tally" add "$def" "NAME=Müller, \"Hans\"" CITY=Zürich AMOUNT=1234.56 QTY=3 >/dev/null
done
"$tally" add people.hdc "NAME=Zoë €" AMOUNT=-0.5 QTY=12 >/dev/null

# Output options 44,34,76: comma, double quote, UTF-8.
lo_csv() {
  HOME="$tmp" soffice --headless ${2:+--infilter="dBase:$2"} \
    --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir "lo$2" "$1" >>lo.log 2>&1
}
lo_csv people.dbf "" && lo_csv people.dbf ANSI && lo_csv p850.dbf "" || { cat lo.log; fail "soffice"; }
check "LibreOffice gives the numbers and the text" "
import csv
def rows(path): return [(r[0], r[2], r[3]) for r in list(csv.reader(open(path, encoding='utf-8', newline='')))[1:]]
want = [('Müller, \"Hans\"', '1234.56', '3'), ('Zoë €', '-0.50', '12')]
if [r[1:] for r in rows('lo/people.csv')] != [w[1:] for w in want]: print('default:', rows('lo/people.csv'))
if rows('loANSI/people.csv') != want: print('ANSI:', rows('loANSI/people.csv'))
if rows('lo/p850.csv') != want[:1]: print('cp850:', rows('lo/p850.csv'))
"
finish "LibreOffice reads the numbers and text tally writes"
