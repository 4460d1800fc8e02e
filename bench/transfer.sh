#!/usr/bin/env bash
# Times the transfer commands on the benchmark table against peers doing the
# same job, all measured in this one run:
#
#   export   tally export-sdf (record order, and in the order of an index on
#            NAME) against ogr2ogr -f CSV and dbview, each writing a file;
#   import   tally import-sdf of that SDF file into an empty table, the
#            rebuild of its NAME index included, against sqlite3 .import and
#            ogr2ogr CSV->DBF of the same rows as CSV;
#   dbf      tally import-dbf of the benchmark table into an empty table, the
#            rebuild included, against ogr2ogr DBF->DBF.
#
#   bash bench/transfer.sh [RECORDS]      (default 1000000)
#
# Needs hyperfine, dbview, sqlite3 and gdal-bin (TALLY_WITH_BENCH=1 bash
# scripts/setup.sh) and a built tree (bash scripts/build.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-5}"
table="$(bench_table "$records")"
tally="$TALLY_BUILD/tally"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# The benchmark table with an index on NAME, and an empty table of the same
# fields (with its own index) to import into.
cat >bench.hdc <<EOF
DBF=$table
INDEX=$work/bench.idx NAME
NNAME
L20
NCITY
L15
NAMOUNT
L10
NBORN
TD
L8
EOF
sed "s|^DBF=.*|DBF=$work/target.dbf|; s|bench.idx|target.idx|" bench.hdc >target.hdc
"$tally" reindex bench.hdc >/dev/null 2>&1
"$tally" create target.hdc
cp target.dbf empty.dbf
"$tally" export-sdf bench.hdc rows.sdf --no-index 2>/dev/null
ogr2ogr -f CSV rows.csv "$table"

json_export="$work/export.json"
json_import="$work/import.json"
json_dbf="$work/dbf.json"

# One warm-up run each puts the input in the page cache.
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json_export" \
  -n "tally export-sdf" "$tally export-sdf bench.hdc out.sdf --no-index 2>/dev/null" \
  -n "tally export-sdf, index order" "$tally export-sdf bench.hdc out.sdf 2>/dev/null" \
  -n "ogr2ogr -f CSV" "rm -f out.csv; ogr2ogr -f CSV out.csv $table" \
  -n "dbview" "dbview -b -D $table >out.txt" \
  >/dev/null

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json_import" \
  -n "tally import-sdf" --prepare "cp empty.dbf target.dbf" "$tally import-sdf target.hdc rows.sdf 2>/dev/null" \
  -n "sqlite3 .import" --prepare "rm -f rows.sqlite" "sqlite3 rows.sqlite '.mode csv' '.import rows.csv t'" \
  -n "ogr2ogr CSV->DBF" --prepare "rm -f csv.dbf" "ogr2ogr -f 'ESRI Shapefile' csv.dbf rows.csv" \
  >/dev/null

hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json_dbf" \
  -n "tally import-dbf" --prepare "cp empty.dbf target.dbf" "$tally import-dbf target.hdc $table 2>/dev/null" \
  -n "ogr2ogr DBF->DBF" --prepare "rm -f copy.dbf" "ogr2ogr -f 'ESRI Shapefile' copy.dbf $table" \
  >/dev/null

/usr/bin/python3 - "$records" "$json_export" "$json_import" "$json_dbf" <<'PY'
import json, sys
records = int(sys.argv[1])
jobs = [("export-sdf", sys.argv[2], "tally export-sdf"),
        ("import-sdf (index rebuild included)", sys.argv[3], "tally import-sdf"),
        ("import-dbf (index rebuild included)", sys.argv[4], "tally import-dbf")]
behind = []
for title, path, ours in jobs:
    results = json.load(open(path))["results"]
    mine = next(r["mean"] for r in results if r["command"] == ours)
    print(f"{title}, {records:,} records (mean of {len(results[0]['times'])} runs)")
    print(f"  {'program':32} {'seconds':>8} {'x tally':>8}")
    for r in results:
        print(f"  {r['command']:32} {r['mean']:8.3f} {r['mean'] / mine:8.2f}")
        if not r["command"].startswith("tally") and r["mean"] <= mine:
            behind.append(f"{r['command']} ({title})")
print("tally is ahead of every peer on each job" if not behind else "tally is NOT ahead of: " + ", ".join(behind))
PY
