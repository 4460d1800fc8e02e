#!/usr/bin/env bash
# Times tally alter adding a field to the benchmark table against tally
# export-dbf of the same table (a bare table, no definition), each run on a
# fresh copy:
#
#   bash bench/alter.sh [RECORDS]      (default 1000000)
#
# Goal: alter within 2x of export-dbf. Needs hyperfine and a built tree.
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-3}"
table="$(bench_table "$records")"
tally="$TALLY_BUILD/tally"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
cp "$table" base.dbf

json="$work/alter.json"
hyperfine --style basic --runs "$runs" --export-json "$json" \
  -n "tally alter --add" --prepare "cp base.dbf t.dbf" "$tally alter t.dbf --add 'PHONE C(15)' --quiet" \
  -n "tally export-dbf" --prepare "cp base.dbf t.dbf; rm -f out.dbf" "$tally export-dbf t.dbf out.dbf --quiet" \
  >/dev/null

/usr/bin/python3 - "$records" "$json" <<'PY'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[2]))["results"]}
print(f"alter, {int(sys.argv[1]):,} records")
for name, mean in results.items():
    print(f"  {name:18} {mean:8.3f} s")
ratio = results["tally alter --add"] / results["tally export-dbf"]
print(f"alter --add / export-dbf: {ratio:.2f} (goal: at most 2)")
PY
