#!/usr/bin/env bash
# Time per record of tally's jobs on the realistic tables as they grow, to
# show where (if anywhere) the time per record steps up:
#
#   bash bench/per_record.sh [RECORDS...]   (default 100000 300000 1000000 3000000 10000000)
#
# Tables as bench/realistic.sh makes them (real_N.dbf under
# $TALLY_BENCH_DIR). For each size: reindex on [NAME], list in index order,
# keys, export-sdf in index order and list --no-index, each the best of
# TALLY_BENCH_RUNS runs (default 3) after a warm-up, output to /dev/null.
# Prints one row per size, in nanoseconds per record.
set -euo pipefail
source "$(dirname "$0")/common.sh"
runs="${TALLY_BENCH_RUNS:-3}"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(100000 300000 1000000 3000000 10000000)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# best SECONDS of `runs` runs of a command (stdout to /dev/null).
best() {
  local b="" t
  "$@" >/dev/null 2>&1 || true
  for _ in $(seq "$runs"); do
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
    if [ -z "$b" ] || awk "BEGIN { exit !($t < $b) }"; then b=$t; fi
  done
  echo "$b"
}

printf '%12s %10s %14s %10s %12s %16s\n' records reindex "list --index" keys export-sdf "list --no-index"
for n in "${sizes[@]}"; do
  table="$TALLY_BENCH_DIR/real_$n.dbf"
  if [ ! -s "$table" ]; then
    mkdir -p "$TALLY_BENCH_DIR"
    "$TALLY_BUILD/bench_make_table" "$table.tmp" "$n" --realistic && mv "$table.tmp" "$table"
  fi
  printf 'DBF=%s\nINDEX=name.idc [NAME]\nNNAME\n' "$table" >real.hdc
  r=$(best "$TALLY_BUILD/tally" reindex --quiet real.hdc)
  l=$(best "$TALLY_BUILD/tally" list real.hdc)
  k=$(best "$TALLY_BUILD/tally" keys name.idc)
  e=$(best "$TALLY_BUILD/tally" export-sdf --quiet real.hdc out.sdf)
  s=$(best "$TALLY_BUILD/tally" list --no-index real.hdc)
  rm -f out.sdf
  awk -v n="$n" -v r="$r" -v l="$l" -v k="$k" -v e="$e" -v s="$s" 'BEGIN {
    printf "%12d %10.0f %14.0f %10.0f %12.0f %16.0f\n", n, r / n * 1e9, l / n * 1e9, k / n * 1e9, e / n * 1e9, s / n * 1e9 }'
done
