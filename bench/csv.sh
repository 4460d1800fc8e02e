#!/usr/bin/env bash
# Times tally export-csv on the benchmark table against its SDF sibling and
# against peers writing the same rows as CSV, all measured in this one run:
#
#   tally export-sdf       the floor: the same walk, bytes as stored
#   tally export-csv       header row, values without blanks, dates as
#                          YYYY-MM-DD, text decoded from cp1252 into UTF-8
#   ogr2ogr -f CSV         GDAL reading the same table
#   sqlite3 -csv           a SELECT of the same rows from a sqlite3 table
#                          (filled first, not timed)
# and tally import-csv of the exported file into an empty table (its index
# rebuilt) next to import-sdf of the SDF file.
#
#   bash bench/csv.sh [RECORDS]      (default 1000000)
#
# Goals: export-csv within 2x of export-sdf and ahead of ogr2ogr and
# sqlite3. Needs hyperfine, sqlite3 and gdal-bin (TALLY_WITH_BENCH=1 bash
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

cat >bench.hdc <<EOF2
DBF=$table
NNAME
L20
NCITY
L15
NAMOUNT
TN
L10.2
NBORN
TD
L8
EOF2
sed "s|^DBF=.*|DBF=$work/target.dbf|; 1a INDEX=$work/target.idx [NAME]" bench.hdc >target.hdc
"$tally" create target.hdc
cp target.dbf empty.dbf
"$tally" export-sdf bench.hdc rows.sdf --quiet
"$tally" export-csv bench.hdc rows.csv --quiet
sqlite3 rows.sqlite '.mode csv' '.import rows.csv t'

json_export="$work/export.json"
json_import="$work/import.json"
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json_export" \
  -n "tally export-sdf" "$tally export-sdf bench.hdc out.sdf --quiet" \
  -n "tally export-csv" "$tally export-csv bench.hdc out.csv --quiet" \
  -n "ogr2ogr -f CSV" "rm -f ogr.csv; ogr2ogr -f CSV ogr.csv $table" \
  -n "sqlite3 -csv" "sqlite3 -csv rows.sqlite 'SELECT * FROM t' >sqlite.csv" \
  >/dev/null
hyperfine --style basic --warmup 1 --runs "$runs" --export-json "$json_import" \
  -n "tally import-sdf" --prepare "cp empty.dbf target.dbf" "$tally import-sdf target.hdc rows.sdf --quiet" \
  -n "tally import-csv" --prepare "cp empty.dbf target.dbf" "$tally import-csv target.hdc rows.csv --quiet" \
  >/dev/null

/usr/bin/python3 - "$records" "$json_export" "$json_import" <<'PY'
import json, sys
records = int(sys.argv[1])
for title, path, base in (("export", sys.argv[2], "tally export-csv"), ("import", sys.argv[3], "tally import-csv")):
    results = json.load(open(path))["results"]
    mine = next(r["mean"] for r in results if r["command"] == base)
    print(f"{title}, {records:,} records (mean of {len(results[0]['times'])} runs)")
    print(f"  {'program':20} {'seconds':>8} {'x ' + base:>18}")
    for r in results:
        print(f"  {r['command']:20} {r['mean']:8.3f} {r['mean'] / mine:18.2f}")
export = {r["command"]: r["mean"] for r in json.load(open(sys.argv[2]))["results"]}
csv, sdf = export["tally export-csv"], export["tally export-sdf"]
print(f"export-csv / export-sdf: {csv / sdf:.2f} (goal: at most 2)")
behind = [p for p in ("ogr2ogr -f CSV", "sqlite3 -csv") if export[p] <= csv]
print("export-csv is ahead of ogr2ogr and sqlite3" if not behind else "export-csv is NOT ahead of: " + ", ".join(behind))
PY
