#!/usr/bin/env bash
# Times "&Load header" and the "&Modify records" chooser (First, Last,
# Next, Match, Select with a typed prefix) through the command frame, and
# the status line's summary, on the benchmark table (256 names, long runs
# of equal keys) and on the realistic one, each with an index on NAME
# (build/bench_navigate). Goal: each step under 0.1 s on ten million
# records.
#
#   bash bench/navigate.sh [RECORDS]      (default 10000000; the tables are
#                                          540 MB each at that size)
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-10000000}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
plain="$(bench_table "$records")"
real="$TALLY_BENCH_DIR/real_$records.dbf"
if [ ! -s "$real" ]; then
  "$TALLY_BUILD/bench_make_table" "$real.tmp" "$records" --realistic && mv "$real.tmp" "$real"
fi
cd "$work"
for kind in plain real; do
  table="${!kind}"
  printf 'DBF=%s\nINDEX=%s.idc [NAME]\nNNAME\nPName\nTC\nL20\nC10\nR3\nNCITY\nPCity\nL15\nR4\n' \
    "$table" "$kind" >"$kind.hdc"
  "$TALLY_BUILD/tally" reindex "$kind.hdc" >/dev/null 2>&1 || true
  echo "== $records records, $kind keys"
  "$TALLY_BUILD/bench_navigate" "$kind.hdc" Miller
done
