#!/usr/bin/env bash
# Times the index engine inserting the NAME keys of the benchmark table (its
# live records, in record order, as a Reindex does) into a new index file,
# against sqlite3 building an index on the same keys and `sort` of the keys
# as the floor. Prints each mean and the ratios, all measured in this run.
#
#   bash bench/btree_insert.sh [RECORDS]      (default 1000000)
#
# What is timed:
#   tally    bench_btree_insert: read the keys, open a new index file, insert
#            every key (the rebuild path: built in memory, written once),
#            close. The index is then checked with `tally check-index`.
#   sqlite3  CREATE INDEX on a table of the same keys (imported beforehand,
#            not timed), synchronous=OFF since the engine does not fsync
#            either.
#   sort     LC_ALL=C sort of the keys file (byte order, as the index's).
#
# Needs hyperfine and sqlite3 (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and
# a built tree (bash scripts/build.sh).
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-5}"
table="$(bench_table "$records")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The NAME field (the first, 20 bytes) of every record not flagged deleted.
"$TALLY_BUILD/tally" dump "$table" | grep -v '^\*' | cut -c2-21 >"$work/keys.txt"
keys=$(wc -l <"$work/keys.txt")

sqlite3 "$work/base.db" <<EOF
CREATE TABLE t(name TEXT);
.mode csv
.import $work/keys.txt t
EOF

hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$work/times.json" \
  -n tally "$TALLY_BUILD/bench_btree_insert $work/keys.txt $work/names.idx" \
  -n sqlite3 --prepare "cp $work/base.db $work/work.db" \
  "sqlite3 $work/work.db 'PRAGMA synchronous=OFF; CREATE INDEX names ON t(name);'" \
  -n sort "sort -o /dev/null $work/keys.txt" \
  >/dev/null 2>&1 || {
  # hyperfine's -n applies per command; older versions want them in order.
  echo "hyperfine failed" >&2
  exit 1
}

# The file the benchmark built must be a sound index of every key.
if ! "$TALLY_BUILD/tally" check-index "$work/names.idx"; then
  echo "the benchmark's index file is not sound" >&2
  exit 1
fi
entries=$("$TALLY_BUILD/tally" keys "$work/names.idx" | wc -l)
if [ "$entries" != "$keys" ]; then
  echo "the index holds $entries entries, not $keys" >&2
  exit 1
fi

LC_ALL=C /usr/bin/python3 - "$work/times.json" "$keys" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
tally = results["tally"]["mean"]
print(f"inserting {int(sys.argv[2]):,} keys into a new index (mean of {len(results['tally']['times'])} runs)")
print(f"{'program':10} {'seconds':>9} {'x tally':>9}")
for name in ("sort", "tally", "sqlite3"):
    mean = results[name]["mean"]
    print(f"{name:10} {mean:9.3f} {mean / tally:9.2f}")
sort = results["sort"]["mean"]
sqlite = results["sqlite3"]["mean"]
print(f"tally / sort = {tally / sort:.2f} (goal: at most 3)")
print(f"tally / sqlite3 = {tally / sqlite:.2f} (goal: below 1)")
PY
