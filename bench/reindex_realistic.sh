#!/usr/bin/env bash
# The index rebuild on realistic keys against sqlite3 building its index on
# the same column, side by side in one run, for each size asked:
#
#   bash bench/reindex_realistic.sh [RECORDS...]   (default 1000000 10000000)
#
# The table comes from `bench_make_table OUT N --realistic` (about 0.316 N
# distinct names, each about three times, 5% lower case, 5% upper case;
# deterministic), kept under $TALLY_BENCH_DIR as real_N.dbf (540 MB for ten
# million: delete it when done), as bench/realistic.sh keeps it. Timed with
# hyperfine, TALLY_BENCH_RUNS runs each (default 3), interleaved by size:
#   reindex     tally reindex --quiet of one index, STRUPR [NAME]
#   one core    the same with TALLY_WORKERS=1
#   sqlite3     CREATE INDEX on the name column of a table of the same live
#               records (imported first, not timed; synchronous=OFF, as the
#               rebuild does not fsync the new index either)
#   sort        LC_ALL=C sort of the keys, as the floor
# each run after a sync, so that none pays for the disk writes of another.
# Before the timing, tally's index is checked (check-index) and its peak
# resident memory taken against the size of the index file. Prints each
# mean with its range and the ratio the goal is stated in.
#
# Needs hyperfine and sqlite3 (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and
# a built tree (bash scripts/build.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs="${TALLY_BENCH_RUNS:-3}"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 10000000)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

for records in "${sizes[@]}"; do
  table="$TALLY_BENCH_DIR/real_$records.dbf"
  if [ ! -s "$table" ]; then
    mkdir -p "$TALLY_BENCH_DIR"
    "$TALLY_BUILD/bench_make_table" "$table.tmp" "$records" --realistic && mv "$table.tmp" "$table"
  fi
  dir="$work/$records"
  mkdir -p "$dir"
  cd "$dir"
  printf 'DBF=%s\nINDEX=name.idc STRUPR [NAME]\nNNAME\n' "$table" >real.hdc
  # The live records for sqlite3, and their keys for sort.
  "$TALLY_BUILD/tally" dump "$table" | LC_ALL=C awk '
    substr($0, 1, 1) != "*" {
      name = substr($0, 2, 20); city = substr($0, 22, 15); amount = substr($0, 37, 10); born = substr($0, 47, 8)
      print toupper(name) > "keys.txt"
      gsub(/"/, "\"\"", name); gsub(/"/, "\"\"", city)
      printf "\"%s\",\"%s\",%s,%s\n", name, city, amount, born > "rows.csv"
    }'
  sqlite3 base.db <<SQL
CREATE TABLE t(name TEXT, city TEXT, amount REAL, born TEXT);
.mode csv
.import rows.csv t
SQL
  rm rows.csv
  "$TALLY_BUILD/tally" reindex --quiet real.hdc 2>/dev/null || "$TALLY_BUILD/tally" reindex --quiet real.hdc
  "$TALLY_BUILD/tally" check-index name.idc >/dev/null
  peak_kb=$( { /usr/bin/time -f '%M' "$TALLY_BUILD/tally" reindex --quiet real.hdc; } 2>&1 | tail -1)
  index_bytes=$(stat -c %s name.idc)
  entries=$(wc -l <keys.txt)

  # Each run starts with nothing left to write back from the one before
  # or from the setup (the sqlite3 import, the copy of its database), so
  # that no job pays for another's disk writes.
  hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json times.json \
    -n reindex --prepare sync "$TALLY_BUILD/tally reindex --quiet real.hdc" \
    -n "sqlite3 create index" --prepare "sh -c 'cp base.db work.db && sync'" \
    "sqlite3 work.db 'PRAGMA synchronous=OFF; CREATE INDEX names ON t(name);'" \
    -n "reindex, one core" --prepare sync "env TALLY_WORKERS=1 $TALLY_BUILD/tally reindex --quiet real.hdc" \
    -n sort --prepare sync "env LC_ALL=C sort -o /dev/null keys.txt" \
    >/dev/null
  rm -f work.db

  LC_ALL=C /usr/bin/python3 - times.json "$records" "$entries" "$peak_kb" "$index_bytes" "$(uptime)" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
r = {x["command"]: x for x in results}
n, entries, peak, index = int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]) * 1024, int(sys.argv[5])
print(f"{n:,} realistic records, {entries:,} live, index STRUPR [NAME] ({sys.argv[6].strip()})")
for name in ("reindex", "sqlite3 create index", "reindex, one core", "sort"):
    x = r[name]
    print(f"  {name:22} {x['mean']:7.3f} s  ({x['min']:.3f} .. {x['max']:.3f})  {x['mean'] / entries * 1e9:6.0f} ns/entry")
ratio = r["reindex"]["mean"] / r["sqlite3 create index"]["mean"]
worst = r["reindex"]["max"] / r["sqlite3 create index"]["min"]
print(f"  reindex / sqlite3 create index = {ratio:.3f} (slowest reindex / fastest sqlite3 {worst:.2f})")
print(f"  reindex / sort                 = {r['reindex']['mean'] / r['sort']['mean']:.2f}")
print(f"  reindex peak resident {peak / 2**20:.0f} MiB ({peak / entries:.0f} bytes an entry), "
      f"index file {index / 2**20:.0f} MiB")
PY
  cd "$work"
  rm -rf "$dir"
done
