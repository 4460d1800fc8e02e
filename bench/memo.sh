#!/usr/bin/env bash
# Memo fields: tally export-csv of the benchmark table with a memo field
# (every record's memo 200 bytes on average) in each dialect, a dBASE III
# .dbt (512-byte blocks), a dBASE IV .dbt (512-byte blocks) and a FoxPro
# .fpt (64-byte blocks), against the same table without it, against the
# floor of each (reading the memo file, writing a file as large as the CSV;
# and the same write made durable, as the export makes its file)
# and against python3-dbfread reading each memo table, all in this one run;
# then tally add of a record with a memo against one without, in each
# dialect.
#
#   bash bench/memo.sh [RECORDS]      (default 1000000)
#
# Goals: export-csv with memos within 2x of export-csv without, and at
# least 10x ahead of dbfread (which only reads the records and their memos,
# writing nothing); an add with a memo within 1.5x of an add without. Needs
# hyperfine (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and a built tree.
# TALLY_BENCH_RUNS sets the runs of each export (default 5; the adds run
# six times as often). Prints each command's mean, minimum and maximum, the
# ratios of the means and, for the exports, the ratios of the minimums (the
# runs least disturbed by other work on the machine).
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-5}"
table="$(bench_table "$records")"
tally="$TALLY_BUILD/tally"
make_memo="$bench_root/bench/make_memo_table.py"
memo_table="$TALLY_BENCH_DIR/memo_$records.dbf"
d4_table="$TALLY_BENCH_DIR/d4_$records.dbf"
fox_table="$TALLY_BENCH_DIR/fox_$records.dbf"
[ -s "$memo_table" ] || /usr/bin/python3 "$make_memo" "$table" "$memo_table"
[ -s "$d4_table" ] || /usr/bin/python3 "$make_memo" "$table" "$d4_table" --dbase4
[ -s "$fox_table" ] || /usr/bin/python3 "$make_memo" "$table" "$fox_table" --foxpro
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
for kind in memo d4 fox; do
  eval "path=\$${kind}_table"
  printf 'DBF=%s\n%s\nNNOTES\nTM\nL10\n' "$path" "$fields" >"$kind.hdc"
