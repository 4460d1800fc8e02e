#!/usr/bin/env bash
# tally export-xlsx as spreadsheet programs read it: the workbook of a
# table with every field type and empty values of every writer, and of a
# Visual FoxPro table with the binary types (tests/lib/typed_table.py), read
# back by python3-openpyxl (cell types,
# values, number formats, the bold, frozen and filtered header row, the
# column widths) and by LibreOffice headless (--convert-to csv: each value as
# the cell shows it), both compared with dbfread's reading of the table.
# Then standard output, and a table of more records than a sheet holds,
# refused with nothing written. Without LibreOffice or openpyxl (which
# scripts/setup.sh installs) the test is skipped with one line. Argument:
# the build folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib/expect.bash"
command -v soffice >/dev/null || { echo "skipped: soffice (LibreOffice) is not installed; scripts/setup.sh installs it"; exit 77; }
/usr/bin/python3 -c 'import openpyxl' 2>/dev/null ||
  { echo "skipped: python3-openpyxl is not installed; scripts/setup.sh installs it"; exit 77; }
cd "$tmp"
/usr/bin/python3 "$src/tests/lib/typed_table.py" .
compare() { check "$1" "$(cat "$src/tests/lib/compare_export.py")" "${@:2}"; }

"$tally" export-xlsx typed.dbf typed.xlsx --quiet || fail "export-xlsx"
compare "openpyxl reads what dbfread reads" typed.dbf xlsx typed.xlsx
HOME="$tmp" soffice --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir lo typed.xlsx \
  >lo.log 2>&1 || { cat lo.log; fail "soffice"; }
compare "LibreOffice shows what dbfread reads" typed.dbf csv lo/typed.csv
"$tally" export-xlsx foxpro.dbf foxpro.xlsx --quiet || fail "export-xlsx foxpro"
compare "openpyxl reads what dbfread reads of a FoxPro table" foxpro.dbf xlsx foxpro.xlsx
HOME="$tmp" soffice --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76' --outdir lo foxpro.xlsx \
  >lo.log 2>&1 || { cat lo.log; fail "soffice"; }
compare "LibreOffice shows what dbfread reads of a FoxPro table" foxpro.dbf csv lo/foxpro.csv

# Through standard output, to a pipe and to a file: the same workbook.
"$tally" export-xlsx typed.dbf - --quiet | cat >piped.xlsx
"$tally" export-xlsx typed.dbf - --quiet >redirected.xlsx
compare "a workbook through a pipe" typed.dbf xlsx piped.xlsx
compare "a workbook through a redirection" typed.dbf xlsx redirected.xlsx

# A selection in the order of an index, the sheet named after the table.
printf 'DBF=typed.dbf\nINDEX=qty.idx QTY\nNNAME\nL20\n' >typed.hdc
"$tally" reindex typed.hdc --quiet 2>/dev/null
"$tally" export-xlsx typed.hdc some.xlsx --where 'QTY > 0' --quiet
check "the selected records in index order" "
import openpyxl
sheet = openpyxl.load_workbook('some.xlsx').active
got = [r[0].value for r in sheet.iter_rows(min_row=2)]
if sheet.title != 'typed' or got != ['Zoë', 'Müller', 'abc']: print(sheet.title, got)
"

# A text longer than a cell holds (a 40,000-byte character field, its
# length's high byte in the decimals byte): cut to 32,767 characters, said.
/usr/bin/python3 - <<'PY'
import struct
length = 40000
header = bytearray(struct.pack("<BBBBIHH", 3, 126, 12, 25, 2, 65, 1 + length)) + bytes(20)
header += b"NOTE".ljust(11, b"\0") + b"C" + struct.pack("<I", 1) + bytes([length & 0xFF, length >> 8]) + bytes(14) + b"\r"
with open("long.dbf", "wb") as f:
    f.write(header + b" " + ("\xe9" * 10 + "x" * (length - 10)).encode("latin-1") + b" " + b"short".ljust(length))
PY
expect "a text past a cell's length" 0 "" "Exporting records...
Record 1: field NOTE holds more than the 32767 characters of a cell: cut to them
..OK" -- "$tally" export-xlsx long.dbf long.xlsx
check "the cut text, whole characters" "
import openpyxl
cells = [c.value for c in openpyxl.load_workbook('long.xlsx').active['A']]
if cells != ['NOTE', 'é' * 10 + 'x' * 32757, 'short']: print([len(c) for c in cells], cells[1][:12])
"

# More records than a sheet holds: refused before anything is written.
/usr/bin/python3 "$src/tests/lib/typed_table.py" . 1048576
echo old >big.xlsx
expect "past the last row of a sheet" 1 "" "Exporting records...
1048576 records are selected: a sheet holds 1048575 rows below its header row; select fewer with a criterion, or export them to CSV or SQL" -- "$tally" export-xlsx big.dbf big.xlsx
same_bytes "the old workbook" big.xlsx 'old\n'
[ -e big.xlsx.new ] && fail "a file was left beside the target"
expect "onto the table" 1 "" "Exporting records...
Cannot export to typed.dbf: that file is the table typed.dbf" -- "$tally" export-xlsx typed.hdc typed.dbf
expect "onto a device" 1 "" "Exporting records...
Cannot write a spreadsheet to /dev/null: it is not a regular file" -- "$tally" export-xlsx typed.hdc /dev/null

finish "export-xlsx: openpyxl and LibreOffice read what dbfread reads"
