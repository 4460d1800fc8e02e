#!/usr/bin/env bash
# Memo files written in bulk: tally pack of the dBASE III memo benchmark
# table (every record's memo 200 bytes on average, bench/make_memo_table.py)
# with one record in seven deleted, and tally export-dbf of the FoxPro memo
# table, each against the same command on the table without its memo
# field, each run on a fresh copy:
#
#   bash bench/memo_bulk.sh [RECORDS]      (default 1000000)
#
# Needs hyperfine (TALLY_WITH_BENCH=1 bash scripts/setup.sh) and a built
# tree. TALLY_BENCH_RUNS sets the runs of each command (default 5).
set -euo pipefail
source "$(dirname "$0")/common.sh"
records="${1:-1000000}"
runs="${TALLY_BENCH_RUNS:-5}"
table="$(bench_table "$records")"
tally="$TALLY_BUILD/tally"
make_memo="$bench_root/bench/make_memo_table.py"
memo_table="$TALLY_BENCH_DIR/memo_$records.dbf"
fox_table="$TALLY_BENCH_DIR/fox_$records.dbf"
[ -s "$memo_table" ] || /usr/bin/python3 "$make_memo" "$table" "$memo_table"
[ -s "$fox_table" ] || /usr/bin/python3 "$make_memo" "$table" "$fox_table" --foxpro
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# One record in seven deleted, in both the memo table and the plain one.
cp "$memo_table" memo.dbf
cp "${memo_table%.dbf}.dbt" memo.dbt
cp "$table" plain.dbf
/usr/bin/python3 - memo.dbf plain.dbf <<'PY'
import struct, sys
for name in sys.argv[1:]:
    with open(name, "r+b") as f:
        count, header, length = struct.unpack("<IHH", f.read(12)[4:12])
        for n in range(7, count + 1, 7):
            f.seek(header + (n - 1) * length)
            f.write(b"*")
PY
mkdir fresh && mv memo.dbf memo.dbt plain.dbf fresh/

echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), kernel $(uname -r)"
hyperfine --style basic --runs "$runs" \
  -n "tally pack, no memo" --prepare "cp fresh/plain.dbf t.dbf" "$tally pack t.dbf --quiet" \
  -n "tally pack, dBASE III .dbt" --prepare "cp fresh/memo.dbf t.dbf; cp fresh/memo.dbt t.dbt" \
  "$tally pack t.dbf --quiet" \
  -n "tally export-dbf, no memo" --prepare "rm -f out.*" "$tally export-dbf $table out.dbf --quiet" \
  -n "tally export-dbf, FoxPro .fpt" --prepare "rm -f out.*" "$tally export-dbf $fox_table out.dbf --quiet"
