#!/usr/bin/env bash
# Times a full `tally dump` of the benchmark table against peers that read
# every record of it, and `cat` of the file as the floor. Prints each mean
# and its ratio to tally's, all measured in this one run.
#
#   bash bench/dump.sh [RECORDS]      (default 1000000)
#
# Needs hyperfine, dbview and gdal-bin (TALLY_WITH_BENCH=1 bash
# scripts/setup.sh) and a built tree (bash scripts/build.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-5}"
table="$(bench_table "$records")"
json="$(mktemp)"
trap 'rm -f "$json"' EXIT

# hyperfine sends each command's output to /dev/null. One warm-up run each
# puts the table in the page cache, so all of them read from memory.
hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$json" \
  -n tally "$TALLY_BUILD/tally dump $table" \
  -n cat "cat $table" \
  -n dbview "dbview -b -D $table" \
  -n ogr2ogr "ogr2ogr -f CSV /vsistdout/ $table" \
  -n dbfread "/usr/bin/python3 -c 'import sys, dbfread; t = dbfread.DBF(sys.argv[1]); [r for r in t]; [r for r in t.deleted]' $table" \
  >/dev/null

/usr/bin/python3 - "$json" "$records" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
tally = results["tally"]["mean"]
print(f"full dump of {int(sys.argv[2]):,} records (mean of {len(results['tally']['times'])} runs)")
print(f"{'program':10} {'seconds':>9} {'x tally':>9}")
for name in ("cat", "tally", "dbview", "ogr2ogr", "dbfread"):
    mean = results[name]["mean"]
    print(f"{name:10} {mean:9.3f} {mean / tally:9.2f}")
cat = results["cat"]["mean"]
print(f"tally / cat = {tally / cat:.2f} (goal: at most 3)")
slower = [n for n in ("dbview", "ogr2ogr", "dbfread") if results[n]["mean"] <= tally]
print("tally is faster than every peer" if not slower else "tally is NOT faster than: " + ", ".join(slower))
PY
