#!/usr/bin/env bash
# Times what "&Browse records" costs the grid on the benchmark table, in the
# order of an index on NAME and in record order (build/bench_browse: the
# first screenful, the last, the middle and a key jump, each from a fresh
# opening), and prints the memory the rows hold.
#
#   bash bench/browse.sh [RECORDS]      (default 1000000)
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
table="$(bench_table "$records")"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"
printf 'DBF=%s\nINDEX=name.idc [NAME]\nNNAME\nPName\nTC\nL20\nC10\nR3\nNCITY\nPCity\nL15\nR4\nNAMOUNT\nPAmount\nL10\nR5\nNBORN\nPBorn\nTD\nL8\nR6\n' \
  "$table" >browse.hdc
"$TALLY_BUILD/tally" reindex browse.hdc >/dev/null 2>&1
echo "== $records records, index order"
"$TALLY_BUILD/bench_browse" browse.hdc
echo "== $records records, record order"
"$TALLY_BUILD/bench_browse" browse.hdc --no-index