done

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), kernel $(uname -r)"
# The floor of an export with memos: reading the memo file and writing a
# file as large as the CSV (over an earlier one, as the runs do).
"$tally" export-csv memo.hdc floor.csv --quiet
"$tally" export-csv fox.hdc floor_fox.csv --quiet
"$tally" export-csv plain.hdc floor_plain.csv --quiet
dbfread_of() {
  printf '%s' "/usr/bin/python3 -c 'import dbfread, sys
for r in dbfread.DBF(sys.argv[1], encoding=\"cp1252\"): pass' $1"
}
json_export="$work/export.json"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json_export" \
  -n "tally export-csv, no memo" "$tally export-csv plain.hdc out.csv --quiet" \
  -n "tally export-csv, dBASE III .dbt" "$tally export-csv memo.hdc out.csv --quiet" \
  -n "tally export-csv, dBASE IV .dbt" "$tally export-csv d4.hdc out.csv --quiet" \
  -n "tally export-csv, FoxPro .fpt" "$tally export-csv fox.hdc out.csv --quiet" \
  -n "floor: cat .dbt, cp the CSV" "cat ${memo_table%.dbf}.dbt >/dev/null; cp floor.csv copy.csv" \
  -n "floor: cat .fpt, cp the CSV" "cat ${fox_table%.dbf}.fpt >/dev/null; cp floor_fox.csv copy.csv" \
  -n "floor: cat .dbt, dd the CSV, fsync" \
  "cat ${memo_table%.dbf}.dbt >/dev/null; dd if=floor.csv of=copy.csv bs=1M conv=fsync status=none" \
  -n "floor: dd the no-memo CSV, fsync" "dd if=floor_plain.csv of=copy.csv bs=1M conv=fsync status=none" \
  -n "dbfread, dBASE III .dbt" "$(dbfread_of "$memo_table")" \
  -n "dbfread, dBASE IV .dbt" "$(dbfread_of "$d4_table")" \
  -n "dbfread, FoxPro .fpt" "$(dbfread_of "$fox_table")" \
  >/dev/null

# Adds on small tables (the add itself does not depend on the table's size
# beyond its flushes), so that the benchmark tables stay as they are.
small="$TALLY_BENCH_DIR/table_1000.dbf"
[ -s "$small" ] || "$TALLY_BUILD/bench_make_table" "$small" 1000 >/dev/null
cp "$small" plain_add.dbf
printf 'DBF=plain_add.dbf\n%s\n' "$fields" >plain_add.hdc
/usr/bin/python3 "$make_memo" "$small" d3_add.dbf
/usr/bin/python3 "$make_memo" "$small" d4_add.dbf --dbase4
/usr/bin/python3 "$make_memo" "$small" fox_add.dbf --foxpro
for kind in d3 d4 fox; do
  printf 'DBF=%s_add.dbf\n%s\nNNOTES\nTM\nL10\n' "$kind" "$fields" >"${kind}_add.hdc"
done
note="$(/usr/bin/python3 -c 'print(("paid on delivery, customer called " * 7)[:200])')"
values="NAME=Added CITY=Graz AMOUNT=12.5 BORN=2001-02-03"
json_add="$work/add.json"
hyperfine --style basic --warmup 3 --runs $((runs * 6)) --export-json "$json_add" \
  -n "tally add, no memo" "$tally add plain_add.hdc $values" \
  -n "tally add, dBASE III memo" "$tally add d3_add.hdc $values 'NOTES=$note'" \
  -n "tally add, dBASE IV memo" "$tally add d4_add.hdc $values 'NOTES=$note'" \
  -n "tally add, FoxPro memo" "$tally add fox_add.hdc $values 'NOTES=$note'" \
  >/dev/null

/usr/bin/python3 - "$json_export" "$json_add" "$records" <<'PY'
import json, sys
export = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
add = {r["command"]: r for r in json.load(open(sys.argv[2]))["results"]}
print(f"memo fields, {int(sys.argv[3]):,} records (seconds: mean, min, max of the runs)")
for name, r in list(export.items()) + list(add.items()):
    print(f"  {name:34s} {r['mean']:8.3f} {r['min']:8.3f} {r['max']:8.3f}")
plain = export["tally export-csv, no memo"]
for kind, floor in (("dBASE III .dbt", ".dbt"), ("dBASE IV .dbt", ".dbt"), ("FoxPro .fpt", ".fpt")):
    memo = export[f"tally export-csv, {kind}"]
    peer = export[f"dbfread, {kind}"]
    low = export[f"floor: cat {floor}, cp the CSV"]
    print(f"  {kind}: with memos / without {memo['mean'] / plain['mean']:.2f}x "
          f"(minimums {memo['min'] / plain['min']:.2f}x; goal: within 2x); "
          f"dbfread / export-csv {peer['mean'] / memo['mean']:.1f}x (goal: at least 10x); "
          f"floor / without {low['mean'] / plain['mean']:.2f}x")
durable = export["floor: cat .dbt, dd the CSV, fsync"]["mean"]
durable_plain = export["floor: dd the no-memo CSV, fsync"]["mean"]
print(f"  durable floors: with memos {durable:.3f} s, without {durable_plain:.3f} s "
      f"({durable / durable_plain:.2f}x); export-csv over its floor: dBASE III "
      f"{export['tally export-csv, dBASE III .dbt']['mean'] / durable:.2f}x, no memo "
      f"{plain['mean'] / durable_plain:.2f}x")
a0 = add["tally add, no memo"]["mean"]
for kind in ("dBASE III", "dBASE IV", "FoxPro"):
    print(f"  add with a {kind} memo / without: {add[f'tally add, {kind} memo']['mean'] / a0:.2f}x (goal: within 1.5x)")
PY
