#!/usr/bin/env bash
# Ten million records at the speed of memory: the jobs of a large table on
# realistic keys, side by side with sqlite3 and the floors, in one run.
#
#   bash bench/realistic.sh [RECORDS...]      (default 1000000 10000000)
#
# For each size, the table comes from `bench_make_table OUT N --realistic`
# (about 0.316 N distinct names, each about three times, 5% lower case, 5%
# upper case; deterministic), kept under $TALLY_BENCH_DIR as real_N.dbf
# (540 MB for ten million: delete it when done). Then, all in this run:
#   reindex   tally reindex on [NAME]; sqlite3 CREATE INDEX on the same
#             column of a table of the same live records (imported first,
#             not timed; synchronous=OFF); LC_ALL=C sort of the keys.
#             Also tally's peak resident memory against the index file.
#   in order  tally list (index order, on every core and on one), keys,
#             export-sdf and export-csv in index order; sqlite3 `select *
#             from t order by name` using its index.
#   scan      tally list --no-index, export-csv --no-index and dump;
#             sqlite3 `select * from t`.
# Every output goes to /dev/null (export-sdf to a scratch file). Prints the
# means and the ratios the goals are stated in.
#
# Needs hyperfine and sqlite3 (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and
# a built tree (bash scripts/build.sh). TALLY_BENCH_RUNS sets the runs
# (default 3).
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs="${TALLY_BENCH_RUNS:-3}"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

realistic_table() {
  local n="$1" path="$TALLY_BENCH_DIR/real_$1.dbf"
  if [ ! -s "$path" ]; then
    mkdir -p "$TALLY_BENCH_DIR"
    "$TALLY_BUILD/bench_make_table" "$path.tmp" "$n" --realistic && mv "$path.tmp" "$path" || return 1
  fi
  echo "$path"
}

for records in "${sizes[@]}"; do
  table="$(realistic_table "$records")"
  dir="$work/$records"
  mkdir -p "$dir"
  cd "$dir"
  printf 'DBF=%s\nINDEX=name.idc [NAME]\nNNAME\n' "$table" >real.hdc
  # The live records as CSV for sqlite3, and their NAME keys for sort.
  "$TALLY_BUILD/tally" dump "$table" | LC_ALL=C awk '
    substr($0, 1, 1) != "*" {
      name = substr($0, 2, 20); city = substr($0, 22, 15); amount = substr($0, 37, 10); born = substr($0, 47, 8)
      print name > "keys.txt"
      gsub(/"/, "\"\"", name); gsub(/"/, "\"\"", city)
      printf "\"%s\",\"%s\",%s,%s\n", name, city, amount, born > "rows.csv"
    }'
  sqlite3 base.db <<SQL
CREATE TABLE t(name TEXT, city TEXT, amount REAL, born TEXT);
.mode csv
.import rows.csv t
SQL
  cp base.db indexed.db
  sqlite3 indexed.db 'PRAGMA synchronous=OFF; CREATE INDEX names ON t(name);'
  rm rows.csv
  "$TALLY_BUILD/tally" reindex --quiet real.hdc 2>/dev/null
  peak_kb=$( { /usr/bin/time -f '%M' "$TALLY_BUILD/tally" reindex --quiet real.hdc; } 2>&1 | tail -1)
  index_bytes=$(stat -c %s name.idc)

  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json times.json \
    -n reindex "$TALLY_BUILD/tally reindex --quiet real.hdc" \
    -n "sqlite3 create index" --prepare "cp base.db work.db" \
    "sqlite3 work.db 'PRAGMA synchronous=OFF; CREATE INDEX names ON t(name);'" \
    -n sort "env LC_ALL=C sort -o /dev/null keys.txt" \
    -n "list --index" "$TALLY_BUILD/tally list real.hdc" \
    -n keys "$TALLY_BUILD/tally keys name.idc" \
    -n "export-sdf, index order" "$TALLY_BUILD/tally export-sdf --quiet real.hdc out.sdf" \
    -n "export-csv, index order" "$TALLY_BUILD/tally export-csv --quiet real.hdc out.csv" \
    -n "export-csv, record order" "$TALLY_BUILD/tally export-csv --quiet --no-index real.hdc out.csv" \
    -n "list --index, one core" "env TALLY_WORKERS=1 $TALLY_BUILD/tally list real.hdc" \
    -n "sqlite3 order by name" "sqlite3 indexed.db 'select * from t order by name'" \
    -n "list --no-index" "$TALLY_BUILD/tally list --no-index real.hdc" \
    -n dump "$TALLY_BUILD/tally dump $table" \
    -n "sqlite3 full scan" "sqlite3 indexed.db 'select * from t'" \
    >/dev/null
  rm -f out.sdf out.csv work.db

  LC_ALL=C /usr/bin/python3 - times.json "$records" "$peak_kb" "$index_bytes" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
r = {x["command"]: x["mean"] for x in results}
spread = {x["command"]: (x["min"], x["max"]) for x in results}
n, peak, index = int(sys.argv[2]), int(sys.argv[3]) * 1024, int(sys.argv[4])
print(f"{n:,} records, realistic NAME keys (means of each run)")
for name in ("reindex", "sqlite3 create index", "sort", "list --index", "list --index, one core", "keys",
             "export-sdf, index order", "export-csv, index order", "export-csv, record order",
             "sqlite3 order by name", "list --no-index", "dump", "sqlite3 full scan"):
    low, high = spread[name]
    print(f"  {name:26} {r[name]:8.3f} s  {r[name] / n * 1e9:8.0f} ns/record  ({low:.3f} .. {high:.3f})")
print(f"  reindex / sqlite3 create index = {r['reindex'] / r['sqlite3 create index']:.2f}")
print(f"  reindex / sort                 = {r['reindex'] / r['sort']:.2f}")
print(f"  list --index / sqlite3 ordered = {r['list --index'] / r['sqlite3 order by name']:.2f}")
print(f"  keys / sqlite3 ordered         = {r['keys'] / r['sqlite3 order by name']:.2f}")
print(f"  export-sdf / sqlite3 ordered   = {r['export-sdf, index order'] / r['sqlite3 order by name']:.2f}")
print(f"  list --no-index / sqlite3 scan = {r['list --no-index'] / r['sqlite3 full scan']:.2f}")
print(f"  list --index / list --no-index = {r['list --index'] / r['list --no-index']:.2f}")
print(f"  export-csv index / record order = {r['export-csv, index order'] / r['export-csv, record order']:.2f}")
print(f"  reindex peak resident {peak / 2**20:.0f} MiB, index file {index / 2**20:.0f} MiB, "
      f"excess {(peak - index) / 2**20:.0f} MiB")
PY
  cd - >/dev/null
done
