#!/usr/bin/env bash
# Times `tally reindex` of the benchmark table with one and with two index
# files, and `tally list` (every live record read in key order), against
# python3-dbfread doing the same work in memory: read every record and sort
# the live ones by the same keys. Prints each mean and its ratio to tally's.
#
#   bash bench/reindex.sh [RECORDS]      (default 1000000)
#
# Needs hyperfine (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and a built
# tree (bash scripts/build.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-5}"
table="$(bench_table "$records")"
work="$(mktemp -d)"
json="$(mktemp)"
trap 'rm -rf "$work" "$json"' EXIT
cd "$work"
printf 'DBF=%s\nINDEX=name.idc STRUPR [NAME]\nNNAME\n' "$table" >one.hdc
printf 'DBF=%s\nINDEX=name.idc STRUPR [NAME]\nINDEX=city.idc [CITY] STRCAT [NAME]\nNNAME\n' "$table" >two.hdc
"$TALLY_BUILD/tally" reindex two.hdc 2>/dev/null

sort_one='import sys, dbfread; t = dbfread.DBF(sys.argv[1], raw=True); sorted((r["NAME"].upper(), i) for i, r in enumerate(t))'
sort_two='import sys, dbfread; rs = list(dbfread.DBF(sys.argv[1], raw=True)); sorted((r["NAME"].upper(), i) for i, r in enumerate(rs)); sorted((r["CITY"] + r["NAME"], i) for i, r in enumerate(rs))'
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$json" \
  -n "reindex, 1 index" "$TALLY_BUILD/tally reindex one.hdc" \
  -n "reindex, 2 indices" "$TALLY_BUILD/tally reindex two.hdc" \
  -n "list by index" "$TALLY_BUILD/tally list two.hdc" \
  -n "dbfread sort, 1 key" "/usr/bin/python3 -c '$sort_one' $table" \
  -n "dbfread sort, 2 keys" "/usr/bin/python3 -c '$sort_two' $table" \
  >/dev/null

/usr/bin/python3 - "$json" "$records" <<'PY'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[1]))["results"]}
print(f"indices over {int(sys.argv[2]):,} records (means)")
for name, peer in (("reindex, 1 index", "dbfread sort, 1 key"), ("reindex, 2 indices", "dbfread sort, 2 keys")):
    print(f"{name:20} {results[name]:8.3f} s   {peer:20} {results[peer]:8.3f} s   peer / tally = {results[peer] / results[name]:.2f}")
print(f"{'list by index':20} {results['list by index']:8.3f} s")
PY
