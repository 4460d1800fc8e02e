#!/usr/bin/env bash
# export-csv in index order against record order on the realistic tables
# (bench_make_table --realistic, an index on NAME), with the index walk
# alone (tally list, lines made on every core) and the durable write of a
# file as large as the CSV beside them, all in this one run; BASE_BUILD, when
# given, is timed too (a build to compare with, e.g. before a change).
#
#   bash bench/export_orders.sh [RECORDS] [BASE_BUILD]   (default 10000000)
#
# Goal (issue "Index-order work at memory speed"): index-order export-csv
# within 1.5x of record order. The tables are kept as real_N.dbf under
# $TALLY_BENCH_DIR (540 MB for ten million: delete them when done).
# TALLY_BENCH_RUNS sets the runs (default 3). Needs hyperfine.
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-10000000}"
base="${2:-}"
runs="${TALLY_BENCH_RUNS:-3}"
tally="$TALLY_BUILD/tally"
table="$TALLY_BENCH_DIR/real_$records.dbf"
if [ ! -s "$table" ]; then
  mkdir -p "$TALLY_BENCH_DIR"
  "$TALLY_BUILD/bench_make_table" "$table.tmp" "$records" --realistic >/dev/null && mv "$table.tmp" "$table"
fi
work="$(mktemp -d "${TMPDIR:-/tmp}/export_orders.XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'DBF=%s\nINDEX=name.idc [NAME]\nNNAME\n' "$table" >real.hdc
"$tally" reindex --quiet real.hdc 2>/dev/null
"$tally" export-csv --quiet --no-index real.hdc floor.csv
commands=(
  -n "export-csv, index order" "$tally export-csv --quiet real.hdc out.csv"
  -n "export-csv, record order" "$tally export-csv --quiet --no-index real.hdc out.csv"
  -n "list --index" "$tally list real.hdc"
  -n "floor: dd the CSV, fsync" "dd if=floor.csv of=copy.csv bs=1M conv=fsync status=none"
)
if [ -n "$base" ]; then
  commands+=(-n "before: export-csv, index order" "$base export-csv --quiet real.hdc out.csv"
             -n "before: export-csv, record order" "$base export-csv --quiet --no-index real.hdc out.csv")
fi
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json times.json --output=null "${commands[@]}" >/dev/null
/usr/bin/python3 - times.json "$records" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
print(f"{int(sys.argv[2]):,} realistic records (seconds: mean, min, max)")
for name, x in r.items():
    print(f"  {name:34s} {x['mean']:7.3f} {x['min']:7.3f} {x['max']:7.3f}")
i, o = r["export-csv, index order"], r["export-csv, record order"]
print(f"  index / record order: {i['mean'] / o['mean']:.2f}x (minimums {i['min'] / o['min']:.2f}x; goal: within 1.5x)")
if "before: export-csv, index order" in r:
    bi, bo = r["before: export-csv, index order"], r["before: export-csv, record order"]
    print(f"  before: index / record order {bi['mean'] / bo['mean']:.2f}x")
PY
