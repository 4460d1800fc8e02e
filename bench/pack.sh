#!/usr/bin/env bash
# Times tally pack on the benchmark table with one record in seven deleted
# and two indices ([NAME], [CITY]), against GDAL's REPACK of the same table
# without indices (ogrinfo -sql "REPACK t"), each on a fresh copy:
#
#   bash bench/pack.sh [RECORDS]      (default 1000000)
#
# Goal: tally pack, which also rebuilds both indices and makes table and
# indices final together, within 0.5x of GDAL's REPACK (the ratio printed).
# Needs hyperfine and gdal-bin (TALLY_WITH_BENCH=1 bash scripts/setup.sh)
# and a built tree.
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
/usr/bin/python3 - <<'PY'
import struct
with open("base.dbf", "r+b") as f:
    count, header, length = struct.unpack("<IHH", f.read(12)[4:12])
    for n in range(7, count + 1, 7):
        f.seek(header + (n - 1) * length)
        f.write(b"*")
PY
cat >base.hdc <<'EOF2'
DBF=t.dbf
INDEX=name.idx [NAME]
INDEX=city.idx [CITY]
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
cp base.dbf t.dbf
"$tally" reindex base.hdc --quiet 2>/dev/null  # The index files are new: "Could not open" first.
mkdir fresh && cp t.dbf name.idx city.idx fresh/

json="$work/pack.json"
hyperfine --style basic --runs "$runs" --export-json "$json" \
  -n "tally pack" --prepare "cp fresh/* ." "$tally pack base.hdc --quiet" \
  -n "ogrinfo REPACK" --prepare "cp base.dbf t.dbf" "ogrinfo -q t.dbf -sql 'REPACK t'" \
  >/dev/null

/usr/bin/python3 - "$records" "$json" <<'PY'
import json, sys
results = {r["command"]: r["mean"] for r in json.load(open(sys.argv[2]))["results"]}
print(f"pack, {int(sys.argv[1]):,} records, one in seven deleted")
for name, mean in results.items():
    print(f"  {name:16} {mean:8.3f} s")
ratio = results["tally pack"] / results["ogrinfo REPACK"]
print(f"tally pack (two indices) / GDAL REPACK (none): {ratio:.2f} (goal: at most 0.5)")
PY
