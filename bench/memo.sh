#!/usr/bin/env bash
# Memo fields: tally export-csv of the benchmark table with a memo field
# (every record's memo 200 bytes on average), in a dBASE III .dbt (512-byte
# blocks) and in a FoxPro .fpt (64-byte blocks), against the same table
# without it and against python3-dbfread reading the memo tables, all in
# this one run; and tally add of a record with a memo against one without.
#
#   bash bench/memo.sh [RECORDS]      (default 1000000)
#
# Goals: export-csv with memos within 2x of export-csv without, and at
# least 10x ahead of dbfread (which only reads the records and their memos,
# writing nothing); an add with a memo within 1.5x of an add without. Needs
# hyperfine (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and a built tree.
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-5}"
table="$(bench_table "$records")"
tally="$TALLY_BUILD/tally"
memo_table="$TALLY_BENCH_DIR/memo_$records.dbf"
fox_table="$TALLY_BENCH_DIR/fox_$records.dbf"
[ -s "$memo_table" ] || /usr/bin/python3 "$bench_root/bench/make_memo_table.py" "$table" "$memo_table"
[ -s "$fox_table" ] || /usr/bin/python3 "$bench_root/bench/make_memo_table.py" "$table" "$fox_table" --foxpro
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

fields='NNAME
L20
NCITY
L15
NAMOUNT
TN
L10.2
NBORN
TD
L8'
printf 'DBF=%s\n%s\n' "$table" "$fields" >plain.hdc
printf 'DBF=%s\n%s\nNNOTES\nTM\nL10\n' "$memo_table" "$fields" >memo.hdc
printf 'DBF=%s\n%s\nNNOTES\nTM\nL10\n' "$fox_table" "$fields" >fox.hdc

# The floor of an export with memos: reading the memo file and writing a
# file as large as the CSV (over an earlier one, as the runs do).
"$tally" export-csv memo.hdc floor.csv --quiet
json_export="$work/export.json"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json_export" \
  -n "tally export-csv, no memo" "$tally export-csv plain.hdc out.csv --quiet" \
  -n "tally export-csv, .dbt memos" "$tally export-csv memo.hdc out.csv --quiet" \
  -n "tally export-csv, .fpt memos" "$tally export-csv fox.hdc out.csv --quiet" \
  -n "floor: cat .dbt, cp the CSV" "cat ${memo_table%.dbf}.dbt >/dev/null; cp floor.csv copy.csv" \
  -n "dbfread, .dbt memos" "/usr/bin/python3 -c 'import dbfread, sys
for r in dbfread.DBF(sys.argv[1], encoding=\"cp1252\"): pass' $memo_table" \
  -n "dbfread, .fpt memos" "/usr/bin/python3 -c 'import dbfread, sys
for r in dbfread.DBF(sys.argv[1], encoding=\"cp1252\"): pass' $fox_table" \
  >/dev/null

# Adds on small copies (the add itself does not depend on the table's size
# beyond its fsync), so that the benchmark tables stay as they are.
head -c $((161 + 54 * 1000)) "$table" >plain_add.dbf
printf 'DBF=plain_add.dbf\n%s\n' "$fields" >plain_add.hdc
printf 'DBF=memo_add.dbf\n%s\nNNOTES\nTM\nL10\n' "$fields" >memo_add.hdc
"$tally" create memo_add.hdc
# The plain copy's header must count the records it holds.
/usr/bin/python3 -c 'import struct, sys
f = open(sys.argv[1], "r+b"); f.seek(4); f.write(struct.pack("<I", 1000))' plain_add.dbf
note="$(/usr/bin/python3 -c 'print(("paid on delivery, customer called " * 7)[:200])')"
json_add="$work/add.json"
hyperfine --style basic --warmup 3 --runs $((runs * 6)) --export-json "$json_add" \
  -n "tally add, no memo" "$tally add plain_add.hdc NAME=Added CITY=Graz AMOUNT=12.5 BORN=2001-02-03" \
  -n "tally add, memo" "$tally add memo_add.hdc NAME=Added CITY=Graz AMOUNT=12.5 BORN=2001-02-03 'NOTES=$note'" \
  >/dev/null

/usr/bin/python3 - "$json_export" "$json_add" "$records" <<'PY'
import json, sys
export = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
add = {r["command"]: r for r in json.load(open(sys.argv[2]))["results"]}
print(f"memo fields, {int(sys.argv[3]):,} records (mean of the runs, seconds)")
for name, r in list(export.items()) + list(add.items()):
    print(f"  {name:32s} {r['mean']:8.3f} +- {r['stddev']:.3f}")
plain = export["tally export-csv, no memo"]["mean"]
floor = export["floor: cat .dbt, cp the CSV"]["mean"]
print(f"  floor / export-csv without memos: {floor / plain:.2f}x")
for kind in (".dbt", ".fpt"):
    memo = export[f"tally export-csv, {kind} memos"]["mean"]
    peer = export[f"dbfread, {kind} memos"]["mean"]
    print(f"  {kind}: export-csv with memos / without: {memo / plain:.2f}x (goal: within 2x); "
          f"dbfread / export-csv: {peer / memo:.1f}x (goal: at least 10x)")
a0 = add["tally add, no memo"]["mean"]
a1 = add["tally add, memo"]["mean"]
print(f"  add with a memo / without: {a1 / a0:.2f}x (goal: within 1.5x)")
PY
