#!/usr/bin/env bash
# The browse grid on the realistic table (bench/README.md): bench_grid_jobs
# (learning the index order, a filter, sorts in memory, without widgets)
# and bench/grid_window.py (the same as a user does it, through the real
# window on a virtual display).
#
#   bash bench/grid.sh [RECORDS]      (default 10000000)
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-10000000}"
here=$(cd "$(dirname "$0")" && pwd)
dir="$TALLY_BENCH_DIR/grid"
mkdir -p "$dir"
table="$dir/real_$records.dbf"
if [ ! -f "$table" ]; then
  "$TALLY_BUILD/bench_make_table" "$table.tmp" "$records" --realistic && mv "$table.tmp" "$table"
fi
cd "$dir"
printf 'DBF=%s\nINDEX=name_%s.idc STRUPR [NAME]\nNNAME\nPCustomer name\nTC\nL20\nC10\nR3\nNCITY\nPCity\nL15\nR4\nNAMOUNT\nPAmount\nL10\nR5\nNBORN\nPBorn\nTD\nL8\nR6\n' \
  "$(basename "$table")" "$records" >"grid_$records.hdc"
[ -f "name_$records.idc" ] || "$TALLY_BUILD/tally" reindex "grid_$records.hdc" >/dev/null
echo "== bench_grid_jobs, $records records"
for field in CITY NAME AMOUNT; do
  echo "-- sort by $field"
  "$TALLY_BUILD/bench_grid_jobs" "grid_$records.hdc" "$field" '[CITY] = "Riga"'
done
echo "== through the window"
export LANG=C.UTF-8 GSETTINGS_BACKEND=memory
dbus-run-session -- /usr/bin/python3 "$here/grid_window.py" "$TALLY_BUILD" "$dir" "grid_$records.hdc" \
  "$(basename "$table")" 2> >(grep -v -e '^dbus-daemon' -e 'SpiRegistry' >&2)
